#pragma once
// The third-party notices page: the main notices file and then every other
// file of the licences folder, each under its own heading, as one read-only
// plain text in a fixed-width font; read on the first show and kept.

#include <QFont>
#include <QPlainTextEdit>
#include <QString>
#include <string>

#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/labels.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_home {

class NoticesPage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  NoticesPage(MainWindow* mainwindow, OrvelLinker* linker);

  MainWindow* mainwindow;
  OrvelLinker* linker;
  orvel::ui::OrvelLabel* title_label;
  orvel::ui::VRoundedRectContainer* text_box;
  QPlainTextEdit* text_viewer;
  orvel::ui::ActionButton* back_button;

 protected:
  // The first show fills the viewer; later shows change nothing.
  void showEvent(QShowEvent* event) override;

 private:
  // The system's fixed-pitch font (Consolas first on Windows), 12 pixels.
  static QFont text_font();
  // The file's text (UTF-8, byte-order mark dropped, invalid bytes replaced,
  // line ends made "\n") without line feeds at either end; when it cannot be
  // read, one error line and "This notice could not be loaded: " + path.
  static QString read(const std::string& path);
  // The main notices file, then every other regular file of the licences
  // folder in case-insensitive name order, each under its underlined name.
  QString notices_text() const;

  bool loaded = false;
};

}  // namespace orvel::page_home
