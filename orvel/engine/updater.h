#pragma once
// Updater: the update engine. It tells which of the three components
// (application, models, binaries) are out of date against the release
// manifest, replaces them on the running platform on a worker thread of its
// own, redoes the platform registrations of a replaced application, records
// the new versions in configuration.json and removes the earlier product
// Kolvane after a successful update.
//
// Threads: the Updater, its thread and worker objects live on the GUI thread;
// `start_update_worker`, the two exit operations and `launch_application` run
// there. `update_application` and everything it calls run on the update
// thread and report only through the worker's signals, diagnostic lines and
// the returned OperationResult.

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "orvel/engine/manager.h"
#include "orvel/engine/application_directories.h"
#include "orvel/engine/worker_thread.h"

class OrvelUpdateWorker;

class Updater : public OrvelBaseManager {
 public:
  // Reads nothing and starts nothing: every version starts unset.
  explicit Updater(OrvelLinker* linker);
  // A thread not released yet goes with the engine, once it has ended.
  ~Updater() override;

  // Reads configuration.json and this platform's section of the manifest.
  // True when the installed and the latest versions of all three components
  // were read. Runs on the update thread.
  bool initialize();

  // Whether a component must be downloaded and replaced: its recorded version
  // differs from the latest one, or its files are gone. Recomputed on every
  // call. Throw std::runtime_error for an unset version, an unusable install
  // base or an unsupported platform.
  bool application_needs_update() const;
  bool models_need_update() const;
  bool binaries_need_update() const;

  // The paths the update reads, writes and registers, built afresh for the
  // platform in force from the recorded install base and the latest versions.
  // Throws std::runtime_error when the configuration record or its
  // install_directory is unusable, the platform is unsupported or a latest
  // version is unset.
  ApplicationDirectories application_directories() const;

  // Windows registrations of a replaced application and the Users group's
  // folder rights; each prints its own lines and returns false on failure.
  bool update_windows_registry_entries();
  bool create_windows_desktop_shortcut();
  bool create_windows_start_menu_shortcut();
  bool set_user_permissions();
  // The Linux desktop entry and icon of a replaced AppImage.
  bool create_linux_desktop_entry();

  // The whole update of the running platform, then the removal of the earlier
  // product after a success. Runs on the update thread.
  OperationResult update_application();

  // Starts the updated application detached from the manager (GUI thread,
  // after the update). False, after one error line, when it could not be
  // started.
  bool launch_application();

  // Clears the page's bar and starts the update on a new thread; refused
  // while an update runs.
  void start_update_worker();
  // Receivers of the worker's two finishing signals: release the thread, then
  // show the finish or the error page with the message.
  void exit_update_worker(const QString& success_message);
  void exit_unsuccessful_update_worker(const QString& error_message);

  std::optional<std::string> latest_application_version;
  std::optional<std::string> latest_model_version;
  std::optional<std::string> latest_binaries_version;
  // As configuration.json holds them; unset when the value is null.
  std::optional<nlohmann::ordered_json> current_application_version;
  std::optional<nlohmann::ordered_json> current_model_version;
  std::optional<nlohmann::ordered_json> current_binaries_version;

 private:
  OperationResult update_application_windows();
  std::pair<bool, std::string> run_macos_elevated_update();
  OperationResult update_application_macos();
  OperationResult update_application_linux();

  // The start every flow shares: spinner shown, `initialize`, the path table
  // into `paths`, and the test that the application is installed (something
  // at `installed_key`). A result when the flow must end here.
  std::optional<OperationResult> begin_update(ApplicationDirectories& paths, const char* installed_key);
  // The models step of the Windows and Linux flows: the new models archive
  // downloaded and put in place of the old models folder. The failed result,
  // or nothing when the step succeeded.
  std::optional<OperationResult> replace_models(const ApplicationDirectories& paths);
  // The result that ends a flow with nothing to update ("already up-to-date"),
  // after its status; nothing when a component needs an update.
  std::optional<OperationResult> nothing_to_update();
  // Downloads one archive of `kind` to `zip_path` after the status
  // `downloading`; on failure sends "Error downloading <component>." and
  // gives the failed result "Unable to download <component>" with the
  // connection advice.
  std::optional<OperationResult> download_component(const char* kind, const std::string& version,
                                                    const std::string& zip_path, const std::string& downloading,
                                                    const std::string& component);
  // The latest application and binaries archives, each with its statuses.
  std::optional<OperationResult> download_application(const ApplicationDirectories& paths);
  std::optional<OperationResult> download_binaries(const ApplicationDirectories& paths);
  // The result of an archive of `component` that could not be put in place.
  static OperationResult extraction_failure(const std::string& component);
  // Records the latest versions in configuration.json; a failure leaves only
  // a warning line.
  void record_latest_versions();
  // The ending of the Linux and macOS flows: the versions recorded, the
  // downloaded archives removed under "Cleaning up temporary files...", and
  // the success result.
  OperationResult finish_update(const ApplicationDirectories& paths);

  bool needs_update(const std::optional<std::string>& latest, const std::optional<nlohmann::ordered_json>& current,
                    const char* latest_unset, const char* current_unset, const char* windows_key,
                    const char* macos_key, const char* linux_key) const;

  // The parsed configuration.json, or unset before `initialize`.
  std::optional<nlohmann::ordered_json> app_config;
};

// The worker of one update: created on the GUI thread and never moved; its
// `run` performs the update on the update thread and ends with exactly one of
// its two finishing signals. Its signals reach the update page through the
// linker, delivered queued on the GUI thread in the order they were emitted.
class OrvelUpdateWorker : public OrvelWorker, public OrvelProgressReporter, public OrvelFlowReporter {
  Q_OBJECT

 public:
  explicit OrvelUpdateWorker(Updater* updater);

  void run() override;
  void report_unexpected_failure(const QString& message) override;

  void emit_update_task_signal() override;
  void emit_update_total_signal() override;
  void emit_increase_total_step_counter_signal() override;
  void emit_statistics_signal(const QString& statistics) override;
  void emit_status_signal(const QString& status) override;
  void emit_clear_bar_signal() override;
  void emit_show_spinner_signal() override;
  void emit_hide_spinner_signal() override;

  Updater* installer;
  OrvelLinker* linker;

 signals:
  void finished_signal(const QString& message);
  void status_signal(const QString& message);
  void statistics_signal(const QString& statistics);
  void update_task_signal();
  void update_total_signal();
  void increase_total_step_counter_signal();
  void clear_bar_signal();
  void finished_error_signal(const QString& message);
  void show_spinner_signal();
  void hide_spinner_signal();
};

// The thread of one update; it owns its worker and runs no event loop.
class OrvelUpdateThread : public OrvelWorkerThread {
  Q_OBJECT

 public:
  explicit OrvelUpdateThread(Updater* updater);
};
