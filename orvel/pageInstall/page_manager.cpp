#include "orvel/pageInstall/page_manager.h"

#include "orvel/pageInstall/install_page.h"

namespace orvel::page_install {

InstallPageManager::InstallPageManager(MainWindow* mainwindow, OrvelLinker* linker)
    : mainwindow(mainwindow), linker(linker) {
  install_page = new InstallPage(mainwindow, linker);
  layout()->addWidget(install_page);
}

void InstallPageManager::show_finish_page() {}
void InstallPageManager::show_error_page(const QString&) {}

}  // namespace orvel::page_install
