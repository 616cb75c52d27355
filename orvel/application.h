#pragma once
// Program start-up: the platform default, the application object (screen
// metrics, window icon, application font, main window) and the event loop.

#include <QApplication>
#include <chrono>
#include <memory>
#include <string>

#include "orvel/mainwindow.h"

class OrvelApplication : public QApplication {
  Q_OBJECT

 public:
  // `argc`/`argv` are the process's command line, program path first; they
  // must outlive the object.
  OrvelApplication(int& argc, char** argv);
  ~OrvelApplication() override;

  // The primary screen when the object was built.
  double SCREEN_DPI = 0.0;
  double SCREEN_SCALING = 1.0;
  double SCREEN_WIDTH_MM = 0.0;
  double SCREEN_HEIGHT_MM = 0.0;
  int SCREEN_WIDTH = 0;
  int SCREEN_HEIGHT = 0;

  // The program's only window, owned here.
  std::unique_ptr<MainWindow> main_window;

  // Sets the application's default font at point size OrvelFont::LABEL_SIZE_0:
  // for "custom" the first family of the program's own font file (Qt's
  // default family, with a warning line, when the file gives none); for any
  // other name that family.
  static void set_custom_font(const std::string& font_name = "Helvetica");

  // Prints the display report on standard output.
  void application_info() const;
  static std::string application_info_text(double dpi, double scaling, double width_mm, double height_mm, int width,
                                           int height);

  // The window icon file of the platform in force: the ".ico" file on
  // Windows, the PNG image on Linux, none ("") elsewhere.
  static std::string window_icon_file();

  // How long the end of the program waits for an operation that is still
  // running when the event loop returns (the window was closed, or a page's
  // Cancel ended the loop).
  static constexpr std::chrono::milliseconds OPERATION_STOP_LIMIT{3000};

  // Shows the main window and runs the event loop; returns its result. An
  // operation still running afterwards is asked to stop and waited for up to
  // OPERATION_STOP_LIMIT; when it does not stop in time, the process ends here
  // with the loop's result, without destroying what that operation uses.
  int run();
};

// Raises the cancel flag of the install, update and uninstall engines of
// `window`, then waits for their running threads, all within `limit`, and
// releases the threads that have ended. True when no operation runs any more.
bool stop_running_operations(MainWindow& window, std::chrono::milliseconds limit);

// Linux only: QT_QPA_PLATFORM becomes "wayland;xcb" when it is absent (a
// present variable, even an empty one, is kept).
void apply_platform_default();

// Sets the Wayland scaling policy, builds the application object and runs it;
// returns the event loop's result, the process's exit status.
int run(int& argc, char** argv);

// The program entry: platform default, constants, then `run`.
// `release_origin` is the release server's scheme and host that the
// executable was built for (nullptr: the library's own build setting). A
// failure before the event loop ends start-up with one line on standard error
// and exit status 1.
int orvel_main(int& argc, char** argv, const char* release_origin = nullptr);
