/*
 * Tests the text widgets. OrvelLabel keeps its colour in a style sheet that recolored_style_sheet
 * rewrites. OrvelBoxLabel and OrvelTextPanel wrap text in a painted box. OrvelMDTextViewer renders
 * Markdown from files or URLs. URL loads go to a local loopback server, and ScopedReleaseServer
 * points the viewer's default URL at it, so status codes, charsets and request counts can be
 * checked.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <filesystem>

#include "orvel/config/styles.h"
#include "orvel/uiElementsBase/labels.h"
#include "support/loopback_server.h"
#include "support/release_server.h"
#include "support/test_environment.h"
#include "support/widget_testing.h"

using namespace orvel::ui;
using orvel::test::describe;
using orvel::test::grab_image;
using orvel::test::LoopbackServer;
using orvel::test::Reply;
using orvel::test::same_color;

namespace {

// Counts the pixels within the tolerance of a colour, because antialiased text offers no single
// exact pixel to test.
int count_near(const QImage& image, const QColor& color, int tolerance = 30) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += same_color(image.pixelColor(x, y), color, tolerance);
  }
  return count;
}

// This is the path the argument-less load_md_url requests from the release server, as the request
// count below confirms.
const std::string kLicencePath = "/vantrel/production/assets/vantrel_license_agreement.md";

}  // namespace

TEST(Label, ColourChangeRewritesOnlyTheFirstColourDeclaration) {
  struct Case {
    const char* sheet;
    const char* recolored;
  };
  // The sheet is split on ';' and the pieces are rejoined with "; " plus a final ";", so spacing
  // grows and an empty sheet becomes ";". Only a piece whose trimmed text starts with lowercase
  // "color" is replaced, and only the first one. Its new text is trimmed, so background-color, a
  // capitalised Color, a declaration inside braces and a second color all stay unchanged.
  const Case cases[] = {
      {"font-size: 12px; background-color: transparent; color: #1C1B22; font-weight: 500;",
       "font-size: 12px;  background-color: transparent; color: #C5223D;  font-weight: 500; ;"},
      {"font-size: 12px", "font-size: 12px;"},
      {"", ";"},
      {"color: red; color: blue", "color: #C5223D;  color: blue;"},
      {"Color: red; font-size: 12px;", "Color: red;  font-size: 12px; ;"},
      {"QLabel { color: red; }", "QLabel { color: red;  };"},
  };
  for (const Case& c : cases) EXPECT_EQ(recolored_style_sheet(c.sheet, "#C5223D"), c.recolored) << c.sheet;
}

// The default sheet already comes out of recolored_style_sheet. Each later update_color runs the
// rewrite again, and the untouched pieces keep their leading spaces, so every call adds one more
// space after each separator and one more ';'.
TEST(Label, DefaultsGiveLightTextAndRepeatedChangesKeepTheDeclarations) {
  OrvelLabel label("Status");
  EXPECT_EQ(label.label->text(), "Status");
  EXPECT_EQ(label.label->styleSheet(),
            "font-size: 12px;  background-color: transparent; color: #BAB1D1;  font-weight: 500; ;");
  EXPECT_EQ(label.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  label.update_color("#C5223D");
  EXPECT_EQ(label.label->styleSheet(),
            "font-size: 12px;   background-color: transparent; color: #C5223D;   font-weight: 500;  ; ;");

  // setText and clear change only the text, so the sheet and its colour survive both.
  const QString sheet = label.label->styleSheet();
  label.setText("Other");
  EXPECT_EQ(label.label->styleSheet(), sheet);
  label.clear();
  EXPECT_TRUE(label.label->text().isEmpty());
  EXPECT_EQ(label.label->styleSheet(), sheet);
}

TEST(Label, TextIsDrawnInTheColourOfItsStyleSheet) {
  // The third argument sets the text colour. "MMMM" gives enough glyph area for more than 5
  // matching pixels.
  OrvelLabel label("MMMM", QString::fromStdString(OrvelStyles::LABEL_SIZE_3), "#00FF00");
  label.resize(label.sizeHint());
  EXPECT_GT(count_near(grab_image(label), QColor("#00FF00")), 5);
  label.update_color("#FF0000");
  const QImage image = grab_image(label);
  EXPECT_GT(count_near(image, QColor("#FF0000")), 5);
  EXPECT_EQ(count_near(image, QColor("#00FF00")), 0);
}

TEST(BoxLabel, BoxAndTextColoursChangeIndependently) {
  OrvelBoxLabel box("Hello", {.margins = QMargins(4, 4, 4, 4), .box_color = "#0000FF"});
  box.resize(120, 40);
  box.show();
  // 120x40 minus 4 px on each side leaves 112x32 at (4,4), and the inner OrvelLabel adds no
  // margins of its own.
  EXPECT_EQ(box.label->geometry(), QRect(4, 4, 112, 32)) << "the box insets the label";
  EXPECT_EQ(box.label->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_TRUE(same_color(grab_image(box).pixelColor(1, 1), QColor("#0000FF")));

  const QString sheet = box.label->label->styleSheet();
  // update_box_color repaints only the box; update_color below changes only the text sheet.
  box.update_box_color("#00FF00");
  EXPECT_TRUE(same_color(grab_image(box).pixelColor(1, 1), QColor("#00FF00")));
  EXPECT_EQ(box.label->label->styleSheet(), sheet) << "text colour untouched";

  box.update_color("#FF0000");
  EXPECT_TRUE(box.label->label->styleSheet().contains("color: #FF0000"));
  EXPECT_TRUE(same_color(grab_image(box).pixelColor(1, 1), QColor("#00FF00"))) << "box untouched";

  box.clear();
  EXPECT_TRUE(box.label->label->text().isEmpty());
  box.update_text("Again");
  EXPECT_EQ(box.label->label->text(), "Again");
  EXPECT_TRUE(box.label->label->styleSheet().contains("color: #FF0000")) << "colour last set survives clear";

  // Never reacts to the pointer.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(&box, &enter);
  EXPECT_TRUE(same_color(grab_image(box).pixelColor(1, 1), QColor("#00FF00")));
}

TEST(TextPanel, ShowsCentredWrappedTextInADarkBox) {
  // A default panel starts empty, wraps words, centres its text and styles the inner label with
  // TEXTPANEL.
  OrvelTextPanel panel;
  EXPECT_TRUE(panel.text_panel->text().isEmpty());
  EXPECT_TRUE(panel.text_panel->wordWrap());
  EXPECT_EQ(panel.text_panel->alignment(), Qt::AlignCenter);
  EXPECT_EQ(panel.text_panel->styleSheet().toStdString(), OrvelStyles::TEXTPANEL);
  EXPECT_EQ(panel.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  panel.resize(200, 80);
  const QImage empty = grab_image(panel);
  EXPECT_TRUE(same_color(empty.pixelColor(0, 0), QColor("#1C1B22")));
  // All 200x80 pixels lie within 2 of the box colour, so an empty panel paints no border, no
  // rounding and no text.
  EXPECT_EQ(count_near(empty, QColor("#1C1B22"), 2), 200 * 80) << "the box alone";

  // Setting long text, then short text, then clearing shows that nothing of earlier text stays
  // painted.
  panel.setText("A long message that cannot fit on one line of this narrow panel");
  panel.setText("Short");
  EXPECT_EQ(panel.text_panel->text(), "Short");
  panel.clear();
  EXPECT_EQ(count_near(grab_image(panel), QColor("#1C1B22"), 2), 200 * 80);

  // Text panels take the rounded-panel options, including a hover fill applied on enter.
  OrvelTextPanel hover({.color = "#0000FF", .enter_color = "#00FF00"});
  hover.resize(50, 50);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(&hover, &enter);
  EXPECT_TRUE(same_color(grab_image(hover).pixelColor(1, 1), QColor("#00FF00")));
}

TEST(MarkdownViewer, RendersTheFetchedDocumentInPlaceOfThePlaceholder) {
  // For this scope the release origin points at the loopback server, so the argument-less
  // load_md_url fetches kLicencePath from it.
  LoopbackServer server;
  orvel::test::ScopedReleaseServer release(server.origin());
  server.on(kLicencePath, Reply::text("# Licence Agreement\n\nRead this.\n\n- first term\n- second term\n", 200,
                                      "text/markdown; charset=utf-8"));
  OrvelMDTextViewer viewer({.box_radius = 10, .box_color = "#1C1B22", .box_border_color = "#413A52",
                            .box_border_thickness = 1});
  EXPECT_TRUE(viewer.text_viewer->isReadOnly());
  EXPECT_EQ(viewer.text_viewer->styleSheet().toStdString(), OrvelStyles::MD_TEXT_VIEWER);
  viewer.setText("Loading licence...");

  // On success load_md_url returns true and renders the body as Markdown. The heading marks and
  // dashes vanish from the plain text and return as a level-1 heading block and two list blocks.
  ASSERT_TRUE(viewer.load_md_url());
  const QString plain = viewer.text_viewer->toPlainText();
  EXPECT_FALSE(plain.contains("Loading")) << "placeholder gone";
  EXPECT_FALSE(plain.contains('#')) << plain.toStdString();
  EXPECT_FALSE(plain.contains("- first")) << plain.toStdString();
  const QTextDocument* document = viewer.text_viewer->document();
  EXPECT_EQ(document->firstBlock().text(), "Licence Agreement");
  EXPECT_EQ(document->firstBlock().blockFormat().headingLevel(), 1);
  int list_items = 0;
  // Counts the blocks that belong to a QTextList, one per bullet item.
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) list_items += block.textList() != nullptr;
  EXPECT_EQ(list_items, 2);
  // Exactly one request was made, so a successful fetch is not repeated.
  EXPECT_EQ(server.request_count(kLicencePath), 1u);
}

TEST(MarkdownViewer, ShowsAnyBodyBelow400DecodedByItsCharset) {
  LoopbackServer server;
  struct Case {
    Reply reply;
    const char* shown;
  };
  // Each body is decoded by the charset its Content-Type names, and an empty body clears the
  // viewer. The 302 reply still counts as a success and its body is rendered as Markdown, since
  // failure needs status 400 or above.
  const Case cases[] = {
      {Reply::text("", 200, "text/markdown"), ""},
      {Reply::text("caf\xe9 \xff", 200, "text/plain; charset=iso-8859-1"), "caf\xc3\xa9 \xc3\xbf"},
      {Reply::text("bad \xff byte", 200, "text/plain; charset=utf-8"), "bad \xef\xbf\xbd byte"},
      {Reply::text("*moved*", 302), "moved"},
  };
  OrvelMDTextViewer viewer;
  for (const Case& c : cases) {
    // One viewer and one path are reused, so each load must replace the content left by the one
    // before.
    server.on("/doc.md", c.reply);
    EXPECT_TRUE(viewer.load_md_url(QString::fromStdString(server.url("/doc.md")))) << c.shown;
    EXPECT_EQ(viewer.text_viewer->toPlainText(), QString::fromUtf8(c.shown));
  }
}

TEST(MarkdownViewer, FallsBackWithOneErrorLineWhenTheDocumentCannotBeFetched) {
  LoopbackServer server;
  // A 404 makes load_md_url fail after the request handler's own three attempts. It prints one
  // error line, and FALLBACK_TEXT replaces the placeholder.
  server.on("/doc.md", Reply::status_only(404));
  OrvelMDTextViewer viewer;
  viewer.setText("Loading...");
  // gtest's internal capture collects stdout so the single logged line can be compared exactly.
  testing::internal::CaptureStdout();
  const bool loaded = viewer.load_md_url(QString::fromStdString(server.url("/doc.md")));
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(loaded);
  EXPECT_EQ(server.request_count("/doc.md"), 3u) << "the handler's attempts, no more";
  EXPECT_EQ(output, "[ERROR]: Error loading MD file from URL: Server returned 404\n");
  EXPECT_EQ(viewer.text_viewer->toPlainText(), OrvelMDTextViewer::FALLBACK_TEXT);

  // A later successful load replaces the fallback.
  server.on("/doc.md", Reply::text("## Back"));
  EXPECT_TRUE(viewer.load_md_url(QString::fromStdString(server.url("/doc.md"))));
  EXPECT_EQ(viewer.text_viewer->toPlainText(), "Back");
}

TEST(MarkdownViewer, SetTextIsNotReadAsMarkdown) {
  OrvelMDTextViewer viewer;
  // setText does not parse Markdown, so the heading and list marks stay literal, while HTML tags
  // are shown as rich text.
  viewer.setText("# Title\n- item");
  EXPECT_EQ(viewer.text_viewer->toPlainText(), "# Title\n- item");
  viewer.setText("<b>bold</b> text");
  EXPECT_EQ(viewer.text_viewer->toPlainText(), "bold text") << "HTML shows as rich text";
}

TEST(MarkdownViewer, LoadsFilesWithAnyLineEndsAndRaisesForMissingOnes) {
  const auto folder = orvel::test::make_temp_dir("markdown");
  // The file mixes CRLF, a lone CR and LF endings. All are treated as line breaks, so the heading
  // and two items give exactly three lines, two newlines.
  orvel::test::write_file(folder / "doc.md", "# Heading\r\n\r\n- one\r- two\n");
  OrvelMDTextViewer viewer;
  viewer.load_md_file(QString::fromStdString((folder / "doc.md").string()));
  const QTextDocument* document = viewer.text_viewer->document();
  EXPECT_EQ(document->firstBlock().blockFormat().headingLevel(), 1);
  EXPECT_EQ(viewer.text_viewer->toPlainText().count('\n'), 2) << viewer.text_viewer->toPlainText().toStdString();

  // A missing file throws runtime_error and logs nothing. The viewer's earlier content is cleared
  // rather than kept.
  testing::internal::CaptureStdout();
  EXPECT_THROW(viewer.load_md_file(QString::fromStdString((folder / "missing.md").string())), std::runtime_error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(viewer.text_viewer->toPlainText().isEmpty());
}

TEST(MarkdownViewer, BoxColourChangesAtOnceAndLeavesTheText) {
  OrvelMDTextViewer viewer({.box_color = "#0000FF"});
  viewer.setText("kept");
  viewer.resize(100, 60);
  EXPECT_TRUE(same_color(grab_image(viewer).pixelColor(1, 1), QColor("#0000FF")));
  // update_box_color repaints the box at once and leaves the viewer's text unchanged.
  viewer.update_box_color("#00FF00");
  EXPECT_TRUE(same_color(grab_image(viewer).pixelColor(1, 1), QColor("#00FF00")))
      << describe(grab_image(viewer).pixelColor(1, 1));
  EXPECT_EQ(viewer.text_viewer->toPlainText(), "kept");
}
