// The macOS update: the application bundle and the models belong to root and
// are replaced together by one script that an administrator authorises; the
// manager's own bundle in the per-user binaries folder is replaced without
// elevation. Every extraction keeps the bundles' metadata (ditto).

#include <exception>

#include "orvel/config/config.h"
#include "orvel/engine/engine_steps.h"
#include "orvel/engine/updater.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace {

const std::string APP_NAME = OrvelText::APP_NAME;

}  // namespace

// Builds the root-owned part of the update as one script: for the application and the models,
// whichever need an update, it adds a scripted replacement. It turns them into lines that extract
// with the ditto flags -x -k --rsrc, and lists each archive for extraction. Any exception while
// building this ends the step with its message after an error line, before anything runs.
// Otherwise it passes the lines, the archives and the prompt to run_macos_elevated_step and
// returns that step's pair unchanged.
std::pair<bool, std::string> Updater::run_macos_elevated_update() {
  const ApplicationDirectories paths = application_directories();
  std::vector<std::string> lines;
  std::vector<orvel::engine::DittoExtraction> extractions;
  try {
    // Each out-of-date component is extracted beside its place and checked
    // before any of them replaces what is there.
    std::vector<orvel::engine::ScriptedReplacement> replacements;
    if (application_needs_update()) replacements.push_back(orvel::engine::macos_scripted_application(*this, paths));
    if (models_need_update()) replacements.push_back(orvel::engine::macos_scripted_models(paths));
    lines = orvel::engine::macos_replacement_lines(replacements, {"-x", "-k", "--rsrc"});
    // Each extraction entry holds the archive path, with its second member left empty.
    for (const auto& scripted : replacements) extractions.push_back({scripted.replacement.zip_path, {}});
  } catch (const std::exception& error) {
    orvel::log::error("Error during admin update", error.what());
    return {false, error.what()};
  }
  return orvel::engine::run_macos_elevated_step(
      paths.at("app_executable_dir"), lines, extractions,
      APP_NAME + " Updater needs administrator privileges to update the application.",
      orvel::engine::MACOS_UPDATE_STEP_TEXTS);
}

OperationResult Updater::update_application_macos() {
  ApplicationDirectories paths;
  if (auto ended = begin_update(paths, "app_executable_dir")) return *ended;

  for (const char* key : {"app_user_data_dir", "app_binaries_dir", "app_user_temp_dir"}) {
    orvel::app_ops::create_directory(paths.at(key));
  }
  sleep_thread_for_ms(250);
  emit_hide_spinner();

  if (auto current = nothing_to_update()) return *current;

  // Both answers are taken once here, so the downloads and the test for the elevated step rest on
  // the same reading; run_macos_elevated_update asks again for itself.
  const bool application = application_needs_update();
  const bool models = models_need_update();
  if (application) {
    if (auto failed = download_application(paths)) return *failed;
  }
  if (models) {
    const std::string& version = *latest_model_version;
    if (auto failed = download_component("models", version, paths.at("models_download_zip_path"),
                                         "Downloading AI Models [" + version + "]", "AI Models")) {
      return *failed;
    }
  }
  // One elevated step covers both components, so the administrator is asked once even when both
  // are out of date. The status names the latest application version even when only the models
  // changed.
  if (application || models) {
    emit_clear_bar();
    emit_status("Updating " + APP_NAME + " to " + *latest_application_version);
    emit_show_spinner();
    const auto [succeeded, error_text] = run_macos_elevated_update();
    emit_hide_spinner();
    if (!succeeded) {
      emit_status("Error during update.");
      return {false, error_text};
    }
  }

  // The binaries are replaced after the elevated step and without elevation. An exception from the
  // download, the replacement or chmod is logged and ends the flow with the binaries extraction
  // failure.
  if (binaries_need_update()) {
    const std::string& version = *latest_binaries_version;
    const std::string& installer_bundle = paths.at("app_installer_path");
    const std::string installer_executable = orvel::engine::macos_installer_executable(paths);
    try {
      // The manager bundle in use stays until its replacement is in place.
      if (auto failed = download_binaries(paths)) return *failed;
      if (orvel::engine::path_exists(installer_bundle)) {
        orvel::log::info("Binaries are outdated, updating to version " + version + ".");
      }
      emit_show_spinner();
      emit_clear_bar();
      emit_status("Updating " + APP_NAME + " Binaries to " + version);
      if (replace_component(orvel::engine::binaries_replacement(os_name, paths)) != ReplacementOutcome::Replaced) {
        return extraction_failure(APP_NAME + " Binaries");
      }
      // The executable inside the replaced bundle is made executable again; the call is waited for
      // before the spinner is hidden.
      orvel::engine::run_and_wait("chmod", {"+x", installer_executable});
      emit_hide_spinner();
    } catch (const std::exception& error) {
      orvel::log::error("Error updating " + APP_NAME + " Binaries", error.what());
      return extraction_failure(APP_NAME + " Binaries");
    }
  }

  // Reached only when every component that needed an update was replaced.
  return finish_update(paths);
}
