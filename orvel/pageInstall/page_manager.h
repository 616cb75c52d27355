#pragma once
// Placeholder: the install wizard (licence, install, finish and error pages).

#include <QString>

#include "orvel/uiElementsBase/containers.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_install {

class InstallPage;

class InstallPageManager : public orvel::ui::SContainer {
  Q_OBJECT
 public:
  InstallPageManager(MainWindow* mainwindow, OrvelLinker* linker);

  void show_finish_page();
  void show_error_page(const QString& error_message);

  MainWindow* mainwindow;
  OrvelLinker* linker;
  InstallPage* install_page;
};

}  // namespace orvel::page_install
