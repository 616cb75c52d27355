/*
 * Builds the single uninstall page with the window and linker it was given, and makes it the
 * stack's visible page.
 */
#include "orvel/pageUninstall/page_manager.h"

#include "orvel/pageUninstall/uninstall_page.h"

namespace orvel::page_uninstall {

UninstallPageManager::UninstallPageManager(MainWindow* mainwindow_, OrvelLinker* linker_)
    : mainwindow(mainwindow_), linker(linker_) {
  uninstall_page = new UninstallPage(mainwindow, linker);
  layout()->addWidget(uninstall_page);
  show_uninstall_page();
}

void UninstallPageManager::show_uninstall_page() { show_widget(0); }

}  // namespace orvel::page_uninstall
