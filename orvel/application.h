#pragma once
// Program start-up: the platform default, the application object (screen
// metrics, window icon, application font, main window) and the event loop.

#include <QApplication>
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

  // Shows the main window and runs the event loop; returns its result.
  int run();
};

// Linux only: QT_QPA_PLATFORM becomes "wayland;xcb" when it is absent (a
// present variable, even an empty one, is kept).
void apply_platform_default();

// Sets the Wayland scaling policy, builds the application object and runs it;
// returns the event loop's result, the process's exit status.
int run(int& argc, char** argv);

// The program entry: platform default, constants, then `run`. A failure
// before the event loop ends start-up with one line on standard error and
// exit status 1.
int orvel_main(int& argc, char** argv);
