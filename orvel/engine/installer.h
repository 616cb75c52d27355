#pragma once
// Installer: the engine of a fresh install of the application, its AI models
// and the manager program itself ("binaries"), on its own worker thread.
//
// The install page builds one Installer with the linker, may set the install
// base (`set_app_install_dir`) and starts the install once with
// `start_install_worker`. On the worker thread `install_application` runs the
// flow of the platform, then removes the earlier product Kolvane when found;
// its OperationResult becomes the worker's finishing signal, which reaches
// `exit_install_worker` or `exit_unsuccessful_install_worker` on the GUI
// thread, and through the linker the finish or the error page. The finish
// page's Launch calls `launch_application`.

#include <QObject>
#include <QString>
#include <optional>
#include <string>
#include <utility>

#include "orvel/engine/application_directories.h"
#include "orvel/engine/manager.h"
#include "orvel/engine/worker_thread.h"

class Installer;

// The install worker: created on the GUI thread and never moved; its signals,
// emitted on the install thread, reach the linker and the engine's exit
// operations queued on the GUI thread, in emission order. A null linker (an
// engine without pages) leaves the linker's receivers unconnected.
class OrvelInstallWorker : public OrvelWorker, public OrvelProgressReporter, public OrvelFlowReporter {
  Q_OBJECT

 public:
  explicit OrvelInstallWorker(Installer* installer);

  Installer* installer;

  // The whole install: `install_application`, then exactly one finishing
  // signal ("[INFO]: Corvantis Vantrel installed successfully." and
  // `finished_signal`, or "[ERROR]: Error installing Corvantis Vantrel." and
  // `finished_error_signal` with the result's message).
  void run() override;
  void report_unexpected_failure(const QString& message) override;

  void emit_update_task_signal() override { emit update_task_signal(); }
  void emit_update_total_signal() override { emit update_total_signal(); }
  void emit_increase_total_step_counter_signal() override { emit increase_total_step_counter_signal(); }
  void emit_statistics_signal(const QString& statistics) override { emit statistics_signal(statistics); }
  void emit_status_signal(const QString& status) override { emit status_signal(status); }
  void emit_clear_bar_signal() override { emit clear_bar_signal(); }
  void emit_show_spinner_signal() override { emit show_spinner_signal(); }
  void emit_hide_spinner_signal() override { emit hide_spinner_signal(); }

 signals:
  void update_task_signal();
  void update_total_signal();
  void increase_total_step_counter_signal();
  void finished_signal();
  void status_signal(const QString& status);
  void statistics_signal(const QString& statistics);
  void clear_bar_signal();
  void finished_error_signal(const QString& error_message);
  void show_spinner_signal();
  void hide_spinner_signal();
};

// The install thread: runs the worker's `run`, no event loop of its own.
class OrvelInstallThread : public OrvelWorkerThread {
  Q_OBJECT

 public:
  explicit OrvelInstallThread(Installer* installer);
};

class Installer : public OrvelBaseManager {
 public:
  explicit Installer(OrvelLinker* linker);

  // Fetches this platform's manifest section and takes the last entry of
  // APPLICATION, MODEL and BINARIES as the latest versions. False (with an
  // error line) when the section or a list is missing or empty. Worker thread.
  bool initialize();

  // The path table for the chosen install base (or the default one) and the
  // latest versions, built anew on every call. Throws "Unsupported operating
  // system." or "Latest ... version is not set.".
  ApplicationDirectories application_directories() const;

  // The install base the user picked; an empty text means the default.
  void set_app_install_dir(const std::string& path);

  // Writes configuration.json (application_version, model_version,
  // binaries_version, install_directory) atomically. False (with an error
  // line) on failure; reading the path table may throw. Worker thread.
  bool export_application_config_to_file();

  // Windows registrations (worker thread); each prints its own lines.
  bool create_windows_desktop_shortcut();
  bool create_windows_start_menu_shortcut();
  // The Linux desktop entry, icon and desktop caches.
  bool create_linux_desktop_entry();
  // Today's local date, "%Y%m%d".
  static std::string get_install_date();
  bool create_windows_registry_entries();
  // True without acting off Windows.
  bool set_user_permissions();

  // The install on the worker thread: the platform's flow, then the removal
  // of Kolvane after a success. "Unsupported operating system." elsewhere.
  OperationResult install_application();

  // Starts the installed application on its own (GUI thread). A launch that
  // cannot start prints one "[ERROR]: " line; nothing is thrown.
  void launch_application();

  // GUI thread: empties both bars and starts a new install thread; refused
  // (with a warning line) while an install still runs.
  void start_install_worker();
  // GUI thread, the receivers of the worker's finishing signals: release the
  // finished thread, then show the finish page or the error page.
  void exit_install_worker();
  void exit_unsuccessful_install_worker(const QString& error_message);

  std::optional<std::string> latest_application_version;
  std::optional<std::string> latest_model_version;
  std::optional<std::string> latest_binaries_version;

 private:
  OperationResult install_application_windows();
  std::pair<bool, std::string> run_macos_elevated_install();
  OperationResult install_application_macos();
  OperationResult install_application_linux();

  // The shared opening of the three flows: spinner, `initialize`; an empty
  // optional when it succeeded, else the failed result.
  std::optional<OperationResult> open_flow();
  std::optional<OperationResult> install_models(const ApplicationDirectories& paths);

  std::optional<std::string> app_install_dir;
};
