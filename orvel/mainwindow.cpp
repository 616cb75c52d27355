#include "orvel/mainwindow.h"

#include "orvel/config/config.h"

MainWindow::MainWindow(QApplication* app) : QMainWindow(nullptr), app(app) {
  setWindowTitle(QString::fromUtf8(OrvelText::APP_NAME) + " - Application Manager");
  setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
  initialize();
}

int MainWindow::first_page_for(const QStringList& arguments) {
  const QStringList words = arguments.mid(1);
  if (words.contains(QStringLiteral("update"))) return UPDATE_PAGE;
  if (words.contains(QStringLiteral("uninstall"))) return UNINSTALL_PAGE;
  return HOME_PAGE;
}

void MainWindow::initialize() { first_page_ = first_page_for(QCoreApplication::arguments()); }
