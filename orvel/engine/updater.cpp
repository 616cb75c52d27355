/*
 * Drives an update of the installed application on a worker thread. `initialize` reads
 * configuration.json and the latest versions into shared members, and every later step needs it
 * first: the three version checks, the path table (built from the recorded install base and the
 * latest versions) and the download helpers all read those members. `update_application` takes a
 * run lock, dispatches to the flow of the platform in force, discards downloaded archives when the
 * flow fails, and removes the legacy install after a success. The worker turns the outcome into
 * exactly one of `finished_signal` or `finished_error_signal`, queued to the GUI thread, where the
 * thread is released and the finish or error page is shown.
 */
#include "orvel/engine/updater.h"

#include <exception>
#include <stdexcept>

#include "orvel/config/config.h"
#include "orvel/engine/engine_steps.h"
#include "orvel/engine/run_lock.h"
#include "orvel/linker.h"
#include "orvel/platform/platform.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace {

// Held as std::string so the status and result texts below can be built with `+`.
const std::string APP_NAME = OrvelText::APP_NAME;

// The worker's signals carry QString, so every std::string message passes through here.
QString qtext(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Updater::Updater(OrvelLinker* linker) : OrvelBaseManager(linker) {}

// The worker keeps a pointer back to this engine, so the operation thread is dealt with before the
// members go away.
Updater::~Updater() { discard_operation_thread(); }

// --- versions -------------------------------------------------------------------------

bool Updater::initialize() {
  get_current_worker();
  emit_status("Reading application configuration...");
  // On failure this returns before the version members are touched, so they keep whatever an
  // earlier call set.
  app_config = read_application_config();
  if (!app_config) {
    orvel::log::error("Application configuration could not be read.");
    return false;
  }
  try {
    emit_status("Fetching latest versions...");
    const auto section = get_available_versions();
    // A missing versions section, or one that `section_holds_nothing` rejects, ends initialization
    // with false.
    if (!section || section_holds_nothing(*section)) {
      orvel::log::error("Latest versions could not be retrieved.");
      return false;
    }
    latest_application_version = latest_version(*section, "APPLICATION");
    latest_model_version = latest_version(*section, "MODEL");
    latest_binaries_version = latest_version(*section, "BINARIES");

    // Reads one recorded version as raw JSON, of any kind. A missing key or a non-object record
    // throws and is caught below as a false result. A null value gives none, so for
    // `{"model_version": null}` the later `models_need_update` throws "Current model version is
    // not set."
    const auto recorded = [this](const char* key) -> std::optional<nlohmann::ordered_json> {
      if (!app_config->is_object()) {
        throw std::runtime_error(OrvelPath::APP_CONFIG_FILENAME + " does not hold an object");
      }
      const auto member = app_config->find(key);
      if (member == app_config->end()) {
        throw std::runtime_error(OrvelPath::APP_CONFIG_FILENAME + " has no " + key);
      }
      if (member->is_null()) return std::nullopt;
      return *member;
    };
    current_application_version = recorded("application_version");
    current_model_version = recorded("model_version");
    current_binaries_version = recorded("binaries_version");
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error getting the latest version", error.what());
    return false;
  }
}

bool Updater::needs_update(const std::optional<std::string>& latest,
                           const std::optional<nlohmann::ordered_json>& current, const char* latest_unset,
                           const char* current_unset, const char* windows_key, const char* macos_key,
                           const char* linux_key) const {
  // Both versions must be set; otherwise the given text is thrown, and the worker's `run` reports
  // it on the error page.
  if (!latest) throw std::runtime_error(latest_unset);
  if (!current) throw std::runtime_error(current_unset);
  // The path table is built before the versions are compared, so an unusable install base throws
  // even when the versions differ.
  const ApplicationDirectories paths = application_directories();
  const char* key = nullptr;
  if (os_name == "Windows") {
    key = windows_key;
  } else if (os_name == "Darwin") {
    key = macos_key;
  } else if (os_name == "Linux") {
    key = linux_key;
  } else {
    throw std::runtime_error("Unsupported operating system.");
  }
  // Versions are opaque: only the very same text counts as equal.
  const bool same_version = current->is_string() && current->get_ref<const std::string&>() == *latest;
  if (!same_version) return true;
  // A link that leads nowhere is no installed component.
  return !orvel::engine::path_leads_somewhere(paths.at(key));
}

bool Updater::application_needs_update() const {
  // On macOS the application is checked through its folder (`app_executable_dir`), on Windows and
  // Linux through the program path.
  return needs_update(latest_application_version, current_application_version,
                      "Latest application version is not set.", "Current application version is not set.",
                      "app_executable_path", "app_executable_dir", "app_executable_path");
}

bool Updater::models_need_update() const {
  // The models folder is the same key on every platform.
  return needs_update(latest_model_version, current_model_version, "Latest model version is not set.",
                      "Current model version is not set.", "app_models_dir", "app_models_dir", "app_models_dir");
}

bool Updater::binaries_need_update() const {
  // The binaries are tracked by the presence of the installer path.
  return needs_update(latest_binaries_version, current_binaries_version, "Latest binaries version is not set.",
                      "Current binaries version is not set.", "app_installer_path", "app_installer_path",
                      "app_installer_path");
}

// --- path table -----------------------------------------------------------------------

ApplicationDirectories Updater::application_directories() const {
  // This throws until `initialize` has read the record. The versioned entries name the latest
  // versions, that is, the ones about to be installed.
  if (!app_config) throw std::runtime_error(OrvelPath::APP_CONFIG_FILENAME + " has not been read");
  const std::string platform = orvel::platform::platform_name();
  orvel::engine::PathTableInputs inputs;
  inputs.os_name = platform;
  inputs.install_dir = recorded_install_directory(*app_config, platform);
  inputs.application_version = latest_application_version;
  inputs.model_version = latest_model_version;
  inputs.binaries_version = latest_binaries_version;
  inputs.with_models_dir = true;
  return orvel::engine::build_application_directories(inputs);
}

// --- steps the flows share ----------------------------------------------------------

std::optional<OperationResult> Updater::begin_update(ApplicationDirectories& paths, const char* installed_key) {
  // Order matters: the configuration is read before the table is built, staging is settled before
  // the presence check. None means the flow goes on; `paths` is written only when the table was
  // built.
  emit_show_spinner();
  if (!initialize()) {
    emit_status("Error initializing updater.");
    return OperationResult{false, "Error initializing updater."};
  }
  try {
    paths = application_directories();
  } catch (const std::exception& error) {
    // An unusable install base ends the update before anything is touched.
    orvel::log::error("Unable to locate the installation", error.what());
    return OperationResult{false, "Unable to update " + APP_NAME + ": " + error.what()};
  }
  // What an interrupted replacement moved aside goes back before anything
  // is looked at.
  orvel::engine::settle_staging_folders(os_name, paths);
  if (!orvel::engine::installed_item_present(os_name, paths, paths.at(installed_key))) {
    emit_status(APP_NAME + " is not installed.");
    return OperationResult{false, APP_NAME + " is not installed."};
  }
  return std::nullopt;
}

std::optional<OperationResult> Updater::nothing_to_update() {
  // Each check can throw on an unset version or an unusable table. When none of them needs an
  // update, the run ends with a success result.
  if (application_needs_update() || models_need_update() || binaries_need_update()) return std::nullopt;
  emit_status(APP_NAME + " is already up-to-date.");
  return OperationResult{true, APP_NAME + " is already up-to-date!"};
}

std::optional<OperationResult> Updater::download_component(const char* kind, const std::string& version,
                                                           const std::string& zip_path, const std::string& downloading,
                                                           const std::string& component) {
  // Gives none on success. A failed download sends a status and returns a failure that carries the
  // connection advice.
  emit_clear_bar();
  emit_status(downloading);
  if (download_archive(kind, version, zip_path)) return std::nullopt;
  emit_status("Error downloading " + component + ".");
  return OperationResult{false, "Unable to download " + component + orvel::engine::CONNECTION_ADVICE};
}

std::optional<OperationResult> Updater::download_application(const ApplicationDirectories& paths) {
  // The dereference assumes `initialize` set the latest version; `needs_update` throws before this
  // point when it is unset.
  const std::string& version = *latest_application_version;
  return download_component("application", version, paths.at("app_download_zip_path"),
                            "Downloading " + APP_NAME + " - " + version, APP_NAME);
}

std::optional<OperationResult> Updater::download_binaries(const ApplicationDirectories& paths) {
  const std::string& version = *latest_binaries_version;
  return download_component("binaries", version, paths.at("binaries_download_zip_path"),
                            "Downloading " + APP_NAME + " - Binaries [" + version + "]", APP_NAME + " Binaries");
}

std::optional<OperationResult> Updater::replace_models(const ApplicationDirectories& paths) {
  const std::string& version = *latest_model_version;
  // A failed download is returned as it is, before anything in the components folder is touched.
  if (auto failed =
          download_component("models", version, paths.at("models_download_zip_path"),
                             "Downloading " + APP_NAME + " - Models [" + version + "]", APP_NAME + " Models")) {
    return *failed;
  }
  emit_clear_bar();
  emit_status("Updating " + APP_NAME + " Models to " + version);
  // The archive's items, the models folder among them, take the place of
  // their namesakes in the components folder once they are all there.
  if (replace_component(orvel::engine::models_replacement(os_name, paths, false)) != ReplacementOutcome::Replaced) {
    return extraction_failure(APP_NAME + " Models");
  }
  return std::nullopt;
}

OperationResult Updater::extraction_failure(const std::string& component) {
  return {false, "Unable to update " + component + ", Updater may not have the necessary permissions."};
}

void Updater::record_latest_versions() {
  // A failed write is only logged; the update still ends as a success.
  if (!update_application_config(*latest_application_version, *latest_model_version, *latest_binaries_version)) {
    orvel::log::warning("Error updating application configuration.");
  }
}

OperationResult Updater::finish_update(const ApplicationDirectories& paths) {
  // The new versions are recorded before the archives are removed, and the result is a success
  // whatever the cleanup does.
  record_latest_versions();
  emit_status("Cleaning up temporary files...");
  orvel::engine::remove_downloaded_archives(paths);
  return {true, APP_NAME + " Updated Successfully!"};
}

// --- the update as a whole ----------------------------------------------------------

OperationResult Updater::update_application() {
  // One run at a time: a second one ends here and touches nothing.
  const OrvelRunLock lock;
  // When another run holds the lock, its refusal text goes out both as the status and as the
  // failure message.
  if (!lock.held()) {
    emit_status(lock.refusal());
    return {false, lock.refusal()};
  }
  OperationResult result;
  if (os_name == "Windows") {
    result = update_application_windows();
  } else if (os_name == "Darwin") {
    result = update_application_macos();
  } else if (os_name == "Linux") {
    result = update_application_linux();
  } else {
    // No flow ran here, so no archives are discarded.
    return {false, "Unsupported operating system."};
  }
  if (!result.status) {
    // The table is passed as a callable, so it is built only when the discard step asks for it.
    orvel::engine::discard_downloaded_archives([this] { return application_directories(); });
    return result;
  }

  // A failure from the legacy removal replaces the flow's success result.
  if (auto failed = remove_legacy_kolvane("updated", "update")) return *failed;
  emit_status(APP_NAME + " Updated Successfully.");
  return result;
}

// --- thread and worker ---------------------------------------------------------------

void Updater::start_update_worker() {
  // This refuses a second start only while the current thread is still running.
  if (current_thread && current_thread->isRunning()) {
    orvel::log::warning("An update is already running");
    return;
  }
  // The progress bar is cleared on the GUI thread before the worker can send progress.
  if (linker) linker->clear_update_progressbar();
  start_operation_thread(new OrvelUpdateThread(this));
}

void Updater::exit_update_worker(const QString& success_message) {
  // The thread is released before the page changes; the same order holds in the error path below.
  release_operation_thread();
  if (linker) linker->show_update_finish_page(success_message);
}

void Updater::exit_unsuccessful_update_worker(const QString& error_message) {
  release_operation_thread();
  if (linker) linker->show_update_error_page(error_message);
}

OrvelUpdateWorker::OrvelUpdateWorker(Updater* updater) : installer(updater), linker(updater->linker) {
  // The worker lives on the GUI thread, so it is the context that delivers
  // every signal, queued and in order, to the receivers there.
  constexpr auto queued = Qt::QueuedConnection;
  // The two finishing signals are connected even without a linker, so every run still releases its
  // thread.
  connect(
      this, &OrvelUpdateWorker::finished_signal, this,
      [updater](const QString& message) { updater->exit_update_worker(message); }, queued);
  connect(
      this, &OrvelUpdateWorker::finished_error_signal, this,
      [updater](const QString& message) { updater->exit_unsuccessful_update_worker(message); }, queued);
  if (!linker) return;  // an engine without pages
  // A local copy is captured, so the lambdas never read the worker's member.
  OrvelLinker* link = linker;
  connect(this, &OrvelUpdateWorker::update_task_signal, this, [link] { link->update_update_progressbar(); }, queued);
  connect(this, &OrvelUpdateWorker::clear_bar_signal, this, [link] { link->clear_update_progressbar(); }, queued);
  connect(
      this, &OrvelUpdateWorker::status_signal, this,
      [link](const QString& message) { link->set_update_status_message(message); }, queued);
  connect(
      this, &OrvelUpdateWorker::statistics_signal, this,
      [link](const QString& stats) { link->set_update_statistics_status(stats); }, queued);
  connect(this, &OrvelUpdateWorker::show_spinner_signal, this, [link] { link->show_update_page_spinner(); }, queued);
  connect(this, &OrvelUpdateWorker::hide_spinner_signal, this, [link] { link->hide_update_page_spinner(); }, queued);
}

void OrvelUpdateWorker::run() {
  OperationResult result;
  try {
    // Each run that returns emits exactly one finishing signal, chosen by `result.status`.
    result = installer->update_application();
  } catch (const std::exception& error) {
    // A failure raised instead of returned (an unusable configuration record,
    // an unset version) still ends the update on the error page, with its text.
    const std::string text = *error.what() ? error.what() : "Unknown error";
    orvel::log::error("Error updating " + APP_NAME, text);
    result = {false, text};
  }
  if (result.status) {
    orvel::log::info(APP_NAME + " updated successfully.");
    emit finished_signal(qtext(result.message));
  } else {
    orvel::log::error("Error updating " + APP_NAME + ".");
    emit finished_error_signal(qtext(result.message));
  }
}

// A failure that escaped `run` ends the update on the error page with its text, through
// `exit_unsuccessful_update_worker`.
void OrvelUpdateWorker::report_unexpected_failure(const QString& message) { emit finished_error_signal(message); }
// Public wrappers, one for each signal, each raising its signal with no further logic.
void OrvelUpdateWorker::emit_update_task_signal() { emit update_task_signal(); }
void OrvelUpdateWorker::emit_update_total_signal() { emit update_total_signal(); }
void OrvelUpdateWorker::emit_increase_total_step_counter_signal() { emit increase_total_step_counter_signal(); }
void OrvelUpdateWorker::emit_statistics_signal(const QString& statistics) { emit statistics_signal(statistics); }
void OrvelUpdateWorker::emit_status_signal(const QString& status) { emit status_signal(status); }
void OrvelUpdateWorker::emit_clear_bar_signal() { emit clear_bar_signal(); }
void OrvelUpdateWorker::emit_show_spinner_signal() { emit show_spinner_signal(); }
void OrvelUpdateWorker::emit_hide_spinner_signal() { emit hide_spinner_signal(); }

// The worker is constructed here, on the thread that creates the thread object.
OrvelUpdateThread::OrvelUpdateThread(Updater* updater) : OrvelWorkerThread(new OrvelUpdateWorker(updater)) {}

// --- registrations and launch ---------------------------------------------------------

bool Updater::update_windows_registry_entries() {
  // The table is rebuilt from the record and the latest versions, so this throws when `initialize`
  // has not run.
  const ApplicationDirectories paths = application_directories();
  orvel::engine::UninstallEntryOptions options;
  // The install date written at install time stays; an update adds none.
  options.remove_quiet_uninstall_string = true;
  return orvel::engine::write_windows_uninstall_entry(paths, *latest_application_version, options);
}

bool Updater::create_windows_desktop_shortcut() {
  // This and the steps below build the table anew on each call and throw while the configuration
  // is unread.
  return orvel::engine::create_windows_desktop_shortcut(application_directories());
}

bool Updater::create_windows_start_menu_shortcut() {
  return orvel::engine::create_windows_start_menu_shortcut(application_directories());
}

bool Updater::set_user_permissions() {
  return orvel::engine::set_windows_user_permissions(os_name, application_directories());
}

bool Updater::create_linux_desktop_entry() {
  return orvel::engine::create_linux_desktop_entry(application_directories());
}

bool Updater::launch_application() {
  // As in the discard step, the table is built only if and when the launch helper calls the
  // lambda.
  return orvel::engine::launch_installed_application(os_name, [this] { return application_directories(); });
}
