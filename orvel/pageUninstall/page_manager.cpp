#include "orvel/pageUninstall/page_manager.h"

#include "orvel/pageUninstall/uninstall_page.h"

namespace orvel::page_uninstall {

UninstallPageManager::UninstallPageManager(MainWindow* mainwindow, OrvelLinker* linker)
    : mainwindow(mainwindow), linker(linker) {
  uninstall_page = new UninstallPage(mainwindow, linker);
  layout()->addWidget(uninstall_page);
}

void UninstallPageManager::show_uninstall_page() { show_widget(0); }

}  // namespace orvel::page_uninstall
