#pragma once
// OrvelLinker: the one go-between for the engines and the pages.
//
// The engines and their workers never hold a page or a widget; they hold the
// linker. Each operation walks from the main window to the page that shows
// the running operation, anew on every call, and calls one member there. The
// pages reach the engines through the three look-ups. The linker has no state
// but the window, and tests nothing: a failure of the member it calls goes to
// its caller unchanged.
//
// Every operation runs on the GUI thread. Worker signals reach it through
// queued connections whose context object lives on the GUI thread.

#include <QString>

class MainWindow;
class TitleBar;
class SideBar;
class Installer;
class Updater;
class Uninstaller;

class OrvelLinker {
 public:
  explicit OrvelLinker(MainWindow* mainwindow);

  // The window given to the constructor; it owns the linker and outlives it.
  MainWindow* mainwindow;

  // --- look-ups ------------------------------------------------------------
  TitleBar* titlebar() const;
  SideBar* sidebar() const;
  Installer* installer() const;
  Updater* updater() const;
  Uninstaller* uninstaller() const;

  // --- the main window -----------------------------------------------------
  void set_window_occupied_cursor() const;
  void set_window_arrow_cursor() const;
  void show_install_page() const;
  void enable_home_page() const;
  void disable_home_page() const;

  // --- the install page ----------------------------------------------------
  void set_install_status_message(const QString& message) const;
  void set_install_statistics_status(const QString& stats) const;
  void update_install_task_progressbar() const;
  void update_install_total_progressbar() const;
  void clear_install_task_progressbar() const;
  void clear_install_total_progressbar() const;
  void increase_install_total_step_counter() const;
  void show_install_page_spinner() const;
  void hide_install_page_spinner() const;
  void show_install_finish_page() const;
  void show_install_error_page(const QString& error_message) const;

  // --- the update page -----------------------------------------------------
  void set_update_status_message(const QString& message) const;
  void set_update_statistics_status(const QString& stats) const;
  void update_update_progressbar() const;
  void clear_update_progressbar() const;
  void show_update_page_spinner() const;
  void hide_update_page_spinner() const;
  void show_update_finish_page(const QString& success_message) const;
  void show_update_error_page(const QString& error_message) const;

  // --- the uninstall page --------------------------------------------------
  void set_uninstall_status_message(const QString& message) const;
  void show_finish_button_on_uninstall_page() const;
};
