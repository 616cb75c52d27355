/*
 * Tests the plain containers, the stack, the vertical scroll area, the rounded panels and the
 * separators. Plain containers are transparent, with a horizontal, vertical or stacked layout and
 * no margins or spacing unless these are given. Rounded panels paint their own fill and optional
 * border, and they switch to hover colours between enter and leave events. Painting is checked by
 * grabbing widgets to images and sampling pixels. Pointer events are sent directly, so no real
 * mouse is involved.
 */
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QScrollBar>
#include <QStackedLayout>

#include "orvel/config/styles.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/separators.h"
#include "support/widget_testing.h"

using namespace orvel::ui;
using orvel::test::describe;
using orvel::test::grab_image;
using orvel::test::same_color;

namespace {

// Checks the shared defaults. The meta-object class name pins the exact layout subclass, not just
// any QLayout.
void expect_plain_container(QWidget& container, const char* layout_class) {
  ASSERT_NE(container.layout(), nullptr);
  EXPECT_STREQ(container.layout()->metaObject()->className(), layout_class);
  EXPECT_EQ(container.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_EQ(container.layout()->spacing(), 0);
  EXPECT_EQ(container.styleSheet(), "background-color: transparent;");
  EXPECT_EQ(container.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
  EXPECT_EQ(container.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
}

// Sends an enter event straight to the widget, so hover handling runs without a real pointer. The
// three points are the local, scene and global positions.
void enter(QWidget& widget) {
  QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(&widget, &event);
}

// Samples the middle pixel, which neither rounding nor a border reaches in these tests.
QColor center_of(QWidget& widget) {
  const QImage image = grab_image(widget);
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

}  // namespace

TEST(Containers, DefaultsAreTransparentWithoutMarginsOrSpacing) {
  HContainer h;
  VContainer v;
  SContainer s;
  expect_plain_container(h, "QHBoxLayout");
  expect_plain_container(v, "QVBoxLayout");
  expect_plain_container(s, "QStackedLayout");

  HContainer spaced(QMargins(1, 2, 3, 4), 7);
  EXPECT_EQ(spaced.layout()->contentsMargins(), QMargins(1, 2, 3, 4));
  EXPECT_EQ(spaced.layout()->spacing(), 7);
}

// The label paints its own red fill, yet the page's green shows through. A style sheet without a
// selector also applies to the container's descendants, so the child's background becomes
// transparent.
TEST(Containers, ChildWithoutBackgroundShowsWhatIsBehindTheContainer) {
  QWidget page;
  orvel::test::fill_background(page, QColor("#00FF00"));
  page.resize(100, 40);
  auto* row = new HContainer();
  auto* box = new QVBoxLayout(&page);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(row);
  auto* label = new QLabel("x");
  QPalette red = label->palette();
  red.setColor(QPalette::Window, QColor("#FF0000"));
  label->setPalette(red);
  label->setAutoFillBackground(true);
  row->layout()->addWidget(label);
  page.show();
  EXPECT_TRUE(same_color(center_of(page), QColor("#00FF00"))) << describe(center_of(page));
}

// The first page added becomes current without any call, and later pages stay hidden until they
// are selected.
TEST(PageStack, ShowsOnePageAndIgnoresIndicesThatNameNoPage) {
  SContainer stack;
  EXPECT_EQ(stack.current_widget(), nullptr);
  auto* first = new QWidget();
  auto* second = new QWidget();
  stack.layout()->addWidget(first);
  EXPECT_EQ(stack.current_widget(), first) << "the first page shows without show_widget";
  stack.layout()->addWidget(second);
  EXPECT_EQ(stack.current_widget(), first);
  stack.show();
  EXPECT_TRUE(second->isHidden());

  stack.show_widget(1);
  EXPECT_EQ(stack.current_widget(), second);
  EXPECT_TRUE(first->isHidden());
  // A negative or past-the-end index leaves the current page in place, and selecting the current
  // page again changes nothing.
  for (int index : {-1, 2, 99, 1}) {
    stack.show_widget(index);
    EXPECT_EQ(stack.current_widget(), second) << index;
  }
}

TEST(ScrollableContainer, FillsItsContentFromTheTopAndScrollsOnlyVertically) {
  // The arguments are the linker, the content margins and the spacing. Margins and spacing go to
  // the inner content widget's layout, not to the scroll area's frame.
  VScrollableContainer area(nullptr, QMargins(5, 6, 7, 8), 3);
  EXPECT_EQ(area.linker, nullptr);
  QWidget* content = area.widget();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(area.layout(), content->layout()) << "layout() is the content's layout";
  EXPECT_EQ(area.layout()->contentsMargins(), QMargins(5, 6, 7, 8)) << "margins lie inside the content";
  EXPECT_EQ(area.layout()->spacing(), 3);
  // Top alignment packs the children at the top instead of spreading them over the viewport's
  // height.
  EXPECT_TRUE(area.layout()->alignment() & Qt::AlignTop);
  EXPECT_EQ(area.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(area.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_TRUE(area.widgetResizable());
  EXPECT_EQ(area.styleSheet().toStdString(), OrvelStyles::VSCROLLAREA);

  area.resize(200, 200);
  auto* child = new QLabel("first");
  child->setFixedHeight(20);
  area.layout()->addWidget(child);
  area.show();
  // Layout and scroll bar visibility settle through queued events, so the event loop runs briefly
  // before any geometry is read.
  orvel::test::run_events_for(10);
  // A top of 6 equals the top margin, which shows that the margins lie inside the scrolled
  // content.
  EXPECT_EQ(child->geometry().top(), 6) << "children gather at the top";
  EXPECT_FALSE(area.verticalScrollBar()->isVisible());

  // This makes 21 labels of 20 px with 3 px spacing, 494 px with the margins. That exceeds the 200
  // px viewport, so only the as-needed vertical bar appears.
  for (int i = 0; i < 20; ++i) {
    auto* more = new QLabel("more");
    more->setFixedHeight(20);
    area.layout()->addWidget(more);
  }
  orvel::test::run_events_for(10);
  EXPECT_TRUE(area.verticalScrollBar()->isVisible()) << "taller content scrolls";
  EXPECT_FALSE(area.horizontalScrollBar()->isVisible());
}

TEST(RoundedPanel, DefaultIsASquareDarkBoxThatIgnoresThePointer) {
  // A default panel has no radius and no border, so even its corner pixels carry the fill. It has
  // no hover colours, so an enter event changes nothing.
  VRoundedRectContainer panel;
  panel.resize(80, 40);
  const QImage image = grab_image(panel);
  for (const QPoint p : {QPoint(0, 0), QPoint(79, 39), QPoint(40, 20)}) {
    EXPECT_TRUE(same_color(image.pixelColor(p), QColor("#1C1B22"))) << p.x() << "," << p.y();
  }
  EXPECT_EQ(panel.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_EQ(panel.layout()->spacing(), 0);
  enter(panel);
  EXPECT_TRUE(same_color(center_of(panel), QColor("#1C1B22")));
}

TEST(RoundedPanel, BorderIsDrawnOnlyWhenColourAndThicknessAreGiven) {
  const QColor fill("#0000FF");
  const QColor border("#FF0000");
  struct Case {
    std::optional<QString> color;
    std::optional<int> thickness;
    bool drawn;
  };
  // A border is drawn only when the colour is non-empty and the thickness is positive. A missing
  // thickness, a zero thickness, a missing colour or an empty colour each leave the fill reaching
  // the edge.
  const Case cases[] = {{"#FF0000", 2, true}, {"#FF0000", std::nullopt, false}, {"#FF0000", 0, false},
                        {std::nullopt, 2, false}, {"", 2, false}};
  for (const Case& c : cases) {
    // Options left out of the designated initializer keep their defaults.
    VRoundedRectContainer panel({.color = fill.name(), .border_color = c.color, .border_thickness = c.thickness});
    panel.resize(200, 60);
    const QImage image = grab_image(panel);
    // Builds a failure label from the colour and thickness, with "none" and -1 standing for absent
    // values.
    const std::string what = c.color.value_or("none").toStdString() + "/" + std::to_string(c.thickness.value_or(-1));
    if (c.drawn) {
      // The outline sits a full pen width inside the edge: a half-pen band
      // stays unpainted, the stroke covers 1..3, the fill starts at 3.
      EXPECT_FALSE(same_color(image.pixelColor(0, 30), fill, 40) || same_color(image.pixelColor(0, 30), border, 40))
          << describe(image.pixelColor(0, 30));
      EXPECT_TRUE(same_color(image.pixelColor(1, 30), border)) << describe(image.pixelColor(1, 30));
      EXPECT_TRUE(same_color(image.pixelColor(2, 30), border));
      EXPECT_TRUE(same_color(image.pixelColor(3, 30), fill)) << describe(image.pixelColor(3, 30));
    } else {
      EXPECT_TRUE(same_color(image.pixelColor(0, 30), fill)) << what;
      EXPECT_TRUE(same_color(image.pixelColor(0, 0), fill)) << what;
    }
  }
}

// border_only has a thickness and a hover border colour but no base border colour, so outside
// hover its edge shows the fill.
TEST(RoundedPanel, HoverColoursApplyWhileThePointerIsOver) {
  // Only a hover border: shown only while hovered, the fill stays.
  VRoundedRectContainer border_only(
      {.color = "#0000FF", .border_thickness = 4, .enter_border_color = "#FF0000"});
  border_only.resize(60, 60);
  EXPECT_TRUE(same_color(grab_image(border_only).pixelColor(5, 30), QColor("#0000FF")));
  enter(border_only);
  // x=4 lies inside the 4 px hover stroke, while the centre keeps the fill.
  EXPECT_TRUE(same_color(grab_image(border_only).pixelColor(4, 30), QColor("#FF0000")));
  EXPECT_TRUE(same_color(center_of(border_only), QColor("#0000FF")));
  leave(border_only);
  EXPECT_TRUE(same_color(grab_image(border_only).pixelColor(4, 30), QColor("#0000FF")));

  // Only a hover fill; set_color while hovered shows the new colour at once.
  VRoundedRectContainer fill_only({.color = "#0000FF", .enter_color = "#00FF00"});
  fill_only.resize(60, 60);
  enter(fill_only);
  EXPECT_TRUE(same_color(center_of(fill_only), QColor("#00FF00")));
  // set_color while hovered shows the new base colour at once. After leave the new base remains,
  // and the next enter brings the hover fill back, so hover and base colours are stored apart.
  fill_only.set_color("#FFFF00");
  EXPECT_TRUE(same_color(center_of(fill_only), QColor("#FFFF00")));
  leave(fill_only);
  EXPECT_TRUE(same_color(center_of(fill_only), QColor("#FFFF00")));
  enter(fill_only);
  EXPECT_TRUE(same_color(center_of(fill_only), QColor("#00FF00")));

  // Empty hover colours count as absent.
  HRoundedRectContainer empty({.color = "#0000FF", .enter_color = "", .enter_border_color = ""});
  empty.resize(60, 60);
  enter(empty);
  EXPECT_TRUE(same_color(center_of(empty), QColor("#0000FF")));
}

TEST(RoundedPanel, RoundsCornersAndLaysOutChildrenWithMarginsAndSpacing) {
  // Width: 121 minus margins of 4 and 12 leaves 105, and spacing of 5 leaves 100, split into 50
  // each. Height: 60 minus margins of 8 and 16 leaves 36. So a lies at (4,8) with size 50x36.
  HRoundedRectContainer panel({.color = "#0000FF", .radius = 10, .margins = QMargins(4, 8, 12, 16), .spacing = 5});
  EXPECT_EQ(panel.layout()->contentsMargins(), QMargins(4, 8, 12, 16));
  auto* a = new QWidget();
  auto* b = new QWidget();
  panel.layout()->addWidget(a);
  panel.layout()->addWidget(b);
  panel.resize(121, 60);
  panel.show();
  EXPECT_EQ(a->geometry(), QRect(4, 8, 50, 36));
  EXPECT_EQ(b->geometry().left(), a->geometry().right() + 1 + 5) << "side by side, 5 px apart";
  const QImage image = grab_image(panel);
  // The corner pixel lies outside the radius-10 arc, so it is not near the fill colour even at a
  // tolerance of 30.
  EXPECT_FALSE(same_color(image.pixelColor(0, 0), QColor("#0000FF"), 30)) << "rounded corner";

  VRoundedRectContainer column({.spacing = 5});
  auto* c = new QWidget();
  auto* d = new QWidget();
  column.layout()->addWidget(c);
  column.layout()->addWidget(d);
  // 105 px of height less 5 px of spacing gives two 50 px rows, and d starts 5 px below c.
  column.resize(50, 105);
  column.show();
  EXPECT_EQ(d->geometry().top(), c->geometry().bottom() + 1 + 5) << "one above the other";
}

TEST(Separators, AreLinesWithTheirColourInAStyleSheet) {
  HSeparator h;
  VSeparator v;
  // Separators are QFrame lines. Their colour goes through the style sheet's color property, which
  // paints a plain line.
  EXPECT_EQ(h.frameShape(), QFrame::HLine);
  EXPECT_EQ(v.frameShape(), QFrame::VLine);
  for (QFrame* line : {static_cast<QFrame*>(&h), static_cast<QFrame*>(&v)}) {
    EXPECT_EQ(line->frameShadow(), QFrame::Plain);
    EXPECT_EQ(line->styleSheet(), "color: #BAB1D1;");
    EXPECT_EQ(line->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(line->lineWidth(), 1);
    EXPECT_EQ(line->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred) << "not a line's fixed policy";
    EXPECT_EQ(line->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
  }
  // A positive width passes through unchanged, and zero or a negative width is raised to 1.
  for (const auto& [given, width] : {std::pair{3, 3}, {0, 1}, {-2, 1}}) {
    EXPECT_EQ(HSeparator("#BAB1D1", QMargins(), given).lineWidth(), width) << given;
  }
  EXPECT_EQ(VSeparator("#BAB1D1", QMargins(4, 0, 4, 0)).contentsMargins(), QMargins(4, 0, 4, 0));

  // Any colour string, including a named colour, is put into the sheet verbatim, and the middle
  // row of the line renders in it.
  HSeparator red("red");
  EXPECT_EQ(red.styleSheet(), "color: red;");
  red.resize(40, 9);
  const QImage image = grab_image(red);
  EXPECT_TRUE(same_color(image.pixelColor(20, 4), QColor("#FF0000"))) << describe(image.pixelColor(20, 4));
}
