#include "orvel/application.h"

#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QScreen>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>

#include "orvel/config/config.h"
#include "orvel/engine/installer.h"
#include "orvel/engine/uninstaller.h"
#include "orvel/engine/updater.h"
#include "orvel/linker.h"
#include "orvel/platform/platform.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace {

// Shortest decimal form that reads back as the same value, always with a
// decimal point (2.0, 1.25).
std::string shortest_decimal(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".ein") == std::string::npos) text += ".0";
  return text;
}

std::string two_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

}  // namespace

OrvelApplication::OrvelApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Each metric is read from the screen that is primary at that moment.
  if (QScreen* screen = primaryScreen()) SCREEN_DPI = screen->physicalDotsPerInch();
  if (QScreen* screen = primaryScreen()) SCREEN_SCALING = screen->devicePixelRatio();
  if (QScreen* screen = primaryScreen()) SCREEN_WIDTH_MM = screen->physicalSize().width();
  if (QScreen* screen = primaryScreen()) SCREEN_HEIGHT_MM = screen->physicalSize().height();
  if (QScreen* screen = primaryScreen()) SCREEN_WIDTH = screen->size().width();
  if (QScreen* screen = primaryScreen()) SCREEN_HEIGHT = screen->size().height();

  // Icon and font are in force before any window is built. Windows takes the
  // icon file with all its sizes, Linux the image.
  const std::string platform = orvel::platform::platform_name();
  if (const QString icon = QString::fromStdString(window_icon_file()); platform == "Windows") {
    setWindowIcon(QIcon(icon));
  } else if (platform == "Linux") {
    setWindowIcon(QIcon(QPixmap(icon)));
  }
  set_custom_font("custom");

  main_window = std::make_unique<MainWindow>(this);
}

OrvelApplication::~OrvelApplication() = default;

std::string OrvelApplication::window_icon_file() {
  const std::string platform = orvel::platform::platform_name();
  if (platform == "Windows") return OrvelIcons::VANTREL_ICO;
  if (platform == "Linux") return OrvelIcons::VANTREL;
  return {};
}

void OrvelApplication::set_custom_font(const std::string& font_name) {
  if (font_name != "custom") {
    setFont(QFont(QString::fromStdString(font_name), OrvelFont::LABEL_SIZE_0));
    return;
  }
  const int font_id = QFontDatabase::addApplicationFont(QString::fromStdString(OrvelFont::CUSTOM_FONT));
  const QStringList font_families = QFontDatabase::applicationFontFamilies(font_id);
  if (font_id < 0 || font_families.isEmpty()) {
    orvel::log::warning("The application font could not be loaded, using the default font", OrvelFont::CUSTOM_FONT);
    QFont fallback;
    fallback.setPointSize(OrvelFont::LABEL_SIZE_0);
    setFont(fallback);
    return;
  }
  setFont(QFont(font_families.first(), OrvelFont::LABEL_SIZE_0));
}

std::string OrvelApplication::application_info_text(double dpi, double scaling, double width_mm, double height_mm,
                                                     int width, int height) {
  const std::string hyphens(40, '-');
  std::ostringstream out;
  out << "+++++++ DISPLAY INFORMATION +++++++\n"
      << "[INFO]: DISPLAY DPI: " << two_decimals(dpi) << "\n"
      << "[INFO]: DISPLAY Scaling: " << shortest_decimal(scaling) << "\n"
      << hyphens << "\n"
      << "[INFO]: DISPLAY Width (mm): " << whole(width_mm) << "\n"
      << "[INFO]: DISPLAY Height (mm): " << whole(height_mm) << "\n"
      << hyphens << "\n"
      << "[INFO]: DISPLAY Width (px): " << whole(width * scaling) << "\n"
      << "[INFO]: DISPLAY Height (px): " << whole(height * scaling) << "\n"
      << hyphens << "\n"
      << "[INFO]: Font size: " << OrvelFont::LABEL_SIZE_0 << "\n"
      << std::string(40, '+') << "\n";
  return out.str();
}

void OrvelApplication::application_info() const {
  std::cout << application_info_text(SCREEN_DPI, SCREEN_SCALING, SCREEN_WIDTH_MM, SCREEN_HEIGHT_MM, SCREEN_WIDTH,
                                     SCREEN_HEIGHT)
            << std::flush;
}

int OrvelApplication::run() {
  main_window->show();
  const int result = exec();
  main_window->hide();
  const bool stopped = stop_running_operations(*main_window, OPERATION_STOP_LIMIT);
  std::cout << std::flush;
  if (!stopped) {
    // The thread is inside a step that does not look at the cancel flag (a
    // child process, the registry, a removal). Leave it and everything it
    // uses in place and end the process.
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}

bool stop_running_operations(MainWindow& window, std::chrono::milliseconds limit) {
  OrvelLinker& linker = *window.linker;
  OrvelBaseManager* const engines[] = {linker.installer(), linker.updater(), linker.uninstaller()};
  // Every flag goes up before the first wait, so the operations stop side by side.
  for (OrvelBaseManager* engine : engines) engine->terminate_thread();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool stopped = true;
  for (OrvelBaseManager* engine : engines) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    stopped = engine->stop_operation_thread(std::max(left, std::chrono::milliseconds(0))) && stopped;
  }
  // The released threads were handed to deferred deletion, which no event
  // loop will run any more.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return stopped;
}

void apply_platform_default() {
  if (orvel::platform::platform_name() == "Linux" && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "wayland;xcb");
  }
}

int run(int& argc, char** argv) {
  // Qt accepts the rounding policy only before the application object exists.
  OrvelApplicationBevaviours::configure_wayland_scaling();
  OrvelApplication app(argc, argv);
  return app.run();
}

int orvel_main(int& argc, char** argv, const char* release_origin) {
  try {
    apply_platform_default();
    initialize_constants();
    if (release_origin) OrvelServer::set_origin(release_origin);
    return run(argc, argv);
  } catch (const std::exception& failure) {
    std::cerr << "[ERROR]: The program could not start: " << failure.what() << std::endl;
  } catch (...) {
    std::cerr << "[ERROR]: The program could not start: unknown failure" << std::endl;
  }
  return 1;
}
