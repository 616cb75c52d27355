// The style-sheet texts, checked byte for byte: every length and line count,
// the shape of each text's start and end, and a few texts in full.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "orvel/config/styles.h"

namespace {

// Each row pairs a style text with its expected byte length, count of '\n' characters and fixed
// start and end strings, so an edit to any text must update its row here as well.
TEST(Styles, EveryTextHasItsLengthLineCountAndEnds) {
  // A line feed followed by 8, 12 or 16 spaces: the indentation that closes the block texts. For
  // example, ACTION_BUTTON ends with "}\n" plus twelve spaces, which is "}" + lf12.
  const std::string lf8 = "\n" + std::string(8, ' ');
  const std::string lf12 = "\n" + std::string(12, ' ');
  const std::string lf16 = "\n" + std::string(16, ' ');
  const struct {
    const char* name;
    // A reference, so each row checks the constant itself rather than a copy made when the array
    // is built.
    const std::string& text;
    size_t length;
    // Counts '\n' characters, not lines, so one-line texts such as MAINWINDOW have 0.
    size_t line_feeds;
    std::string starts_with;
    std::string ends_with;
  } cases[] = {
      {"MAINWINDOW", OrvelStyles::MAINWINDOW, 26, 0, "background-color", ";"},
      {"VSCROLLAREA", OrvelStyles::VSCROLLAREA, 1053, 35, "\n            QScrollArea {", "}" + lf8},
      {"PROGRESSBAR_DEFAULT", OrvelStyles::PROGRESSBAR_DEFAULT, 539, 15, "\n                    QProgressBar {",
       "}" + lf16},
      {"PROGRESSBAR_50PRERCENT", OrvelStyles::PROGRESSBAR_50PRERCENT, 539, 15, "\n                    QProgressBar {",
       "}" + lf16},
      {"LABEL_SIZE_0", OrvelStyles::LABEL_SIZE_0, 81, 0, "font-size: 12px;", "font-weight: 500;"},
      {"LABEL_SIZE_1", OrvelStyles::LABEL_SIZE_1, 81, 0, "font-size: 14px;", "font-weight: 500;"},
      {"LABEL_SIZE_2", OrvelStyles::LABEL_SIZE_2, 81, 0, "font-size: 16px;", "font-weight: 700;"},
      {"LABEL_SIZE_3", OrvelStyles::LABEL_SIZE_3, 81, 0, "font-size: 18px;", "font-weight: 700;"},
      {"ACTION_BUTTON", OrvelStyles::ACTION_BUTTON, 693, 20, "\n                QPushButton {", "}" + lf12},
      {"ACTION_BUTTON_BLUE", OrvelStyles::ACTION_BUTTON_BLUE, 605, 18, "\n                QPushButton {", "}" + lf12},
      {"ACTION_BUTTON_ORANGE", OrvelStyles::ACTION_BUTTON_ORANGE, 605, 18, "\n                QPushButton {",
       "}" + lf12},
      {"ACTION_BUTTON_RED", OrvelStyles::ACTION_BUTTON_RED, 599, 18, "\n                QPushButton {", "}" + lf12},
      {"ACTION_BUTTON_FUCHSIA", OrvelStyles::ACTION_BUTTON_FUCHSIA, 599, 18, "\n                QPushButton {",
       "}" + lf12},
      {"ACTION_BUTTON_BOLD_BLUE", OrvelStyles::ACTION_BUTTON_BOLD_BLUE, 599, 18, "\n                QPushButton {",
       "}" + lf12},
      {"ACTION_BUTTON_BOLD_RED", OrvelStyles::ACTION_BUTTON_BOLD_RED, 599, 18, "\n                QPushButton {",
       "}" + lf12},
      {"TEXTPANEL", OrvelStyles::TEXTPANEL, 212, 7, "\n            QLabel {", "            }"},
      {"MD_TEXT_VIEWER", OrvelStyles::MD_TEXT_VIEWER, 2245, 89, " \n            QTextEdit {", "            }"},
      {"PLAIN_TEXT_VIEWER", OrvelStyles::PLAIN_TEXT_VIEWER, 2222, 88, " \n            QPlainTextEdit {",
       "            }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text.size(), c.length);
    // std::count returns a signed difference type, so it is cast before being compared with the
    // size_t in the row.
    EXPECT_EQ(static_cast<size_t>(std::count(c.text.begin(), c.text.end(), '\n')), c.line_feeds);
    // On failure the first 40 characters are printed, so the point where the start differs can be
    // seen.
    EXPECT_TRUE(c.text.starts_with(c.starts_with)) << c.text.substr(0, 40);
    EXPECT_TRUE(c.text.ends_with(c.ends_with));
    // Printable ASCII and LF only; no line ends in a space except the
    // viewers' "text-align: left;" line.
    for (char ch : c.text) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << int(ch);
    // Counts occurrences of a space directly before a line feed. Matches cannot overlap because
    // the pattern's two characters differ, so the search can resume at at + 1.
    size_t trailing = 0;
    for (size_t at = c.text.find(" \n"); at != std::string::npos; at = c.text.find(" \n", at + 1)) ++trailing;
    // "text-align: left;   \n" contains " \n" only once: the space before the final space is
    // followed by a space, not a line feed.
    const bool viewer = c.text.find("text-align: left;   \n") != std::string::npos;
    const bool leading_space = c.text.starts_with(" \n");
    // The viewers start with " \n" and also contain the text-align line, so each is allowed 2.
    // TEXTPANEL has neither, so it is allowed 0, and any other trailing space fails.
    EXPECT_EQ(trailing, (viewer ? 1u : 0u) + (leading_space ? 1u : 0u));
  }
}

// These texts are pinned byte for byte. Their lengths must agree with the 26 and 81 in the length
// table.
TEST(Styles, OneLineTextsInFull) {
  EXPECT_EQ(OrvelStyles::MAINWINDOW, "background-color: #1C1B22;");
  EXPECT_EQ(OrvelStyles::LABEL_SIZE_2,
            "font-size: 16px; background-color: transparent; color: #1C1B22; font-weight: 700;");
}

// Block texts are compared in full, including the leading "\n" and the closing indentation with no
// final line feed.
TEST(Styles, BlockTextsInFull) {
  EXPECT_EQ(OrvelStyles::TEXTPANEL,
            "\n"
            "            QLabel {\n"
            "                color: #BAB1D1;\n"
            "                background-color: transparent;\n"
            "                font-size: 12px;\n"
            "                font-weight: 500;\n"
            "                padding: 10px;\n"
            "            }");

  // Its pressed state adds a 1px border, which the coloured variants below lack. Those extra lines
  // are part of why it has 20 line feeds where they have 18.
  EXPECT_EQ(OrvelStyles::ACTION_BUTTON,
            "\n"
            "                QPushButton {\n"
            "                    font-size: 12px;\n"
            "                    font-weight: 400;\n"
            "                    padding: 0.75em;\n"
            "                    background-color: #2C2938;\n"
            "                    color: #BAB1D1;\n"
            "                    border-radius: 5px;\n"
            "                    border: none;\n"
            "                }\n"
            "                QPushButton:hover {\n"
            "                    background-color: #413A52;\n"
            "                    color: #BAB1D1;\n"
            "                }\n"
            "                QPushButton:pressed {\n"
            "                    background-color: #1C1B22;\n"
            "                    color: #BAB1D1;\n"
            "                    border-radius: 5px;\n"
            "                    border: 1px solid #413A52;\n"
            "                }\n"
            "            ");

  // This text differs from ACTION_BUTTON in weight 500, padding 0.7em, white text, and a pressed
  // state without border lines.
  EXPECT_EQ(OrvelStyles::ACTION_BUTTON_RED,
            "\n"
            "                QPushButton {\n"
            "                    font-size: 12px;\n"
            "                    font-weight: 500;\n"
            "                    padding: 0.7em;\n"
            "                    background-color: #C5223D;\n"
            "                    color: white;\n"
            "                    border-radius: 5px;\n"
            "                    border: none;\n"
            "                }\n"
            "                QPushButton:hover {\n"
            "                    background-color: #D53649;\n"
            "                    color: white;\n"
            "                }\n"
            "                QPushButton:pressed {\n"
            "                    background-color: #F06470;\n"
            "                    color: white;\n"
            "                }\n"
            "            ");

  // The blank line between the two rule blocks counts toward the 15 line feeds in the length
  // table. The last line is indentation only, with no line feed.
  EXPECT_EQ(OrvelStyles::PROGRESSBAR_DEFAULT,
            "\n"
            "                    QProgressBar {\n"
            "                        border-radius: 10px;\n"
            "                        text-align: center;\n"
            "                        background-color: #2C2938;\n"
            "                        color: #BAB1D1;\n"
            "                        font-size: 12px;\n"
            "                        font-weight: 500;\n"
            "                    }\n"
            "\n"
            "                    QProgressBar::chunk {\n"
            "                        border-radius: 10px;\n"
            "                        background-color: #BAB1D1;\n"
            "                        min-width: 20px;\n"
            "                    }\n"
            "                ");
}

// The default bar is rebuilt from the 50 percent one by swapping a single colour line. The two
// texts must therefore differ only in that line.
TEST(Styles, VariantsDifferOnlyWhereTheyShould) {
  std::string half = OrvelStyles::PROGRESSBAR_50PRERCENT;
  const std::string grey_text = "color: #2C2938;\n";
  // The four leading spaces skip "background-color: #2C2938;\n", which also contains the grey
  // colour text but is preceded by "background-", not spaces.
  const auto at = half.find("    " + grey_text);
  ASSERT_NE(at, std::string::npos);
  // at + 4 skips those spaces, so only the property itself is replaced and the indentation stays
  // as it was.
  half.replace(at + 4, grey_text.size(), "color: #BAB1D1;\n");
  EXPECT_EQ(half, OrvelStyles::PROGRESSBAR_DEFAULT);

  // Only the presence of white text is checked here; the rest of these variants is covered by the
  // length table alone.
  EXPECT_NE(OrvelStyles::ACTION_BUTTON_BLUE.find("color: #FFFFFF;"), std::string::npos);
  EXPECT_NE(OrvelStyles::ACTION_BUTTON_ORANGE.find("color: #FFFFFF;"), std::string::npos);
  // Size and weight must sit on adjacent lines with the 20-space property indent.
  EXPECT_NE(OrvelStyles::ACTION_BUTTON_BOLD_BLUE.find("font-size: 14px;\n                    font-weight: 700;"),
            std::string::npos);

  // Only the plain viewer's vertical handle has a minimum height; the
  // horizontal bars are sized through "width" as the vertical ones are.
  const std::string min_height = "min-height: 40px;";
  // The match is anchored inside the vertical handle block, right after its radius line.
  EXPECT_NE(OrvelStyles::PLAIN_TEXT_VIEWER.find("QScrollBar::handle:vertical {\n"
                                                "                background: #2C2938;\n"
                                                "                border-radius: 5px;\n"
                                                "                " +
                                                min_height),
            std::string::npos);
  // First and last positions being equal means at most one occurrence. Together with the check
  // above, min-height appears exactly once.
  EXPECT_EQ(OrvelStyles::PLAIN_TEXT_VIEWER.find(min_height), OrvelStyles::PLAIN_TEXT_VIEWER.rfind(min_height));
  EXPECT_EQ(OrvelStyles::MD_TEXT_VIEWER.find("min-height"), std::string::npos);
  EXPECT_EQ(OrvelStyles::VSCROLLAREA.find("min-height"), std::string::npos);
  for (const auto* viewer : {&OrvelStyles::MD_TEXT_VIEWER, &OrvelStyles::PLAIN_TEXT_VIEWER}) {
    // The leading space excludes "min-height:" and "max-height:", so only a bare height property
    // would match.
    EXPECT_EQ(viewer->find(" height:"), std::string::npos);
    // The horizontal bar is sized with "width: 10px", the same property the vertical bars use.
    EXPECT_NE(viewer->find("            QScrollBar:horizontal {\n"
                           "                width: 10px;\n"
                           "                background: transparent;\n"
                           "            }\n"
                           "\n"
                           "            QScrollBar::handle:horizontal {"),
              std::string::npos);
    // The horizontal step button is collapsed through width 0px rather than a height.
    EXPECT_NE(viewer->find("QScrollBar::sub-line:horizontal {\n"
                           "                width: 0px;\n"
                           "                background: none;\n"
                           "            }"),
              std::string::npos);
  }
}

}  // namespace
