/*
 * Fills one ApplicationDirectories table row by row, so the order of the add calls is the order of
 * the rows. The rows every platform shares come first through add_common, then the platform's own
 * rows, then, unless the table is for uninstalling, the three archive paths. The version checks
 * run only after the platform branch, so an unknown platform name is reported before a missing
 * version. parent_path_text is a plain text split that never looks at the disk.
 */
#include "orvel/engine/application_directories.h"

#include <stdexcept>

#include "orvel/config/config.h"
#include "orvel/platform/platform.h"
#include "orvel/platform/system_text.h"

namespace orvel::engine {
namespace {

// An environment variable that is present and usable: not empty and, for an
// XDG folder, absolute.
std::optional<std::string> env(const char* name) { return orvel::platform::usable_environment_variable(name); }

// The home folder, or OrvelPath::HOME when the platform reports an empty one, so every path joined
// below still has a base.
std::string home() {
  const std::string folder = orvel::platform::home_folder();
  return folder.empty() ? OrvelPath::HOME : folder;
}

}  // namespace

ApplicationDirectories build_application_directories(const PathTableInputs& inputs) {
  const std::string& os = inputs.os_name;
  // join is given os_name, so the platform named in the inputs, not the running one, decides how
  // the parts are joined.
  const auto join = [&os](const std::vector<std::string>& parts) { return OrvelPath::join(os, parts); };
  const std::string& I = inputs.install_dir;
  const std::string N = OrvelText::APP_NAME;
  const std::string A = OrvelText::APP_ABBREVIATION;

  ApplicationDirectories table;
  // Captures the table by reference and must run before any platform row so that these rows come
  // first; app_cache_dir appears only in the uninstall table, between app_user_temp_dir and
  // app_binaries_dir.
  const auto add_common = [&](const std::string& executable_dir, const std::string& executable_path) {
    table.add("app_install_dir", I);
    table.add("app_executable_dir", executable_dir);
    table.add("app_executable_path", executable_path);
    table.add("app_component_dir", OrvelPath::APP_COMPONENT_DIR);
    table.add("app_user_data_dir", OrvelPath::APP_USER_DATA_DIR);
    table.add("app_user_temp_dir", OrvelPath::APP_USER_TEMP_DIR);
    if (inputs.for_uninstall) table.add("app_cache_dir", OrvelPath::APP_CACHE_DIR);
    table.add("app_binaries_dir", OrvelPath::APP_BINARIES_DIR);
    table.add("app_installer_path", OrvelPath::APP_INSTALLER_PATH);
  };
  // Computed before the branch because the update table places this row in one of two spots:
  // inside the Windows rows, or after the archive paths elsewhere.
  const std::string models_dir = join({OrvelPath::APP_COMPONENT_DIR, "models"});

  if (os == "Windows") {
    const std::string executable_dir = join({I, N});
    add_common(executable_dir, join({executable_dir, A + ".exe"}));
    // A variable that is unset, empty or relative falls back to the fixed folder given here.
    const std::string program_data = env("ProgramData").value_or("C:\\ProgramData");
    const std::string public_folder = env("PUBLIC").value_or("C:\\Users\\Public");
    const std::string H = home();
    const std::string public_start_menu = join({program_data, "Microsoft", "Windows", "Start Menu", "Programs", N});
    const std::string user_start_menu =
        join({H, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", N});
    table.add("app_public_start_menu_directory_path", public_start_menu);
    table.add("app_public_start_menu_shortcut_path", join({public_start_menu, N + ".lnk"}));
    table.add("app_public_desktop_shortcut_path", join({public_folder, "Desktop", N + ".lnk"}));
    table.add("app_user_start_menu_directory_path", user_start_menu);
    table.add("app_user_start_menu_shortcut_path", join({user_start_menu, N + ".lnk"}));
    table.add("app_user_desktop_shortcut_path", join({H, "Desktop", N + ".lnk"}));
    table.add("app_windows_registry_key_path", OrvelPath::APP_WINDOWS_REGISTRY_KEY_PATH);
    if (inputs.with_models_dir) table.add("app_models_dir", models_dir);
    table.add("app_installed_ico_path", join({executable_dir, "orvel", "assets", "ui", "icons", A + ".ico"}));
  } else if (os == "Darwin") {
    // On macOS the bundle counts as the executable folder, e.g. I = /Applications gives
    // /Applications/<N>.app as the folder and /Applications/<N>.app/Contents/MacOS/<A> as the
    // executable.
    const std::string bundle = join({I, N + ".app"});
    add_common(bundle, join({bundle, "Contents", "MacOS", A}));
  } else if (os == "Linux") {
    // On Linux the install base itself is the executable folder and the AppImage sits directly in
    // it.
    add_common(I, join({I, N + ".AppImage"}));
    // The data home is read once for each of the two folders.
    const std::string applications_dir =
        join({env("XDG_DATA_HOME").value_or(join({home(), ".local", "share"})), "applications"});
    const std::string icons_dir =
        join({env("XDG_DATA_HOME").value_or(join({home(), ".local", "share"})), "icons", "hicolor", "512x512", "apps"});
    table.add("app_desktop_file_path", join({applications_dir, std::string(OrvelText::LINUX_APP_ID) + ".desktop"}));
    if (inputs.for_uninstall) {
      table.add("app_legacy_desktop_file_path", join({applications_dir, A + ".desktop"}));
      table.add("app_previous_desktop_file_path", join({applications_dir, "kolvane.desktop"}));
    }
    table.add("app_installed_icon_path", join({icons_dir, A + ".png"}));
  } else {
    throw std::runtime_error("Unsupported operating system.");
  }

  // The uninstall table ends here, so it needs none of the three versions.
  if (inputs.for_uninstall) return table;

  // Only an absent version throws; an empty one passes and yields names such as models_.zip.
  if (!inputs.application_version) throw std::runtime_error("Latest application version is not set.");
  if (!inputs.model_version) throw std::runtime_error("Latest model version is not set.");
  if (!inputs.binaries_version) throw std::runtime_error("Latest binaries version is not set.");

  const std::string& T = OrvelPath::APP_USER_TEMP_DIR;
  table.add("app_download_zip_path", join({T, A + "_" + *inputs.application_version + ".zip"}));
  table.add("models_download_zip_path", join({T, "models_" + *inputs.model_version + ".zip"}));
  table.add("binaries_download_zip_path", join({T, "binaries_" + *inputs.binaries_version + ".zip"}));
  // On Windows this row was already added inside the platform rows; on the other platforms it is
  // new here and so lands after the archive paths.
  if (inputs.with_models_dir) table.set("app_models_dir", models_dir);
  return table;
}

// Trailing separators are skipped first, so "/a/b/" gives "/a". A path made only of separators, or
// with no separator before its last name, gives "". A parent that is the root keeps its single
// separator: "/a" gives "/". On Windows both slashes count, so "C:\x/y" gives "C:\x".
std::string parent_path_text(const std::string& os_name, const std::string& path) {
  const std::size_t end = path.find_last_not_of(os_name == "Windows" ? "/\\" : "/");
  if (end == std::string::npos) return {};
  const std::size_t separator = path.find_last_of(os_name == "Windows" ? "/\\" : "/", end);
  if (separator == std::string::npos) return {};
  if (separator == 0) return path.substr(0, 1);
  return path.substr(0, separator);
}

}  // namespace orvel::engine
