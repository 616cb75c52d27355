/*
 * Builds the three update pages and stacks them so their positions match the UPDATE_PAGE,
 * FINISH_PAGE and ERROR_PAGE constants, then opens on the update page.
 */
#include "orvel/pageUpdate/page_manager.h"

#include "orvel/pageUpdate/error_page.h"
#include "orvel/pageUpdate/finish_page.h"
#include "orvel/pageUpdate/update_page.h"

namespace orvel::page_update {

UpdatePageManager::UpdatePageManager(MainWindow* mainwindow, OrvelLinker* linker)
    : mainwindow(mainwindow), linker(linker) {
  update_page = new UpdatePage(mainwindow, linker);
  finish_page = new FinishPage(mainwindow, linker);
  error_page = new ErrorPage(mainwindow, linker);
  layout()->addWidget(update_page);
  layout()->addWidget(finish_page);
  layout()->addWidget(error_page);
  // The update page's show event schedules its launch check, so showing it here is what leads to
  // the parent wait and then the update.
  show_update_page();
}

void UpdatePageManager::show_update_page() { show_widget(UPDATE_PAGE); }

void UpdatePageManager::show_finish_page(const QString& success_message) {
  show_widget(FINISH_PAGE);
  finish_page->set_success_text(success_message);
}

void UpdatePageManager::show_error_page(const QString& error_message) {
  error_page->set_error_text(error_message);
  show_widget(ERROR_PAGE);
}

}  // namespace orvel::page_update
