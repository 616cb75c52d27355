#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle("Corvantis Vantrel - Application Manager");
  window.setFixedSize(1200, 685);
  window.show();
  return app.exec();
}
