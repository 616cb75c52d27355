#include "orvel/pageUpdate/update_page.h"

#include "orvel/engine/updater.h"

namespace orvel::page_update {

UpdatePage::UpdatePage(MainWindow* mainwindow, OrvelLinker* linker)
    : mainwindow(mainwindow), linker(linker), updater(new Updater(linker)) {
  progressbar = new orvel::ui::OrvelHProgressBar();
  layout()->addWidget(progressbar);
}

UpdatePage::~UpdatePage() { delete updater; }

void UpdatePage::set_update_status(const QString&) {}
void UpdatePage::set_statistics_status(const QString&) {}
void UpdatePage::show_spinner() {}
void UpdatePage::hide_spinner() {}

}  // namespace orvel::page_update
