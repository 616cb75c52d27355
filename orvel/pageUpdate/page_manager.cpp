#include "orvel/pageUpdate/page_manager.h"

#include "orvel/pageUpdate/update_page.h"

namespace orvel::page_update {

UpdatePageManager::UpdatePageManager(MainWindow* mainwindow, OrvelLinker* linker)
    : mainwindow(mainwindow), linker(linker) {
  update_page = new UpdatePage(mainwindow, linker);
  layout()->addWidget(update_page);
}

void UpdatePageManager::show_update_page() { show_widget(0); }
void UpdatePageManager::show_finish_page(const QString&) {}
void UpdatePageManager::show_error_page(const QString&) {}

}  // namespace orvel::page_update
