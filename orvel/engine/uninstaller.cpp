#include "orvel/engine/uninstaller.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/engine_steps.h"
#include "orvel/engine/run_lock.h"
#include "orvel/linker.h"
#include "orvel/platform/platform.h"
#include "orvel/platform/registry.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/admin_script.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace fs = std::filesystem;
using orvel::engine::path_leads_somewhere;

namespace {

const QString CONFIGURATION_ERROR = QStringLiteral("Error reading application configuration.");

std::string app_name() { return OrvelText::APP_NAME; }

QString text(const std::string& value) { return QString::fromStdString(value); }

// Removes the file or link at `path` itself, without recursion; a link's
// target is untouched. False when nothing is there. Throws when a real folder
// is there or the removal fails.
bool remove_single_file(const std::string& path) {
  if (!path_leads_somewhere(path)) return false;
  const fs::path file = orvel::platform::path_from_utf8(path);
  const auto status = fs::symlink_status(file);
  if (fs::is_directory(status) && !fs::is_symlink(status)) throw std::runtime_error("Not a file: " + path);
  fs::remove(file);
  return true;
}

// Removes the folder at `path` only when its last component is `leaf`. A link
// or junction at `path` goes as a link; nothing below one is ever entered.
// True when nothing is left at the path (also when nothing was there).
bool remove_product_folder(const std::string& path, const std::string& leaf, const std::string& platform) {
  if (orvel::app_ops::last_path_component(path, platform) != leaf) {
    orvel::log::error("Refusing to remove " + path + ": the folder is not named " + leaf);
    return false;
  }
  return orvel::app_ops::delete_directory(path);
}

}  // namespace

// ----- worker and thread --------------------------------------------------------

OrvelUninstallWorker::OrvelUninstallWorker(Uninstaller* uninstaller_)
    : uninstaller(uninstaller_), linker(uninstaller_->linker) {
  // The worker lives on the GUI thread, so these receivers run there, queued
  // behind each other in the order of emission.
  connect(this, &OrvelUninstallWorker::finished_signal, this,
          [engine = uninstaller] { engine->exit_uninstall_worker(); }, Qt::QueuedConnection);
  connect(this, &OrvelUninstallWorker::status_signal, this,
          [target = linker](const QString& status) { target->set_uninstall_status_message(status); },
          Qt::QueuedConnection);
}

void OrvelUninstallWorker::run() {
  uninstaller->uninstall_application();
  emit finished_signal();
}

void OrvelUninstallWorker::report_unexpected_failure(const QString& message) {
  emit status_signal(message);
  emit finished_signal();
}

OrvelUninstallThread::OrvelUninstallThread(Uninstaller* uninstaller)
    : OrvelWorkerThread(new OrvelUninstallWorker(uninstaller)) {}

OrvelUninstallWorker* OrvelUninstallThread::worker() const {
  return static_cast<OrvelUninstallWorker*>(OrvelWorkerThread::worker());
}

// ----- engine -------------------------------------------------------------------

Uninstaller::Uninstaller(OrvelLinker* linker_) : OrvelBaseManager(linker_) {}

Uninstaller::~Uninstaller() {
  // The program's shutdown never destroys an engine whose thread still runs;
  // a thread that has ended but was not released yet goes with the engine.
  discard_operation_thread();
}

bool Uninstaller::initialize() {
  app_config = read_application_config();
  return app_config.has_value();
}

ApplicationDirectories Uninstaller::application_directories() const {
  const std::string platform = orvel::platform::platform_name();
  if (!app_config) throw std::runtime_error("The application configuration has not been read");
  orvel::engine::PathTableInputs inputs;
  inputs.os_name = platform;
  inputs.install_dir = recorded_install_directory(*app_config, platform);
  inputs.for_uninstall = true;
  return orvel::engine::build_application_directories(inputs);
}

void Uninstaller::send_status(const QString& status) const {
  auto* worker = static_cast<OrvelUninstallWorker*>(get_current_worker());
  if (worker) emit worker->status_signal(status);
}

std::optional<ApplicationDirectories> Uninstaller::configured_directories() {
  if (!initialize() || holds_nothing(*app_config)) {
    send_status(CONFIGURATION_ERROR);
    return std::nullopt;
  }
  try {
    return application_directories();
  } catch (const std::exception& error) {
    orvel::log::error("Invalid application configuration", error.what());
    send_status(CONFIGURATION_ERROR);
    return std::nullopt;
  }
}

std::optional<ApplicationDirectories> Uninstaller::installed_directories() {
  auto directories = configured_directories();
  if (!directories) return std::nullopt;
  // What an interrupted update moved aside goes back, and its staging folders
  // go, before anything is looked at.
  const std::string platform = orvel::platform::platform_name();
  orvel::engine::settle_staging_folders(platform, *directories);
  // On macOS a bundle that an interrupted update moved aside is still
  // installed; the administrator script removes it with its staging folder.
  if (!orvel::engine::installed_item_present(platform, *directories, directories->at("app_executable_path"))) {
    send_status(text(app_name() + " is not installed."));
    return std::nullopt;
  }
  return directories;
}

bool Uninstaller::remove_application_staging_folder(const ApplicationDirectories& directories) {
  const std::string platform = orvel::platform::platform_name();
  const std::string staging =
      OrvelBaseManager::staging_folder(platform, directories.at("app_install_dir"), "application");
  if (!orvel::engine::path_exists(staging) || orvel::app_ops::delete_directory(staging)) return true;
  send_status(text("Error Deleting " + staging + "."));
  return false;
}

bool Uninstaller::uninstall_application() {
  // One run at a time: a second one ends here and touches nothing.
  const OrvelRunLock lock;
  if (!lock.held()) {
    send_status(text(lock.refusal()));
    return false;
  }
  const std::string platform = orvel::platform::platform_name();
  if (platform == "Windows") return uninstall_application_windows();
  if (platform == "Darwin") return uninstall_application_macos();
  if (platform == "Linux") return uninstall_application_linux();
  send_status(QStringLiteral("Unsupported operating system."));
  return false;
}

void Uninstaller::start_uninstall_worker() {
  if (current_thread) {
    orvel::log::warning("An uninstall is already running.");
    return;
  }
  start_operation_thread(new OrvelUninstallThread(this));
}

void Uninstaller::exit_uninstall_worker() {
  release_operation_thread();
  linker->show_finish_button_on_uninstall_page();
}

// ----- Windows ------------------------------------------------------------------

bool Uninstaller::uninstall_application_windows() {
  const auto directories = installed_directories();
  if (!directories) return false;
  const std::string N = app_name();
  send_status(text("Uninstalling " + N));

  // The application folder goes first but for its program, which goes with
  // the folder last of all: a file of the application that cannot be
  // removed (held by a program still running) stops the run while the
  // uninstall entry and the shortcuts are there, and the application is
  // still installed for a second run to finish.
  // An application folder that a replacement could not put back yet is
  // removed where it waits.
  std::string app_dir = directories->at("app_executable_dir");
  if (!path_leads_somewhere(app_dir)) {
    const std::string waiting = orvel::engine::application_moved_aside("Windows", *directories, app_dir);
    if (!waiting.empty()) app_dir = waiting;
  }
  const std::vector<std::string> program = {std::string(OrvelText::APP_ABBREVIATION) + ".exe"};
  const bool remove_app_dir =
      path_leads_somewhere(app_dir) && orvel::app_ops::last_path_component(app_dir, "Windows") == N;
  if (remove_app_dir && !orvel::engine::delete_all_but_kept(app_dir, program)) {
    send_status(text("Error Deleting " + app_dir + "."));
    return false;
  }

  send_status(QStringLiteral("Removing application components"));
  const std::string& component_dir = directories->at("app_component_dir");
  if (!remove_product_folder(component_dir, "components", "Windows")) {
    send_status(text("Error Deleting " + component_dir + "."));
    return false;
  }

  send_status(QStringLiteral("Removing desktop shortcut"));
  if (!remove_windows_desktop_shortcut()) {
    send_status(QStringLiteral("Error removing desktop shortcut."));
    return false;
  }

  send_status(QStringLiteral("Removing Start Menu shortcut"));
  if (!remove_windows_start_menu_shortcut()) {
    send_status(QStringLiteral("Error removing Start Menu shortcut."));
    return false;
  }

  send_status(QStringLiteral("Removing registry entries"));
  if (!remove_windows_registry_entries()) {
    send_status(QStringLiteral("Error removing registry entries"));
    return false;
  }

  if (remove_app_dir && !orvel::app_ops::delete_directory(app_dir)) {
    send_status(text("Error Deleting " + app_dir + "."));
    return false;
  }
  if (!remove_application_staging_folder(*directories)) return false;

  send_status(text(N + " uninstalled successfully."));
  return true;
}

bool Uninstaller::remove_windows_desktop_shortcut() {
  try {
    const auto directories = application_directories();
    for (const char* key : {"app_public_desktop_shortcut_path", "app_user_desktop_shortcut_path"}) {
      const std::string& shortcut = directories.at(key);
      if (remove_single_file(shortcut)) orvel::log::info("Deleted desktop shortcut: " + shortcut);
    }
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error deleting the desktop shortcut", error.what());
    return false;
  }
}

bool Uninstaller::remove_windows_start_menu_shortcut() {
  const auto directories = application_directories();
  return remove_product_folder(directories.at("app_public_start_menu_directory_path"), app_name(), "Windows") &&
         remove_product_folder(directories.at("app_user_start_menu_directory_path"), app_name(), "Windows");
}

bool Uninstaller::remove_windows_registry_entries() {
  const auto directories = application_directories();
  const auto outcome = orvel::platform::registry().delete_key(orvel::platform::RegistryView::Default,
                                                             directories.at("app_windows_registry_key_path"));
  if (outcome.ok()) {
    orvel::log::info("Removed registry entries from HKEY_LOCAL_MACHINE.");
    return true;
  }
  if (outcome.status == orvel::platform::RegistryStatus::NotFound) {
    orvel::log::warning("Registry entries not found.");
    return true;
  }
  orvel::log::error("Error removing registry entries", outcome.error.empty() ? "Unknown error" : outcome.error);
  return false;
}

// ----- macOS --------------------------------------------------------------------

bool Uninstaller::uninstall_application_macos() {
  const auto directories = installed_directories();
  if (!directories) return false;
  const std::string N = app_name();
  if (!directories->at("app_executable_dir").ends_with(N + ".app")) {
    send_status(text("Error uninstalling " + N));
    return false;
  }
  send_status(text("Uninstalling " + N));

  const auto [success, error] = run_macos_elevated_uninstall();
  if (!success) {
    send_status(QStringLiteral("Error during uninstallation."));
    orvel::log::error(error);
    return false;
  }
  send_status(text(N + " uninstalled successfully."));
  return true;
}

std::pair<bool, std::string> Uninstaller::run_macos_elevated_uninstall() {
  const auto directories = application_directories();
  const std::string& bundle = directories.at("app_executable_dir");
  std::vector<std::string> lines;
  const auto remove = [&lines](const std::string& path) {
    lines.push_back(orvel::admin_script::command_line({"rm", "-rf", "--", path}));
  };
  // The components first, the bundle's executable last of all: a run that
  // stops before still finds the application installed and can finish.
  const std::string& components = directories.at("app_component_dir");
  if (path_leads_somewhere(components)) remove(components);
  if (path_leads_somewhere(bundle)) {
    for (const auto& path : orvel::engine::removal_order_keeping_last(
             bundle, {"Contents", "MacOS", std::string(OrvelText::APP_ABBREVIATION)})) {
      remove(path);
    }
  }
  // What an interrupted update left in its staging folders.
  for (const auto& [place, component] :
       {std::pair{directories.at("app_install_dir"), "application"},
        std::pair{orvel::engine::parent_path_text("Darwin", components), "models"}}) {
    if (place.empty()) continue;
    const std::string staging = OrvelBaseManager::staging_folder("Darwin", place, component);
    if (orvel::engine::path_exists(staging)) remove(staging);
  }
  if (lines.empty() && bundle.ends_with(".app")) {
    orvel::log::info("No admin operations required for uninstall.");
    return {true, {}};
  }
  return orvel::engine::run_macos_elevated_step(
      bundle, lines, {}, app_name() + " Uninstaller needs administrator privileges to remove the application.",
      orvel::engine::MACOS_UNINSTALL_STEP_TEXTS);
}

// ----- Linux --------------------------------------------------------------------

bool Uninstaller::uninstall_application_linux() {
  const auto directories = installed_directories();
  if (!directories) return false;
  const std::string N = app_name();
  const std::string& app_image = directories->at("app_executable_path");
  send_status(text("Uninstalling " + N));

  send_status(QStringLiteral("Removing application components"));
  const std::string& component_dir = directories->at("app_component_dir");
  if (!remove_product_folder(component_dir, "components", "Linux")) {
    send_status(text("Error Deleting " + component_dir + "."));
    return false;
  }

  send_status(QStringLiteral("Removing application manager binaries"));
  const std::string& binaries_dir = directories->at("app_binaries_dir");
  if (!remove_product_folder(binaries_dir, "binaries", "Linux")) {
    send_status(text("Error Deleting " + binaries_dir + "."));
    return false;
  }

  send_status(QStringLiteral("Removing temporary files"));
  remove_product_folder(directories->at("app_cache_dir"), "cache", "Linux");
  remove_product_folder(directories->at("app_user_temp_dir"), std::string(OrvelText::PUBLISHER) + "Temp", "Linux");

  send_status(QStringLiteral("Removing Applications entry"));
  try {
    for (const char* key : {"app_desktop_file_path", "app_legacy_desktop_file_path", "app_previous_desktop_file_path",
                            "app_installed_icon_path"}) {
      const std::string& file = directories->at(key);
      if (remove_single_file(file)) orvel::log::info("Deleted file: " + file);
    }
    orvel::engine::refresh_linux_desktop_caches(directories->at("app_desktop_file_path"),
                                                directories->at("app_installed_icon_path"));
  } catch (const std::exception& error) {
    orvel::log::error("Error removing Applications entry", error.what());
    send_status(QStringLiteral("Error removing Applications entry."));
    return false;
  }

  // The AppImage goes last: a run that stops before still finds the
  // application installed and can finish. One that a replacement could not
  // put back yet goes with the staging folder where it waits.
  try {
    if (remove_single_file(app_image)) orvel::log::info("Deleted application AppImage: " + app_image);
  } catch (const std::exception& error) {
    orvel::log::error("Error deleting application AppImage", error.what());
    send_status(text("Error Deleting " + app_image + "."));
    return false;
  }
  if (!remove_application_staging_folder(*directories)) return false;

  send_status(text(N + " uninstalled successfully."));
  return true;
}
