#pragma once
// The path table of the install, update and uninstall engines.
//
// `build_application_directories` computes the table that both engines'
// `application_directories` return: the same keys in the same order, built
// from the install base, the platform name, the environment, the home folder
// and the three latest versions. It touches nothing on disk.

#include <optional>
#include <string>
#include <vector>

#include "orvel/engine/manager.h"
#include "orvel/engine/path_table.h"

namespace orvel::engine {

struct PathTableInputs {
  std::string os_name;      // "Windows", "Darwin" or "Linux"
  std::string install_dir;  // the install base (I), used unchanged
  std::optional<std::string> application_version;
  std::optional<std::string> model_version;
  std::optional<std::string> binaries_version;
  // The update engine's `app_models_dir` (the components folder's "models"):
  // on Windows inserted before `app_installed_ico_path`, elsewhere last.
  bool with_models_dir = false;
  // The uninstall engine's table: `app_cache_dir` after `app_user_temp_dir`,
  // on Linux the older entries `app_legacy_desktop_file_path` and
  // `app_previous_desktop_file_path` before the icon, and no archive paths
  // (the versions are not needed).
  bool for_uninstall = false;
};

// The table, rows in this order:
//   app_install_dir, app_executable_dir, app_executable_path,
//   app_component_dir, app_user_data_dir, app_user_temp_dir,
//   app_binaries_dir, app_installer_path;
//   Windows: app_public_start_menu_directory_path,
//     app_public_start_menu_shortcut_path, app_public_desktop_shortcut_path,
//     app_user_start_menu_directory_path, app_user_start_menu_shortcut_path,
//     app_user_desktop_shortcut_path, app_windows_registry_key_path,
//     [app_models_dir,] app_installed_ico_path;
//   Linux: app_desktop_file_path, app_installed_icon_path;
//   (for the uninstall engine: app_cache_dir after app_user_temp_dir, on
//   Linux app_legacy_desktop_file_path and app_previous_desktop_file_path
//   before the icon, and nothing after the platform's rows)
//   then app_download_zip_path, models_download_zip_path,
//   binaries_download_zip_path [, app_models_dir].
// The shared folders come from OrvelPath; ProgramData, PUBLIC and
// XDG_DATA_HOME (an empty or relative value counts as unset) and the home
// folder are read on every call. Throws std::runtime_error "Unsupported
// operating system." for another platform name, then "Latest application
// version is not set.", "Latest model version is not set." or "Latest binaries
// version is not set." for the first version that is absent (an empty text
// passes).
ApplicationDirectories build_application_directories(const PathTableInputs& inputs);

// Everything before the last separator (the same separators); "" when none.
std::string parent_path_text(const std::string& os_name, const std::string& path);

}  // namespace orvel::engine
