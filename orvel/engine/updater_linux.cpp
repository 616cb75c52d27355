// The Linux update: the AppImage in the install base, the models in the
// components folder and installer.AppImage in the binaries folder, all in
// folders the user owns; a replaced AppImage gets its desktop entry and icon
// written again.

#include <exception>
#include <filesystem>

#include "orvel/config/config.h"
#include "orvel/engine/engine_steps.h"
#include "orvel/engine/updater.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace fs = std::filesystem;

namespace {

const std::string APP_NAME = OrvelText::APP_NAME;

bool is_regular_file(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(orvel::platform::path_from_utf8(path), error));
}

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
    const std::string& app_image = paths.at("app_executable_path");
    try {
      orvel::engine::remove_file_if_present(app_image);
      if (!decompress_zip(paths.at("app_download_zip_path"), paths.at("app_install_dir"))) {
        return extraction_failure(APP_NAME);
      }
      // An archive without the AppImage leaves nothing to start: that is a
      // failed update, not a success.
      if (!is_regular_file(app_image)) {
        orvel::log::error("The application archive did not provide " + app_image);
        return extraction_failure(APP_NAME);
      }
      orvel::engine::make_executable_if_present(app_image);
    } catch (const std::exception& error) {
      // The text names the step that failed (removal or mode) and the file.
      orvel::log::error("Unable to replace " + app_image, error.what());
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
    // The manager program in use stays until its replacement is here.
    if (auto failed = download_binaries(paths)) return *failed;
    const std::string& installer = paths.at("app_installer_path");
    try {
      if (orvel::engine::path_exists(installer)) {
        orvel::log::info("Binaries are outdated, updating to version " + version + ".");
        orvel::engine::remove_file_if_present(installer);
      }
      emit_show_spinner();
      emit_clear_bar();
      emit_status("Updating " + APP_NAME + " Binaries to " + version);
      if (!decompress_zip(paths.at("binaries_download_zip_path"), paths.at("app_binaries_dir"))) {
        return extraction_failure(APP_NAME + " Binaries");
      }
      orvel::engine::make_executable_if_present(installer);
      emit_hide_spinner();
    } catch (const std::exception& error) {
      orvel::log::error("Unable to replace " + installer, error.what());
      return extraction_failure(APP_NAME + " Binaries");
    }
  }

  return finish_update(paths);
}
