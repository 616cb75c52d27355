// Start-up: platform default, Qt helpers, application font, display report,
// window icon, main window and the start-up failure path.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "orvel/application.h"
#include "orvel/config/config.h"
#include "orvel/mainwindow.h"
#include "orvel/platform/platform.h"
#include "orvel/utilities/app_ops.h"
#include "support/test_environment.h"

namespace {

using orvel::platform::ScopedPlatformName;
using orvel::test::ScopedEnv;

// Each case sets the platform name and the variable, runs apply_platform_default, then reads the
// variable back. Only Linux with the variable absent gets the default list. A variable set to the
// empty string counts as present and stays empty, and any value already set is kept.
TEST(PlatformDefault, OnlyLinuxGetsWaylandThenX11WhenTheVariableIsAbsent) {
  const struct {
    const char* platform;
    const char* before;  // nullptr: absent
    const char* after;   // nullptr: still absent
  } cases[] = {
      {"Linux", nullptr, "wayland;xcb"}, {"Linux", "", ""},         {"Linux", "xcb", "xcb"},
      {"Darwin", nullptr, nullptr},      {"Windows", nullptr, nullptr}, {"Windows", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " / " + (c.before ? c.before : "(absent)"));
    ScopedPlatformName platform(c.platform);
    ScopedEnv qpa("QT_QPA_PLATFORM", c.before);
    apply_platform_default();
    const char* now = std::getenv("QT_QPA_PLATFORM");
    if (c.after == nullptr) {
      EXPECT_EQ(now, nullptr);
    } else {
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now, c.after);
    }
  }
}

TEST(WaylandScaling, RoundsOnlyOnLinuxWaylandUnlessExactlyXcb) {
  const struct {
    const char* platform;
    const char* qpa;      // nullptr: absent
    const char* session;  // nullptr: absent
    bool rounds;
  } cases[] = {
      {"Linux", nullptr, "wayland", true},   {"Linux", "", "wayland", true},
      {"Linux", "wayland;xcb", "Wayland", true}, {"Linux", "wayland", "WAYLAND", true},
      {"Linux", "XCB", "wayland", true},      {"Linux", "xcb", "wayland", false},
      {"Linux", nullptr, "x11", false},       {"Linux", nullptr, "", false},
      {"Linux", nullptr, nullptr, false},     {"Darwin", nullptr, "wayland", false},
      {"Windows", "wayland", "wayland", false},
  };
  // The rounding policy is process-wide state shared with the other tests, so it is saved here and
  // put back after the loop.
  const auto saved = QGuiApplication::highDpiScaleFactorRoundingPolicy();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " qpa=" + (c.qpa ? c.qpa : "(absent)") +
                 " session=" + (c.session ? c.session : "(absent)"));
    ScopedPlatformName platform(c.platform);
    ScopedEnv qpa("QT_QPA_PLATFORM", c.qpa);
    ScopedEnv session("XDG_SESSION_TYPE", c.session);
    // Starting each case from PassThrough means Round can only be seen if
    // configure_wayland_scaling set it. In the table the session type is matched without regard to
    // case, while only the exact lowercase value xcb in the platform variable stops rounding: XCB
    // still rounds.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    OrvelApplicationBevaviours::configure_wayland_scaling();
    EXPECT_EQ(QGuiApplication::highDpiScaleFactorRoundingPolicy() == Qt::HighDpiScaleFactorRoundingPolicy::Round,
              c.rounds);
  }
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(saved);
}

TEST(ApplicationAttributes, Force96DpiTurnsThe96DpiAttributeOff) {
  // Turning the attribute on first shows that force_96_dpi clears it even when it was already set.
  QApplication::setAttribute(Qt::AA_Use96Dpi, true);
  OrvelApplicationBevaviours::force_96_dpi();
  EXPECT_FALSE(QApplication::testAttribute(Qt::AA_Use96Dpi));
}

TEST(ColoredPixmap, TakesTheColourAndKeepsEachPixelsAlpha) {
  // 24 by 24: transparent ground, an opaque black block, a half-transparent
  // edge column.
  QImage source(24, 24, QImage::Format_ARGB32);
  source.fill(Qt::transparent);
  for (int y = 6; y < 18; ++y) {
    for (int x = 6; x < 16; ++x) source.setPixelColor(x, y, QColor(0, 0, 0, 255));
    source.setPixelColor(16, y, QColor(0, 0, 0, 128));
  }
  // The image is saved as a PNG in a fresh temporary folder because create_colored_pixmap takes a
  // file path, not an image.
  const auto path = orvel::test::make_temp_dir("pixmap") / "glyph.png";
  ASSERT_TRUE(source.save(QString::fromStdString(path.string()), "PNG"));

  const QPixmap tinted = create_colored_pixmap(path.string(), std::string("#BAB1D1"));
  ASSERT_EQ(tinted.size(), QSize(24, 24));
  const QImage result = tinted.toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor target("#BAB1D1");
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      const QColor pixel = result.pixelColor(x, y);
      const int alpha = source.pixelColor(x, y).alpha();
      // Alpha must match the source within 1 at every pixel, so transparent stays transparent and
      // the 128 column stays half-transparent.
      ASSERT_NEAR(pixel.alpha(), alpha, 1) << x << "," << y;
      // Fully opaque pixels take exactly the target colour. Partly transparent ones get a
      // tolerance of 3 per channel, allowing for rounding when a half-transparent colour is stored
      // and read back. Fully transparent pixels have no colour to check.
      if (alpha == 255) {
        ASSERT_EQ(pixel.rgb(), target.rgb()) << x << "," << y;
      } else if (alpha > 0) {
        ASSERT_NEAR(pixel.red(), target.red(), 3);
        ASSERT_NEAR(pixel.green(), target.green(), 3);
        ASSERT_NEAR(pixel.blue(), target.blue(), 3);
      }
    }
  }

  // A path that does not exist and a file that is not an image both give a null pixmap, and this
  // second call uses the QString form.
  EXPECT_TRUE(create_colored_pixmap("/nonexistent/icon.png", "#BAB1D1").isNull());
  const auto garbage = path.parent_path() / "not-an-image.png";
  orvel::test::write_file(garbage, "plain text");
  EXPECT_TRUE(create_colored_pixmap(QString::fromStdString(garbage.string()), QString("#FFFFFF")).isNull());
}

TEST(ApplicationFont, ProgramFontOrDefaultFamilyAtTheLabelSize) {
  // The application font and the font path constant are process-wide, so both are saved here and
  // restored at the end.
  const QFont saved = QApplication::font();
  const std::string saved_path = OrvelFont::CUSTOM_FONT;
  const auto dir = orvel::test::make_temp_dir("font");
  orvel::test::write_file(dir / "broken.ttf", "not a font");

  const struct {
    const char* label;
    std::string name;
    std::string font_file;
    std::string family;  // empty: Qt's default family
    bool warns;
  } cases[] = {
      {"program font", "custom", saved_path, "Open Sans", false},
      {"missing file", "custom", (dir / "missing.ttf").string(), "", true},
      {"not a font", "custom", (dir / "broken.ttf").string(), "", true},
      {"named family", "Helvetica", saved_path, "Helvetica", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Resetting to the saved font before each case makes the default-family check compare against
    // the font in force before any case ran.
    QApplication::setFont(saved);
    OrvelFont::CUSTOM_FONT = c.font_file;
    // Warnings go to standard output, so it is captured around set_custom_font. A missing or
    // unreadable font file must keep the default family and print a warning that begins with the
    // prefix and names the file. The other cases must print nothing.
    testing::internal::CaptureStdout();
    OrvelApplication::set_custom_font(c.name);
    const std::string out = testing::internal::GetCapturedStdout();
    const QFont font = QApplication::font();
    // Every case, the failing ones included, ends at the point size LABEL_SIZE_0.
    EXPECT_EQ(font.pointSize(), OrvelFont::LABEL_SIZE_0);
    EXPECT_EQ(font.family().toStdString(), c.family.empty() ? saved.family().toStdString() : c.family);
    if (c.warns) {
      EXPECT_TRUE(out.starts_with("[WARNING]: ")) << out;
      EXPECT_NE(out.find(c.font_file), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
  // The default argument names a family.
  OrvelApplication::set_custom_font();
  EXPECT_EQ(QApplication::font().family(), "Helvetica");

  OrvelFont::CUSTOM_FONT = saved_path;
  QApplication::setFont(saved);
}

// Pixel sizes are the logical sizes times the scaling, so 1440 times 2.0 gives 2880. Millimetres
// are truncated, so 331.7 gives 331. DPI shows two decimals, while the scaling shows 2.0 here and
// 1.25 below.
TEST(DisplayReport, WorkedExample) {
  EXPECT_EQ(OrvelApplication::application_info_text(109.0, 2.0, 331.7, 207.9, 1440, 900),
            "+++++++ DISPLAY INFORMATION +++++++\n"
            "[INFO]: DISPLAY DPI: 109.00\n"
            "[INFO]: DISPLAY Scaling: 2.0\n"
            "----------------------------------------\n"
            "[INFO]: DISPLAY Width (mm): 331\n"
            "[INFO]: DISPLAY Height (mm): 207\n"
            "----------------------------------------\n"
            "[INFO]: DISPLAY Width (px): 2880\n"
            "[INFO]: DISPLAY Height (px): 1800\n"
            "----------------------------------------\n"
            "[INFO]: Font size: 12\n"
            "++++++++++++++++++++++++++++++++++++++++\n");
  // 1366 times 1.25 is 1707.5 and 767 times 1.25 is 958.75, which give 1707 and 958, so the report
  // truncates rather than rounds. 96.123 prints as 96.12.
  const std::string fractional = OrvelApplication::application_info_text(96.123, 1.25, 0, 0, 1366, 767);
  EXPECT_NE(fractional.find("DPI: 96.12\n"), std::string::npos);
  EXPECT_NE(fractional.find("Scaling: 1.25\n"), std::string::npos);
  EXPECT_NE(fractional.find("Width (px): 1707\n"), std::string::npos);
  EXPECT_NE(fractional.find("Height (px): 958\n"), std::string::npos);
}

// Each block's guard restores the platform name when the block ends, so the three platforms are
// checked one after another. On Darwin the icon file is the empty string.
TEST(WindowIcon, IcoOnWindowsPngOnLinuxNoneOnMacos) {
  {
    ScopedPlatformName windows("Windows");
    EXPECT_EQ(OrvelApplication::window_icon_file(), OrvelIcons::VANTREL_ICO);
  }
  {
    ScopedPlatformName linux_name("Linux");
    EXPECT_EQ(OrvelApplication::window_icon_file(), OrvelIcons::VANTREL);
  }
  ScopedPlatformName macos("Darwin");
  EXPECT_EQ(OrvelApplication::window_icon_file(), "");
}

// first_page_for skips the first argument, which is the program path. It matches words exactly and
// with case, so Update, --update and "uninstall now" fall back to the home page. Arguments after
// update do not change the result, and when uninstall and update both appear, the update page is
// chosen.
TEST(MainWindow, FirstPageFromTheCommandLine) {
  const struct {
    QStringList arguments;
    int page;
  } cases[] = {
      {{"installer"}, MainWindow::HOME_PAGE},
      {{"installer", "update"}, MainWindow::UPDATE_PAGE},
      {{"installer", "update", "--parent-pid", "4242"}, MainWindow::UPDATE_PAGE},
      {{"installer", "uninstall"}, MainWindow::UNINSTALL_PAGE},
      {{"installer", "uninstall", "update"}, MainWindow::UPDATE_PAGE},
      {{"installer", "Update"}, MainWindow::HOME_PAGE},
      {{"installer", "--update"}, MainWindow::HOME_PAGE},
      {{"installer", "uninstall now"}, MainWindow::HOME_PAGE},
      // The program path itself is not an argument.
      {{"update"}, MainWindow::HOME_PAGE},
      {{}, MainWindow::HOME_PAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    EXPECT_EQ(MainWindow::first_page_for(c.arguments), c.page);
  }
}

// Constructing the window must not show it, must keep the application pointer and no parent, and
// must fix the size by setting the same minimum and maximum. The first page follows the test
// process's own command line.
TEST(MainWindow, ParentlessFixedTitledAndNotShown) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  MainWindow window(app);
  EXPECT_EQ(window.app, app);
  EXPECT_EQ(window.parent(), nullptr);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), "Corvantis Vantrel - Application Manager");
  EXPECT_EQ(window.minimumSize(), QSize(1200, 685));
  EXPECT_EQ(window.maximumSize(), QSize(1200, 685));
  EXPECT_EQ(window.page_manager_container->layout()->currentIndex(),
            MainWindow::first_page_for(QCoreApplication::arguments()));
}

// With an unsupported platform name, orvel_main must return non-zero and write exactly one
// newline-terminated line naming the platform to standard error. It must also create no top-level
// window, which the widget count taken before the call checks.
TEST(StartUp, UnsupportedPlatformStopsWithOneLineOnStandardError) {
  const auto windows_before = QApplication::topLevelWidgets().size();
  ScopedPlatformName other("SunOS");
  char program[] = "installer";
  char* argv[] = {program, nullptr};
  int argc = 1;
  testing::internal::CaptureStderr();
  const int status = orvel_main(argc, argv);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(status, 0);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  EXPECT_NE(err.find("SunOS"), std::string::npos) << err;
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windows_before);
}

}  // namespace
