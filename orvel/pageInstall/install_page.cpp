#include "orvel/pageInstall/install_page.h"

#include "orvel/engine/installer.h"

namespace orvel::page_install {

InstallPage::InstallPage(MainWindow* mainwindow, OrvelLinker* linker)
    : mainwindow(mainwindow), linker(linker), installer(new Installer(linker)) {}

InstallPage::~InstallPage() { delete installer; }

void InstallPage::update_task_progressbar(int) {}
void InstallPage::update_total_progressbar(int, int) {}
void InstallPage::update_task_status(const QString&) {}
void InstallPage::update_statistics_status(const QString&) {}
void InstallPage::clear_task_progressbar() {}
void InstallPage::clear_total_progressbar() {}
void InstallPage::increase_total_step_counter() {}
void InstallPage::show_spinner() {}
void InstallPage::hide_spinner() {}

}  // namespace orvel::page_install
