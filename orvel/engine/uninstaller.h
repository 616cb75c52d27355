#pragma once
// Uninstaller: removes the installed application recorded in
// configuration.json, on a worker thread of its own.
//
// The uninstall page owns one engine; its Uninstall button calls
// `start_uninstall_worker`. The thread's worker runs `uninstall_application`,
// which picks the flow of the platform in force. The flows report only
// through the worker's `status_signal` (one text each, the last one tells the
// outcome); every run ends with exactly one `finished_signal`, on which
// `exit_uninstall_worker` releases the thread and shows the page's Finish
// button. The per-user data folder with configuration.json is never removed.
//
// Every removal is bounded to the product's own names: a folder goes only
// when its last path component is the name expected for it, recursive
// deletion never follows a link or junction, single files are removed
// without recursion, and an install base that is not an absolute path stops
// the run before anything is looked at.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "orvel/engine/application_directories.h"
#include "orvel/engine/manager.h"
#include "orvel/engine/worker_thread.h"

class Uninstaller;

class OrvelUninstallWorker : public OrvelWorker {
  Q_OBJECT

 public:
  // Keeps the engine and its linker and connects both signals to their
  // receivers on the GUI thread (queued, in emission order).
  explicit OrvelUninstallWorker(Uninstaller* uninstaller);

  // Runs the engine's uninstall, then emits `finished_signal`.
  void run() override;
  // A failure that escaped the flow: its text as the last status, then
  // `finished_signal`.
  void report_unexpected_failure(const QString& message) override;

  Uninstaller* uninstaller;
  OrvelLinker* linker;

 signals:
  void finished_signal();
  void status_signal(const QString& status);
};

class OrvelUninstallThread : public OrvelWorkerThread {
  Q_OBJECT

 public:
  // Creates the worker on the calling (GUI) thread.
  explicit OrvelUninstallThread(Uninstaller* uninstaller);

  // The worker, or nullptr once `quit` has released it.
  OrvelUninstallWorker* worker() const;
};

class Uninstaller : public OrvelBaseManager {
 public:
  explicit Uninstaller(OrvelLinker* linker);
  ~Uninstaller() override;

  // Reads configuration.json into the configuration record. True when a value
  // was read, whatever its kind. Worker thread.
  bool initialize();

  // A fresh path table for the platform in force (17 keys on Windows, 9 on
  // macOS, 13 on Linux), anchored at the recorded install base. Throws
  // std::runtime_error when the record gives no usable install base
  // (see OrvelBaseManager::recorded_install_directory) or the platform is
  // not supported.
  ApplicationDirectories application_directories() const;

  // Windows removal steps; each builds the path table again for itself.
  bool remove_windows_start_menu_shortcut();
  bool remove_windows_desktop_shortcut();
  bool remove_windows_registry_entries();

  // The platform dispatch; "Unsupported operating system." elsewhere.
  bool uninstall_application();

  // GUI thread. Starts a run on a new thread. Does nothing while a run is
  // under way (until its `exit_uninstall_worker`).
  void start_uninstall_worker();
  // GUI thread, receiver of `finished_signal`: releases the thread and shows
  // the page's Finish button.
  void exit_uninstall_worker();

 private:
  bool uninstall_application_windows();
  std::pair<bool, std::string> run_macos_elevated_uninstall();
  bool uninstall_application_macos();
  bool uninstall_application_linux();

  // The flows' common start: reads the configuration and builds the path
  // table, or sends "Error reading application configuration." and gives none.
  std::optional<ApplicationDirectories> configured_directories();
  // As configured_directories, and only while the application's program is
  // there; else "<name> is not installed." has been sent.
  std::optional<ApplicationDirectories> installed_directories();
  // Windows and Linux, at the end: the application's staging folder in the
  // install base, with an application that waits there. False after the
  // status "Error Deleting <folder>." when it cannot be removed.
  bool remove_application_staging_folder(const ApplicationDirectories& directories);
  void send_status(const QString& status) const;

  // What `initialize` last read from configuration.json; none before the
  // first read and after a failed one. Worker thread only, during a run.
  std::optional<nlohmann::ordered_json> app_config;
};
