/*
 * Builds the four install pages, stacks them and switches between them by position. The show_
 * methods pass fixed indices, so they stay right only while the addWidget calls below keep the
 * order licence, install, finish, error. Every page gets the same window and linker, and the stack
 * opens on the licence page.
 */
#include "orvel/pageInstall/page_manager.h"

#include "orvel/pageInstall/error_page.h"
#include "orvel/pageInstall/finish_page.h"
#include "orvel/pageInstall/install_page.h"
#include "orvel/pageInstall/license_page.h"

namespace orvel::page_install {

InstallPageManager::InstallPageManager(MainWindow* mainwindow, OrvelLinker* linker)
    : mainwindow(mainwindow), linker(linker) {
  license_page = new LicensePage(mainwindow, linker);
  install_page = new InstallPage(mainwindow, linker);
  finish_page = new FinishPage(mainwindow, linker);
  error_page = new ErrorPage(mainwindow, linker);
  license_page->setObjectName("license_page");
  install_page->setObjectName("install_page");
  finish_page->setObjectName("finish_page");
  error_page->setObjectName("error_page");
  layout()->addWidget(license_page);
  layout()->addWidget(install_page);
  layout()->addWidget(finish_page);
  layout()->addWidget(error_page);
  // Showing the licence page here triggers its show event, which fetches the agreement.
  show_license_page();
}

void InstallPageManager::show_license_page() { show_widget(0); }
void InstallPageManager::show_install_page() { show_widget(1); }
void InstallPageManager::show_finish_page() { show_widget(2); }

void InstallPageManager::show_error_page(const QString& error_message) {
  show_widget(3);
  error_page->set_error_text(error_message);
}

}  // namespace orvel::page_install
