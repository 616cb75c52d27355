#include "orvel/pageUninstall/uninstall_page.h"

#include "orvel/engine/uninstaller.h"

namespace orvel::page_uninstall {

UninstallPage::UninstallPage(MainWindow* mainwindow, OrvelLinker* linker)
    : mainwindow(mainwindow), linker(linker), uninstaller(new Uninstaller(linker)) {}

UninstallPage::~UninstallPage() { delete uninstaller; }

void UninstallPage::set_status(const QString&) {}
void UninstallPage::show_finish_button() {}

}  // namespace orvel::page_uninstall
