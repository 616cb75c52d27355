#pragma once
// The uninstall wizard: a page stack holding the one uninstall page.

#include "orvel/uiElementsBase/containers.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_uninstall {

class UninstallPage;

class UninstallPageManager : public orvel::ui::SContainer {
  Q_OBJECT
 public:
  // Builds the page (which builds its engine) and shows it.
  UninstallPageManager(MainWindow* mainwindow, OrvelLinker* linker);

  // Shows the uninstall page, the stack's only page (index 0).
  void show_uninstall_page();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  UninstallPage* uninstall_page;
};

}  // namespace orvel::page_uninstall
