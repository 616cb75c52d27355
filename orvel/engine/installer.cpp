/*
 * Installs the application on a worker thread and reports progress to the GUI through the linker.
 * A worker's run() calls install_application, which takes a run lock and dispatches to the
 * Windows, macOS or Linux flow. Each flow first reads the latest versions (open_flow), then builds
 * the path table from those versions and the chosen install folder. It then downloads the
 * application, models and binaries archives, replaces each component and writes the configuration
 * record, followed by the platform's registrations: registry, shortcuts and permissions on
 * Windows, a desktop entry on Linux, and one elevated script on macOS. A failed flow discards the
 * downloaded archives. The worker's finished signals call back into the installer, which releases
 * the thread and shows the finish or error page.
 */
#include "orvel/engine/installer.h"

#include <QThread>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/engine_steps.h"
#include "orvel/engine/run_lock.h"
#include "orvel/linker.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace fs = std::filesystem;
namespace steps = orvel::engine;

namespace {

// Kept as a std::string so that the flows can join it with other strings using +.
const std::string APP_NAME = OrvelText::APP_NAME;

// The failing steps of the install flows: the status text (none when empty)
// and the message of the failed result.
struct FlowFailure {
  // An empty text means fail() sends no status; only the first character is tested.
  const char* status;
  std::string message;
};

// The same text serves as the status line and as the failed result's message.
const FlowFailure INITIALIZE_FAILED{"Error initializing installer.", "Error initializing installer."};
const FlowFailure FOLDERS_FAILED{
    "Error creating application folders.",
    "Unable to create the application folders, Installer may not have the necessary permissions."};
// The message is the download sentence followed by the shared advice, for example "Unable to
// download the application, please check your internet connection. ...".
const FlowFailure APPLICATION_DOWNLOAD_FAILED{
    "Error downloading the application.", std::string("Unable to download the application") + steps::CONNECTION_ADVICE};
const FlowFailure APPLICATION_EXTRACTION_FAILED{
    "Error Installing the application.",
    "Unable to install the application, please check whether the Installer has the necessary permissions to "
    "install to the specified directory."};
const FlowFailure MODELS_DOWNLOAD_FAILED{"Error downloading application models.",
                                         std::string("Unable to download the models") + steps::CONNECTION_ADVICE};
const FlowFailure MODELS_EXTRACTION_FAILED{
    "Error Installing Application Models.",
    "Unable to install the models, Installer may not have the necessary permissions."};
const FlowFailure BINARIES_DOWNLOAD_FAILED{"Error downloading application binaries.",
                                           std::string("Unable to download the binaries") + steps::CONNECTION_ADVICE};
const FlowFailure BINARIES_EXTRACTION_FAILED{
    "Error Installing Application Binaries.",
    "Unable to install the binaries, Installer may not have the necessary permissions."};
const FlowFailure CONFIGURATION_FAILED{
    "Error exporting application configuration to file.",
    "Unable to export application configuration to file, Installer may not have the necessary permissions."};
// Although its status starts with "Warning:", fail() still ends the Windows flow with a failed
// result when permissions cannot be set.
const FlowFailure PERMISSIONS_FAILED{
    "Warning: Unable to set user permissions on installation folder.",
    "Unable to set user permissions on installation folder, Installer may not have the necessary permissions."};
const FlowFailure REGISTRY_FAILED{
    "Error creating registry entries.",
    "Unable to create registry entries, Installer may not have the necessary permissions."};
const FlowFailure START_MENU_FAILED{
    "Error creating Start Menu shortcut.",
    "Unable to create Start Menu shortcut, Installer may not have the necessary permissions."};
const FlowFailure DESKTOP_SHORTCUT_FAILED{
    "Error creating Desktop shortcut.",
    "Unable to create Desktop shortcut, Installer may not have the necessary permissions."};
const FlowFailure DESKTOP_ENTRY_FAILED{
    "Error creating Applications entry.",
    "Unable to create Applications entry, Installer may not have the necessary permissions."};

// Short builders for the OperationResult {status, message} pairs that the flows return.
OperationResult success_result(std::string message) { return {true, std::move(message)}; }
OperationResult failure_result(std::string message) { return {false, std::move(message)}; }

}  // namespace

// --- worker and thread ----------------------------------------------------------

OrvelInstallWorker::OrvelInstallWorker(Installer* installer_) : installer(installer_) {
  // With no linker, only the two finished signals below are connected, so progress, status,
  // spinner and statistics signals go nowhere.
  OrvelLinker* linker = installer->linker;
  // Every receiver runs on the GUI thread, where this worker lives: the
  // worker is the context of each connection.
  if (linker) {
    connect(this, &OrvelInstallWorker::update_task_signal, this,
            [linker] { linker->update_install_task_progressbar(); });
    connect(this, &OrvelInstallWorker::update_total_signal, this,
            [linker] { linker->update_install_total_progressbar(); });
    connect(this, &OrvelInstallWorker::increase_total_step_counter_signal, this,
            [linker] { linker->increase_install_total_step_counter(); });
  }
  // Both finished signals are connected whatever the linker is, so the installer always gets to
  // release its operation thread.
  connect(this, &OrvelInstallWorker::finished_signal, this, [installer_] { installer_->exit_install_worker(); });
  if (linker) {
    connect(this, &OrvelInstallWorker::statistics_signal, this,
            [linker](const QString& stats) { linker->set_install_statistics_status(stats); });
    connect(this, &OrvelInstallWorker::status_signal, this,
            [linker](const QString& message) { linker->set_install_status_message(message); });
    connect(this, &OrvelInstallWorker::clear_bar_signal, this,
            [linker] { linker->clear_install_task_progressbar(); });
  }
  connect(this, &OrvelInstallWorker::finished_error_signal, this,
          [installer_](const QString& message) { installer_->exit_unsuccessful_install_worker(message); });
  if (linker) {
    connect(this, &OrvelInstallWorker::show_spinner_signal, this, [linker] { linker->show_install_page_spinner(); });
    connect(this, &OrvelInstallWorker::hide_spinner_signal, this, [linker] { linker->hide_install_page_spinner(); });
  }
}

// Runs the whole install on the worker thread and emits exactly one of the two finished signals:
// the success one carries nothing, and the error one carries the result's message for the error
// page.
void OrvelInstallWorker::run() {
  const OperationResult result = installer->install_application();
  const bool status = result.status;
  const std::string message = result.message;
  if (status) {
    orvel::log::info(APP_NAME + " installed successfully.");
    emit finished_signal();
  } else {
    orvel::log::error("Error installing " + APP_NAME + ".");
    emit finished_error_signal(QString::fromStdString(message));
  }
}

// Gives a failure that did not come back as a result the same ending as a failed install: the same
// log line and the error signal with the given text.
void OrvelInstallWorker::report_unexpected_failure(const QString& message) {
  orvel::log::error("Error installing " + APP_NAME + ".");
  emit finished_error_signal(message);
}

// Each thread is built with a new worker bound to this installer.
OrvelInstallThread::OrvelInstallThread(Installer* installer) : OrvelWorkerThread(new OrvelInstallWorker(installer)) {}

// --- engine core -------------------------------------------------------------------

Installer::Installer(OrvelLinker* linker) : OrvelBaseManager(linker) {}

// Fills the three latest_* versions from one fetched section. A missing or empty section, or any
// exception while fetching, logs a line and returns false, and then the flows go no further.
bool Installer::initialize() {
  get_current_worker();
  emit_status("Fetching latest versions...");
  try {
    const auto section = get_available_versions();
    if (!section || section_holds_nothing(*section)) {
      orvel::log::error("Latest versions could not be retrieved.");
      return false;
    }
    latest_application_version = latest_version(*section, "APPLICATION");
    latest_model_version = latest_version(*section, "MODEL");
    latest_binaries_version = latest_version(*section, "BINARIES");
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error getting the latest version", error.what());
    return false;
  }
}

// Rebuilt on every call from the current versions and install folder. An unset or empty folder
// falls back to the default, so set_app_install_dir("") also means the default folder.
ApplicationDirectories Installer::application_directories() const {
  steps::PathTableInputs inputs;
  inputs.os_name = os_name;
  inputs.install_dir =
      app_install_dir && !app_install_dir->empty() ? *app_install_dir : OrvelPath::APP_DEFAULT_INSTALL_DIR;
  inputs.application_version = latest_application_version;
  inputs.model_version = latest_model_version;
  inputs.binaries_version = latest_binaries_version;
  return steps::build_application_directories(inputs);
}

// Not checked here; an empty path later selects APP_DEFAULT_INSTALL_DIR.
void Installer::set_app_install_dir(const std::string& path) { app_install_dir = path; }

// Writes the record to APP_CONFIG_FILENAME in the user data folder, creating that folder first.
// ordered_json keeps the four keys in the order they are written here. An unset version is stored
// as "". Any exception, from a missing table key or from the save, logs and returns false.
bool Installer::export_application_config_to_file() {
  const ApplicationDirectories paths = application_directories();
  try {
    const std::string& data_dir = paths.at("app_user_data_dir");
    fs::create_directories(orvel::platform::path_from_utf8(data_dir));
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["application_version"] = latest_application_version.value_or("");
    record["model_version"] = latest_model_version.value_or("");
    record["binaries_version"] = latest_binaries_version.value_or("");
    record["install_directory"] = paths.at("app_install_dir");
    orvel::app_ops::save_json_atomically(OrvelPath::join(os_name, {data_dir, OrvelPath::APP_CONFIG_FILENAME}), record);
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error exporting application configuration to file", error.what());
    return false;
  }
}

// --- registrations -------------------------------------------------------------------

bool Installer::create_windows_desktop_shortcut() {
  return steps::create_windows_desktop_shortcut(application_directories());
}

bool Installer::create_windows_start_menu_shortcut() {
  return steps::create_windows_start_menu_shortcut(application_directories());
}

bool Installer::create_linux_desktop_entry() { return steps::create_linux_desktop_entry(application_directories()); }

std::string Installer::get_install_date() { return steps::windows_install_date(); }

// The install date is computed before any registry value is written, so a failure there leaves the
// key untouched. Because install_date is always set, the installer always writes InstallDate.
bool Installer::create_windows_registry_entries() {
  const ApplicationDirectories paths = application_directories();
  steps::UninstallEntryOptions options;
  try {
    options.install_date = get_install_date();
  } catch (const std::exception& error) {
    orvel::log::error("Error creating registry entries", error.what());
    return false;
  }
  return steps::write_windows_uninstall_entry(paths, latest_application_version.value_or(""), options);
}

// The OS name is passed on because the step returns true at once when the OS is not "Windows".
bool Installer::set_user_permissions() {
  const ApplicationDirectories paths = application_directories();
  return steps::set_windows_user_permissions(os_name, paths);
}

// --- flows ---------------------------------------------------------------------------------

std::optional<OperationResult> Installer::open_flow() {
  // Returns nothing when the flow may go on, and a failed result otherwise. After it succeeds, the
  // flows read the three versions with `*`.
  get_current_worker();
  emit_show_spinner();
  if (!initialize()) {
    emit_status(INITIALIZE_FAILED.status);
    return failure_result(INITIALIZE_FAILED.message);
  }
  return std::nullopt;
}

namespace {

// Sends the failure's status text (when it has one) and gives its result.
OperationResult fail(const OrvelBaseManager& engine, const FlowFailure& failure) {
  // Status texts are C strings, so testing the first character is how an empty text is skipped.
  if (*failure.status) engine.emit_status(failure.status);
  return failure_result(failure.message);
}

// Creates the folders in order; false (after the line of the failure) at the
// first one that cannot be created.
bool create_folders(const std::vector<std::string>& folders) {
  // Stops at the first folder that create_directory reports as not created; the folders before it
  // stay.
  try {
    for (const auto& folder : folders) {
      if (!orvel::app_ops::create_directory(folder)) return false;
    }
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error creating application folders", error.what());
    return false;
  }
}

}  // namespace

// The models step of the Windows and Linux flows: the archive downloaded and
// put in place of the components folder. The failed result, or nothing when
// the step succeeded.
std::optional<OperationResult> Installer::install_models(const ApplicationDirectories& paths) {
  // Uses the same convention as open_flow: nothing means the step succeeded, and a result means
  // the flow must return it.
  const std::string& vm = *latest_model_version;
  emit_status("Downloading AI Models [" + vm + "]");
  emit_clear_bar();
  if (!download_archive("models", vm, paths.at("models_download_zip_path"))) return fail(*this, MODELS_DOWNLOAD_FAILED);
  emit_status("Installing AI Models [" + vm + "]");
  emit_clear_bar();
  // The components folder is replaced whole, once the new one holds the models.
  if (replace_component(steps::models_replacement(os_name, paths, true)) != ReplacementOutcome::Replaced) {
    return fail(*this, MODELS_EXTRACTION_FAILED);
  }
  return std::nullopt;
}

// The order is: folders, application, models, binaries, configuration, then the registrations,
// which need the installed files to exist.
OperationResult Installer::install_application_windows() {
  if (auto failed = open_flow()) return *failed;
  const ApplicationDirectories paths = application_directories();
  const std::string& va = *latest_application_version;
  const std::string& vb = *latest_binaries_version;

  if (!create_folders({paths.at("app_user_data_dir"), paths.at("app_binaries_dir"), paths.at("app_user_temp_dir")})) {
    return fail(*this, FOLDERS_FAILED);
  }
  emit_hide_spinner();

  emit_status("Downloading " + APP_NAME + " - " + va);
  emit_clear_bar();
  if (!download_archive("application", va, paths.at("app_download_zip_path"))) {
    return fail(*this, APPLICATION_DOWNLOAD_FAILED);
  }

  emit_status("Installing " + APP_NAME + " - " + va);
  emit_clear_bar();
  // Checked after the download but before any replacement, so a refusal leaves the install base as
  // it was. The refusal text becomes the result without a status line.
  if (auto refused = steps::unsafe_windows_application_folder(paths)) return failure_result(*refused);
  // Each of the three outcomes is handled. An old installation that could not be moved out of the
  // way gets its own message and sends no status.
  switch (replace_component(steps::application_replacement(os_name, paths))) {
    case ReplacementOutcome::Replaced:
      break;
    case ReplacementOutcome::OldInTheWay:
      return failure_result("Unable to remove the existing Vantrel installation.");
    case ReplacementOutcome::NotReplaced:
      return fail(*this, APPLICATION_EXTRACTION_FAILED);
  }

  // The models come after the application, in the same install base.
  if (auto failed = install_models(paths)) return *failed;

  emit_status("Downloading Application Binaries [" + vb + "]");
  emit_clear_bar();
  if (!download_archive("binaries", vb, paths.at("binaries_download_zip_path"))) {
    return fail(*this, BINARIES_DOWNLOAD_FAILED);
  }

  emit_status("Installing Application Binaries");
  emit_clear_bar();
  if (replace_component(steps::binaries_replacement(os_name, paths)) != ReplacementOutcome::Replaced) {
    return fail(*this, BINARIES_EXTRACTION_FAILED);
  }

  emit_status("Writing Application Configuration");
  if (!export_application_config_to_file()) return fail(*this, CONFIGURATION_FAILED);

  // The registration steps drive no progress bar, so the spinner stands in for one.
  emit_show_spinner();
  emit_status("Setting User Permissions");
  // Each registration that fails stops the flow. What the earlier steps wrote stays, and the later
  // steps never run.
  if (!set_user_permissions()) return fail(*this, PERMISSIONS_FAILED);
  emit_status("Creating registry entries");
  if (!create_windows_registry_entries()) return fail(*this, REGISTRY_FAILED);
  emit_status("Creating Start Menu shortcut");
  if (!create_windows_start_menu_shortcut()) return fail(*this, START_MENU_FAILED);
  emit_status("Creating Desktop shortcut");
  if (!create_windows_desktop_shortcut()) return fail(*this, DESKTOP_SHORTCUT_FAILED);

  emit_status("Finalizing installation");
  // Archives are removed here only on success; a failed flow has them discarded by
  // install_application.
  steps::remove_downloaded_archives(paths);
  emit_hide_spinner();
  return success_result(APP_NAME + " - " + va + " installed successfully.");
}

// Builds the whole script before asking for privileges, so any throw while building it, such as an
// archive that cannot be listed or a missing table key, returns (false, text) without a prompt.
std::pair<bool, std::string> Installer::run_macos_elevated_install() {
  const ApplicationDirectories paths = application_directories();
  std::string executable_dir;
  std::vector<std::string> lines;
  std::vector<steps::DittoExtraction> extractions;
  try {
    executable_dir = paths.at("app_executable_dir");
    // The bundle and the components folder, each extracted beside its place
    // and checked before either replaces what is there.
    const std::vector<steps::ScriptedReplacement> replacements = {steps::macos_scripted_application(*this, paths),
                                                                   steps::macos_scripted_models(paths)};
    // For ditto, -x extracts, -k reads the archive as zip, and --rsrc keeps resource forks and
    // extended attributes.
    lines = steps::macos_replacement_lines(replacements, {"-xk", "--rsrc"});
    // Both archives are handed to the step's member check; only the zip path is filled in.
    for (const auto& scripted : replacements) extractions.push_back({scripted.replacement.zip_path, {}});
  } catch (const std::exception& error) {
    orvel::log::error("Error during admin installation", error.what());
    return {false, error.what()};
  }
  const std::string prompt =
      APP_NAME + " Installer needs administrator privileges to install the application and AI models.";
  return steps::run_macos_elevated_step(executable_dir, lines, extractions, prompt, steps::MACOS_INSTALL_STEP_TEXTS);
}

// Unlike the other flows, all three archives are downloaded first. Then the binaries are replaced
// without elevation, and a single administrator script installs the application and the models
// together. No registrations follow.
OperationResult Installer::install_application_macos() {
  if (auto failed = open_flow()) return *failed;
  const ApplicationDirectories paths = application_directories();
  const std::string& va = *latest_application_version;
  const std::string& vm = *latest_model_version;
  const std::string& vb = *latest_binaries_version;

  if (!create_folders({paths.at("app_user_data_dir"), paths.at("app_binaries_dir"), paths.at("app_user_temp_dir")})) {
    return fail(*this, FOLDERS_FAILED);
  }
  sleep_thread_for_ms(250);
  emit_hide_spinner();

  emit_status("Downloading " + APP_NAME + " - " + va);
  emit_clear_bar();
  if (!download_archive("application", va, paths.at("app_download_zip_path"))) {
    return fail(*this, APPLICATION_DOWNLOAD_FAILED);
  }
  emit_status("Downloading AI Models [" + vm + "]");
  emit_clear_bar();
  if (!download_archive("models", vm, paths.at("models_download_zip_path"))) return fail(*this, MODELS_DOWNLOAD_FAILED);
  emit_status("Downloading Application Binaries [" + vb + "]");
  emit_clear_bar();
  if (!download_archive("binaries", vb, paths.at("binaries_download_zip_path"))) {
    return fail(*this, BINARIES_DOWNLOAD_FAILED);
  }

  // The manager's own bundle lies in the user's folders: no elevation.
  if (replace_component(steps::binaries_replacement(os_name, paths)) != ReplacementOutcome::Replaced) {
    return fail(*this, BINARIES_EXTRACTION_FAILED);
  }
  // The outcome of chmod is not examined. If chmod cannot start, run_and_wait throws out of this
  // flow instead of giving a failed result.
  steps::run_and_wait("chmod", {"+x", steps::macos_installer_executable(paths)});

  emit_status("Installing " + APP_NAME + " - " + va);
  emit_clear_bar();
  emit_show_spinner();
  // The detailed reason is only logged. The result carries the fixed text, and the status names
  // the version that failed.
  const auto [elevated, reason] = run_macos_elevated_install();
  if (!elevated) {
    emit_status("Error during installation of " + APP_NAME + " - " + va + ".");
    orvel::log::error(reason);
    return failure_result("Elevated installation failed");
  }

  // The script extracted two archives: one step for each.
  set_progress(1, 1);
  auto* reporter = dynamic_cast<OrvelProgressReporter*>(get_current_worker());
  // The two total-step increments below need the worker to be a progress reporter; any other
  // worker throws.
  if (!reporter) throw std::runtime_error("The operation's worker does not report progress");
  reporter->emit_update_task_signal();
  // The two increments stand for the application and models archives that the script extracted.
  reporter->emit_increase_total_step_counter_signal();
  reporter->emit_increase_total_step_counter_signal();

  emit_status("Writing Application Configuration");
  if (!export_application_config_to_file()) return fail(*this, CONFIGURATION_FAILED);

  emit_status("Finalizing installation");
  steps::remove_downloaded_archives(paths);
  emit_hide_spinner();
  sleep_thread_for_ms(400);
  return success_result(APP_NAME + " - " + va + " installed successfully.");
}

// Unlike Windows and macOS, the Linux flow also creates the install base and the components folder
// itself before extracting into them.
OperationResult Installer::install_application_linux() {
  if (auto failed = open_flow()) return *failed;
  const ApplicationDirectories paths = application_directories();
  const std::string& va = *latest_application_version;
  const std::string& vb = *latest_binaries_version;

  if (!create_folders({paths.at("app_install_dir"), paths.at("app_component_dir"), paths.at("app_user_data_dir"),
                       paths.at("app_binaries_dir"), paths.at("app_user_temp_dir")})) {
    return fail(*this, FOLDERS_FAILED);
  }
  sleep_thread_for_ms(250);
  emit_hide_spinner();

  emit_status("Downloading " + APP_NAME + " - " + va);
  emit_clear_bar();
  if (!download_archive("application", va, paths.at("app_download_zip_path"))) {
    return fail(*this, APPLICATION_DOWNLOAD_FAILED);
  }
  emit_status("Installing " + APP_NAME + " - " + va);
  emit_clear_bar();
  if (replace_component(steps::application_replacement(os_name, paths)) != ReplacementOutcome::Replaced) {
    return fail(*this, APPLICATION_EXTRACTION_FAILED);
  }

  if (auto failed = install_models(paths)) return *failed;

  emit_status("Downloading Application Binaries [" + vb + "]");
  emit_clear_bar();
  if (!download_archive("binaries", vb, paths.at("binaries_download_zip_path"))) {
    return fail(*this, BINARIES_DOWNLOAD_FAILED);
  }
  emit_status("Installing Application Binaries");
  emit_clear_bar();
  if (replace_component(steps::binaries_replacement(os_name, paths)) != ReplacementOutcome::Replaced) {
    return fail(*this, BINARIES_EXTRACTION_FAILED);
  }

  emit_status("Writing Application Configuration");
  if (!export_application_config_to_file()) return fail(*this, CONFIGURATION_FAILED);

  emit_show_spinner();
  emit_status("Creating Applications entry");
  if (!create_linux_desktop_entry()) return fail(*this, DESKTOP_ENTRY_FAILED);

  emit_status("Finalizing installation");
  steps::remove_downloaded_archives(paths);
  emit_hide_spinner();
  return success_result(APP_NAME + " - " + va + " installed successfully.");
}

// --- dispatch, launch, worker start and exit ----------------------------------------------

OperationResult Installer::install_application() {
  // One run at a time: a second one ends here and touches nothing.
  const OrvelRunLock lock;
  // A second concurrent run reports the lock's refusal as both status and message. Nothing has
  // been downloaded by then, so nothing is discarded.
  if (!lock.held()) {
    emit_status(lock.refusal());
    return failure_result(lock.refusal());
  }
  OperationResult result;
  if (os_name == "Windows") {
    result = install_application_windows();
  } else if (os_name == "Darwin") {
    result = install_application_macos();
  } else if (os_name == "Linux") {
    result = install_application_linux();
  } else {
    // An unknown OS returns before any flow has run, so there are no archives to discard.
    return failure_result("Unsupported operating system.");
  }
  if (!result.status) {
    // Uses a fresh path table. The discard step copes with a table that cannot be built, for
    // example when initialize never read the versions.
    steps::discard_downloaded_archives([this] { return application_directories(); });
    return result;
  }

  get_current_worker();
  // A failed result from remove_legacy_kolvane replaces the success, even though the application
  // is already installed and the archives are gone.
  if (auto failed = remove_legacy_kolvane("installed", "installation")) return *failed;
  // The success status is sent only after the legacy removal has passed.
  emit_status(APP_NAME + " - " + latest_application_version.value_or("") + " installed successfully.");
  return result;
}

void Installer::launch_application() {
  // The boolean result is dropped; the step never throws and prints its own error line.
  steps::launch_installed_application(os_name, [this] { return application_directories(); });
}

void Installer::start_install_worker() {
  // A start while a thread is still running is ignored with a warning, so at most one worker runs
  // per installer.
  if (current_thread && current_thread->isRunning()) {
    orvel::log::warning("An install is already running.");
    return;
  }
  if (linker) {
    // Both bars are cleared before the thread starts, so a new run does not show the previous
    // run's progress.
    linker->clear_install_task_progressbar();
    linker->clear_install_total_progressbar();
  }
  start_operation_thread(new OrvelInstallThread(this));
}

void Installer::exit_install_worker() {
  // The thread is released before the page changes, in both exits.
  release_operation_thread();
  if (linker) linker->show_install_finish_page();
}

void Installer::exit_unsuccessful_install_worker(const QString& error_message) {
  release_operation_thread();
  // The page shows the failed result's message, as carried by finished_error_signal.
  if (linker) linker->show_install_error_page(error_message);
}
