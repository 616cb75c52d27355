/*
 * Tests ActionButton and Icon. ActionButton title-cases its caption unless a fourth argument of
 * false is given. Each set_icon call prepends one space to the caption. The icon's size follows
 * the font height, but only from the next resize event. Icon tints a picture loaded from a path or
 * passed as a pixmap, keeps each pixel's alpha, and rounds its corners only on resizes while it is
 * visible and has a radius.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPixmap>
#include <QVariant>
#include <stdexcept>

#include "orvel/config/styles.h"
#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/icons.h"
#include "support/test_environment.h"
#include "support/widget_testing.h"

using namespace orvel::ui;
using orvel::test::describe;
using orvel::test::same_color;

namespace {

// Renders the pixmap of the button's icon at its natural size.
QImage icon_image(const QPushButton& button) {
  // Takes the first size the icon lists and converts to one fixed format, so pixel reads do not
  // depend on the format the icon engine produced.
  const QIcon icon = button.icon();
  return icon.pixmap(icon.availableSizes().value(0)).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TEST(ActionButton, CaptionsAreTitleCased) {
  // Each pair is an input and its expected caption. A letter counts as a word start after an
  // apostrophe, hyphen, underscore or digit, so "3d" becomes "3D" and "x2y" becomes "X2Y". Letters
  // that follow another cased letter are lowered, and an empty caption stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"install", "Install"},
      {"ALL CAPS", "All Caps"},
      {"re-install now", "Re-Install Now"},
      {"DON'T STOP", "Don'T Stop"},
      {"3d view", "3D View"},
      {"", ""},
      {"under_score x2y", "Under_Score X2Y"},
      {"\xc3\x9f" "a STRASSE", "Ssa Strasse"},         // full title case of sharp s
      {"\xc7\x86" "ungla", "\xc7\x85" "ungla"},        // title case differs from upper case
      {"\xe2\x85\xa8" "X", "\xe2\x85\xa8" "x"},        // Roman numeral nine is cased: the X after it is lowered
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(title_case(QString::fromUtf8(given)), QString::fromUtf8(expected)) << given;
    // The two-argument constructor applies the same title_case, so text() must match the
    // function's result.
    EXPECT_EQ(ActionButton(QString::fromUtf8(given), nullptr).text(), QString::fromUtf8(expected)) << given;
  }
  // With false as the fourth argument the caption is kept as given; the mixed-case case below
  // shows nothing is lowered either.
  ActionButton notices("Third-Party Notices", nullptr, QString::fromStdString(OrvelStyles::ACTION_BUTTON), false);
  EXPECT_EQ(notices.text(), "Third-Party Notices");
  EXPECT_EQ(ActionButton("mIxEd CaSe", nullptr, "", false).text(), "mIxEd CaSe");
}

TEST(ActionButton, TakesItsStyleSheetAndKeepsTheLinker) {
  auto* linker = reinterpret_cast<OrvelLinker*>(0x1000);  // never dereferenced
  ActionButton button("go", linker);
  EXPECT_EQ(button.linker, linker);
  EXPECT_FALSE(button.has_icon);
  EXPECT_EQ(button.styleSheet().toStdString(), OrvelStyles::ACTION_BUTTON);
  EXPECT_EQ(button.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
  EXPECT_EQ(ActionButton("go", linker, QString::fromStdString(OrvelStyles::ACTION_BUTTON_BLUE)).styleSheet().toStdString(),
            OrvelStyles::ACTION_BUTTON_BLUE);
}

TEST(ActionButton, IconFromAPathIsTintedWithItsAlphaKept) {
  // The fixture is 16x16. Pixel (8,8) is opaque red, (0,0) is half transparent and (1,1) is fully
  // transparent, as the Icon test below checks without a tint. This lets one image show that
  // tinting replaces colour but keeps alpha.
  const QString path = orvel::test::write_icon_fixture(orvel::test::make_temp_dir("button"));
  ActionButton button("next", nullptr);
  button.set_icon(path);
  EXPECT_TRUE(button.has_icon);
  // The caption was title-cased at construction; set_icon only adds the leading space.
  EXPECT_EQ(button.text(), " Next");
  const QImage image = icon_image(button);
  ASSERT_EQ(image.size(), QSize(16, 16));
  EXPECT_TRUE(same_color(image.pixelColor(8, 8), QColor("#BAB1D1"))) << describe(image.pixelColor(8, 8));
  const QColor half = image.pixelColor(0, 0);
  // The half-transparent corner takes the tint's RGB, compared with a tolerance of 8, while its
  // alpha stays near 128.
  EXPECT_TRUE(same_color(QColor(half.red(), half.green(), half.blue()), QColor("#BAB1D1"), 8)) << describe(half);
  EXPECT_NEAR(half.alpha(), 128, 2);
  EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);

  // A second icon replaces the first and adds a second space.
  button.set_icon(path, OrvelColor::WHITE);
  EXPECT_EQ(button.text(), "  Next");
  EXPECT_TRUE(same_color(icon_image(button).pixelColor(8, 8), QColor("#FFFFFF")));

  // A ready pixmap keeps its own colours, whatever colour is passed.
  QPixmap own(8, 8);
  own.fill(QColor("#123456"));
  ActionButton pixmap_button("", nullptr);
  // A ready pixmap ignores the colour argument here, and an empty caption still gains the space.
  pixmap_button.set_icon(own, "#FF0000");
  EXPECT_EQ(pixmap_button.text(), " ");
  EXPECT_TRUE(same_color(icon_image(pixmap_button).pixelColor(4, 4), QColor("#123456")));

  // An unreadable image still marks the button as having an icon.
  ActionButton missing("x", nullptr);
  // This passes a std::string path. Loading fails and the icon stays null, yet has_icon is set and
  // the space is added.
  missing.set_icon(std::string("/nonexistent/icon.png"));
  EXPECT_TRUE(missing.has_icon);
  EXPECT_TRUE(missing.icon().isNull());
  EXPECT_EQ(missing.text(), " X");
}

TEST(ActionButton, IconIsAsTallAsTheFontFromTheNextResize) {
  const QString path = orvel::test::write_icon_fixture(orvel::test::make_temp_dir("button"));
  ActionButton plain("plain", nullptr);
  const QSize default_size = plain.iconSize();
  plain.resize(100, 30);
  plain.show();
  plain.resize(120, 40);
  EXPECT_EQ(plain.iconSize(), default_size) << "no icon, no change";

  ActionButton button("with icon", nullptr);
  button.set_icon(path);
  button.show();  // the first resize event arrives before the button shows
  const int side = QFontMetrics(button.font()).height();
  EXPECT_EQ(button.iconSize(), QSize(side, side));

  // The larger font shows in font() at once, but iconSize only changes when the next resize event
  // arrives.
  button.setStyleSheet("QPushButton { font-size: 30px; }");
  const int larger = QFontMetrics(button.font()).height();
  ASSERT_GT(larger, side);
  EXPECT_EQ(button.iconSize(), QSize(side, side)) << "grows at the next resize, not before";
  button.resize(button.width() + 10, button.height() + 10);
  EXPECT_EQ(button.iconSize(), QSize(larger, larger));
}

// --- image icon ---

TEST(Icon, TintsKeepingAlphaOrShowsThePictureAsItIs) {
  const QString path = orvel::test::write_icon_fixture(orvel::test::make_temp_dir("icon"));
  Icon tinted(path, nullptr, OrvelColor::RED_1);
  ASSERT_TRUE(tinted.color.has_value());
  QImage image = tinted.image.toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_TRUE(same_color(image.pixelColor(8, 8), QColor("#C5223D")));
  const QColor half = image.pixelColor(0, 0);
  EXPECT_TRUE(same_color(QColor(half.red(), half.green(), half.blue()), QColor("#C5223D"), 8)) << describe(half);
  EXPECT_NEAR(half.alpha(), 128, 2);
  EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0) << "transparent stays transparent";

  // An absent colour and an empty string both mean no tint, so the picture keeps its red centre.
  for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>("")}) {
    Icon own(path, nullptr, none);
    EXPECT_FALSE(own.color.has_value());
    EXPECT_TRUE(same_color(own.image.toImage().pixelColor(8, 8), QColor(255, 0, 0)));
  }

  QPixmap source(4, 4);
  source.fill(QColor("#123456"));
  // Unlike ActionButton::set_icon with a pixmap, Icon tints a pixmap it is given, and it works on
  // a copy so source stays unchanged.
  Icon from_pixmap(source, nullptr, "#00FF00");
  EXPECT_TRUE(same_color(source.toImage().pixelColor(1, 1), QColor("#123456"))) << "caller's pixmap untouched";
  EXPECT_TRUE(same_color(from_pixmap.image.toImage().pixelColor(1, 1), QColor("#00FF00")));

  Icon missing("/nonexistent.png", nullptr, "#00FF00");
  EXPECT_TRUE(missing.image.isNull());

  // A 0x0 maximum keeps the icon out of layout space until setFixedSize. Scaled contents then
  // stretch the pixmap to the size that is set.
  EXPECT_EQ(tinted.maximumSize(), QSize(0, 0)) << "takes no room until sized";
  EXPECT_TRUE(tinted.hasScaledContents());
  EXPECT_DOUBLE_EQ(tinted.opacity_effect->opacity(), 1.0);
  tinted.set_opacity(0.5);
  EXPECT_DOUBLE_EQ(tinted.opacity_effect->opacity(), 0.5);

  // create_image accepts only a string or a QPixmap inside a QVariant. Any other type throws
  // invalid_argument, and the message names the type it received.
  try {
    (void)tinted.create_image(QVariant(42));
    FAIL() << "expected a failure for an integer";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Expected str or QPixmap, got int.");
  }
}

TEST(Icon, RoundsCornersOnVisibleResizesOnly) {
  QPixmap square(100, 50);  // wider than the widget's aspect ratio
  square.fill(QColor("#0000FF"));
  Icon icon(square, nullptr, std::nullopt, 10);
  const qint64 initial = icon.pixmap().cacheKey();
  // The pixmap's cacheKey shows whether a new pixmap was set, so an unchanged key means the hidden
  // resize rendered nothing.
  icon.setFixedSize(60, 60);  // hidden: no rendering
  EXPECT_EQ(icon.pixmap().cacheKey(), initial);

  icon.show();
  // Once visible, a resize renders an 80x80 pixmap. The 100x50 picture keeps its aspect ratio from
  // the top-left, so y=20 is blue and y=60 is empty, and (0,0) falls outside the radius-10 arc.
  icon.setFixedSize(80, 80);
  const QImage rendered = icon.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(rendered.size(), QSize(80, 80));
  EXPECT_EQ(rendered.pixelColor(0, 0).alpha(), 0) << "corner cut";
  EXPECT_TRUE(same_color(rendered.pixelColor(40, 20), QColor("#0000FF"))) << "picture from the top-left";
  EXPECT_EQ(rendered.pixelColor(40, 60).alpha(), 0) << "uncovered strip stays transparent";
  EXPECT_EQ(icon.radius, 10);

  Icon plain(square, nullptr);
  plain.show();
  const qint64 before = plain.pixmap().cacheKey();
  plain.setFixedSize(70, 70);
  EXPECT_EQ(plain.pixmap().cacheKey(), before) << "radius 0 never renders";
  // set_radius renders at the widget's current size, so the pixmap becomes 70x70, but it does not
  // change the stored radius.
  plain.set_radius(5);
  EXPECT_EQ(plain.radius, 0) << "set_radius leaves the stored radius";
  EXPECT_EQ(plain.pixmap().size(), QSize(70, 70));
}
