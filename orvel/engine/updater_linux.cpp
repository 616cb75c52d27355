// The Linux update: the AppImage in the install base, the models in the
// components folder and installer.AppImage in the binaries folder, all in
// folders the user owns; a replaced AppImage gets its desktop entry and icon
// written again.

#include "orvel/config/config.h"
#include "orvel/engine/engine_steps.h"
#include "orvel/engine/updater.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace {

const std::string APP_NAME = OrvelText::APP_NAME;

}  // namespace

OperationResult Updater::update_application_linux() {
  ApplicationDirectories paths;
  if (auto ended = begin_update(paths, "app_executable_path")) return *ended;

  for (const char* key : {"app_install_dir", "app_component_dir", "app_user_data_dir", "app_binaries_dir",
                          "app_user_temp_dir"}) {
    orvel::app_ops::create_directory(paths.at(key));
  }
  sleep_thread_for_ms(250);
  emit_hide_spinner();

  if (auto current = nothing_to_update()) return *current;

  if (application_needs_update()) {
    const std::string& version = *latest_application_version;
    if (auto failed = download_application(paths)) return *failed;
    emit_clear_bar();
    emit_status("Updating " + APP_NAME + " to " + version);
    // The new AppImage, executable, takes the old one's place in one step.
    if (replace_component(orvel::engine::application_replacement(os_name, paths)) != ReplacementOutcome::Replaced) {
      return extraction_failure(APP_NAME);
    }
    if (!create_linux_desktop_entry()) {
      return {false, "Unable to create Applications entry, Updater may not have the necessary permissions."};
    }
  }

  if (models_need_update()) {
    if (auto failed = replace_models(paths)) return *failed;
  }

  if (binaries_need_update()) {
    const std::string& version = *latest_binaries_version;
    // The manager program in use stays until its replacement is in place.
    if (auto failed = download_binaries(paths)) return *failed;
    if (orvel::engine::path_exists(paths.at("app_installer_path"))) {
      orvel::log::info("Binaries are outdated, updating to version " + version + ".");
    }
    emit_show_spinner();
    emit_clear_bar();
    emit_status("Updating " + APP_NAME + " Binaries to " + version);
    if (replace_component(orvel::engine::binaries_replacement(os_name, paths)) != ReplacementOutcome::Replaced) {
      return extraction_failure(APP_NAME + " Binaries");
    }
    emit_hide_spinner();
  }

  return finish_update(paths);
}
