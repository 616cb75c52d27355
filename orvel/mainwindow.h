#pragma once
// The program's only window: fixed size, titled with the product name, and
// the first page chosen from the command line.

#include <QApplication>
#include <QMainWindow>
#include <QStringList>

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Page indices of the window's page stack.
  static constexpr int HOME_PAGE = 0;
  static constexpr int INSTALL_PAGE = 1;
  static constexpr int UPDATE_PAGE = 2;
  static constexpr int UNINSTALL_PAGE = 3;
  static constexpr int NOTICES_PAGE = 4;

  static constexpr int WINDOW_WIDTH = 1200;
  static constexpr int WINDOW_HEIGHT = 685;

  // Builds the window (not shown) for `app`, which it keeps without owning.
  explicit MainWindow(QApplication* app);

  // The application object given to the constructor.
  QApplication* app;

  // The page chosen when the window was built.
  int first_page() const { return first_page_; }

  // The page that a command line (program path first) opens on: "update"
  // among the arguments gives the update page, else "uninstall" the
  // uninstall page, else the home page. Only exact whole arguments count.
  static int first_page_for(const QStringList& arguments);

 private:
  void initialize();

  int first_page_ = HOME_PAGE;
};
