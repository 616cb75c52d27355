/*
 * Each member walks from the main window through a page container to the page or widget that shows
 * an operation, anew on every call, and forwards one call there; nothing is cached. The
 * progress-bar members take no number from their caller: they read the percentage from the engine
 * itself through get_progress and convert it to int. The look-ups give the pages their engines by
 * the same walk.
 */
#include "orvel/linker.h"

#include "orvel/engine/installer.h"
#include "orvel/engine/uninstaller.h"
#include "orvel/engine/updater.h"
#include "orvel/mainwindow.h"
#include "orvel/pageInstall/install_page.h"
#include "orvel/pageInstall/page_manager.h"
#include "orvel/pageUninstall/page_manager.h"
#include "orvel/pageUninstall/uninstall_page.h"
#include "orvel/pageUpdate/page_manager.h"
#include "orvel/pageUpdate/update_page.h"
#include "orvel/uiElementsBase/progressbar.h"

OrvelLinker::OrvelLinker(MainWindow* mainwindow) : mainwindow(mainwindow) {}

TitleBar* OrvelLinker::titlebar() const { return mainwindow->titlebar; }
SideBar* OrvelLinker::sidebar() const { return mainwindow->sidebar; }
// Usable only once the window has assigned its page containers, which happens after each page
// container's constructor has returned.
Installer* OrvelLinker::installer() const { return mainwindow->install_page_container->install_page->installer; }
Updater* OrvelLinker::updater() const { return mainwindow->update_page_container->update_page->updater; }
Uninstaller* OrvelLinker::uninstaller() const {
  return mainwindow->uninstall_page_container->uninstall_page->uninstaller;
}

void OrvelLinker::set_window_occupied_cursor() const { mainwindow->setCursor(Qt::BusyCursor); }
void OrvelLinker::set_window_arrow_cursor() const { mainwindow->setCursor(Qt::ArrowCursor); }
void OrvelLinker::show_install_page() const { mainwindow->show_install_page(); }
void OrvelLinker::enable_home_page() const { mainwindow->home_container->setEnabled(true); }
void OrvelLinker::disable_home_page() const { mainwindow->home_container->setEnabled(false); }

void OrvelLinker::set_install_status_message(const QString& message) const {
  mainwindow->install_page_container->install_page->update_task_status(message);
}
void OrvelLinker::set_install_statistics_status(const QString& stats) const {
  mainwindow->install_page_container->install_page->update_statistics_status(stats);
}
// The task bar and the total bar both take the same installer progress value; which bar moves
// depends only on the member called.
void OrvelLinker::update_install_task_progressbar() const {
  auto* page = mainwindow->install_page_container->install_page;
  page->update_task_progressbar(static_cast<int>(installer()->get_progress()));
}
void OrvelLinker::update_install_total_progressbar() const {
  auto* page = mainwindow->install_page_container->install_page;
  page->update_total_progressbar(static_cast<int>(installer()->get_progress()));
}
void OrvelLinker::clear_install_task_progressbar() const {
  mainwindow->install_page_container->install_page->clear_task_progressbar();
}
void OrvelLinker::clear_install_total_progressbar() const {
  mainwindow->install_page_container->install_page->clear_total_progressbar();
}
void OrvelLinker::increase_install_total_step_counter() const {
  mainwindow->install_page_container->install_page->increase_total_step_counter();
}
void OrvelLinker::show_install_page_spinner() const { mainwindow->install_page_container->install_page->show_spinner(); }
void OrvelLinker::hide_install_page_spinner() const { mainwindow->install_page_container->install_page->hide_spinner(); }
void OrvelLinker::show_install_finish_page() const { mainwindow->install_page_container->show_finish_page(); }
void OrvelLinker::show_install_error_page(const QString& error_message) const {
  mainwindow->install_page_container->show_error_page(error_message);
}

void OrvelLinker::set_update_status_message(const QString& message) const {
  mainwindow->update_page_container->update_page->set_update_status(message);
}
void OrvelLinker::set_update_statistics_status(const QString& stats) const {
  mainwindow->update_page_container->update_page->set_statistics_status(stats);
}
// The update page has a single bar, fed from the updater's own progress rather than from the
// worker's signal.
void OrvelLinker::update_update_progressbar() const {
  auto* bar = mainwindow->update_page_container->update_page->progressbar;
  bar->update_bar(static_cast<int>(updater()->get_progress()));
}
void OrvelLinker::clear_update_progressbar() const {
  mainwindow->update_page_container->update_page->progressbar->clear_bar();
}
void OrvelLinker::show_update_page_spinner() const { mainwindow->update_page_container->update_page->show_spinner(); }
void OrvelLinker::hide_update_page_spinner() const { mainwindow->update_page_container->update_page->hide_spinner(); }
// Unlike the install finish page, the update finish page shows the message the worker's success
// signal carried.
void OrvelLinker::show_update_finish_page(const QString& success_message) const {
  mainwindow->update_page_container->show_finish_page(success_message);
}
void OrvelLinker::show_update_error_page(const QString& error_message) const {
  mainwindow->update_page_container->show_error_page(error_message);
}

// The uninstall page is reached only through a status line and a finish button; it has no bar
// members, since the uninstall worker reports no progress.
void OrvelLinker::set_uninstall_status_message(const QString& message) const {
  mainwindow->uninstall_page_container->uninstall_page->set_status(message);
}
void OrvelLinker::show_finish_button_on_uninstall_page() const {
  mainwindow->uninstall_page_container->uninstall_page->show_finish_button();
}
