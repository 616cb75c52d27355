#pragma once
// Placeholder: the uninstall wizard, one page.

#include "orvel/uiElementsBase/containers.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_uninstall {

class UninstallPage;

class UninstallPageManager : public orvel::ui::SContainer {
  Q_OBJECT
 public:
  UninstallPageManager(MainWindow* mainwindow, OrvelLinker* linker);

  void show_uninstall_page();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  UninstallPage* uninstall_page;
};

}  // namespace orvel::page_uninstall
