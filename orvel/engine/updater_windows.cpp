// The Windows update: the application folder below the install base, the
// models among the shared components, installer.exe in the binaries folder.
// A replaced application gets its uninstall entry and its all-users shortcuts
// written again; every update that replaced something grants the Users group
// its folder rights again.

#include "orvel/config/config.h"
#include "orvel/engine/engine_steps.h"
#include "orvel/engine/updater.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace {

const std::string APP_NAME = OrvelText::APP_NAME;

}  // namespace

OperationResult Updater::update_application_windows() {
  ApplicationDirectories paths;
  if (auto ended = begin_update(paths, "app_executable_path")) return *ended;

  for (const char* key : {"app_install_dir", "app_component_dir", "app_user_data_dir", "app_binaries_dir",
                          "app_user_temp_dir"}) {
    orvel::app_ops::create_directory(paths.at(key));
  }
  emit_hide_spinner();

  if (auto current = nothing_to_update()) return *current;

  if (application_needs_update()) {
    const std::string& version = *latest_application_version;
    if (auto failed = download_application(paths)) return *failed;
    emit_clear_bar();
    emit_status("Updating " + APP_NAME + " to " + version);
    if (auto refused = orvel::engine::unsafe_windows_application_folder(paths)) return {false, *refused};
    // The new application folder, holding its program, takes the old one's
    // place; the old one is moved aside first (a file in use can be renamed).
    switch (replace_component(orvel::engine::application_replacement(os_name, paths))) {
      case ReplacementOutcome::Replaced:
        break;
      case ReplacementOutcome::OldInTheWay:
        return {false, "Unable to remove the existing Vantrel installation."};
      case ReplacementOutcome::NotReplaced:
        return extraction_failure(APP_NAME);
    }
    if (!update_windows_registry_entries()) {
      orvel::log::error("Error updating registry entries.");
      return {false, "Unable to update Registry, Updater may not have the necessary permissions."};
    }
    if (!create_windows_desktop_shortcut()) {
      orvel::log::error("Error creating desktop shortcut.");
      return {false, "Unable to create shortcuts, Updater may not have the necessary permissions."};
    }
    if (!create_windows_start_menu_shortcut()) {
      orvel::log::error("Error creating Start Menu shortcut.");
      return {false, "Unable to create shortcuts, Updater may not have the necessary permissions."};
    }
  }

  if (models_need_update()) {
    if (auto failed = replace_models(paths)) return *failed;
  }

  if (binaries_need_update()) {
    const std::string& version = *latest_binaries_version;
    if (auto failed = download_binaries(paths)) return *failed;
    emit_clear_bar();
    emit_status("Updating " + APP_NAME + " Binaries to " + version);
    // installer.exe is usually the program running this update: it is moved
    // aside, and removed by a later run once it has ended.
    if (replace_component(orvel::engine::binaries_replacement(os_name, paths)) != ReplacementOutcome::Replaced) {
      return extraction_failure(APP_NAME + " Binaries");
    }
  }

  emit_show_spinner();
  emit_status("Setting user permissions");
  if (!set_user_permissions()) orvel::log::warning("Could not set user permissions on installation directory.");

  record_latest_versions();
  orvel::engine::remove_downloaded_archives(paths);
  emit_hide_spinner();
  return {true, APP_NAME + " Updated Successfully!"};
}
