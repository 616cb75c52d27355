/*
 * Turns the build setting, the process environment and the executable's folder into the
 * process-wide constants. process_inputs gathers the platform name, home folder, executable and
 * package folders and an environment lookup. compute applies the per-platform folder rules to
 * those inputs without touching any static, each get_*_by_os rule taking a variable or a
 * home-based fallback. apply copies the result into the OrvelPath statics, and
 * apply_path_constants derives the font and icon paths from the new HOME. initialize_constants
 * runs set_origin, then these steps in that order, then the style sheets.
 */
#include "orvel/config/config.h"

#include <filesystem>
#include <stdexcept>
#include <type_traits>

#include "orvel/config/styles.h"
#include "orvel/platform/platform.h"
#include "orvel/platform/system_text.h"

#ifndef ORVEL_RELEASE_ORIGIN
// Used only when the build defines no origin; initialize_constants hands it to
// OrvelServer::set_origin.
#define ORVEL_RELEASE_ORIGIN "https://releases.corvantis.com"
#endif

// BASE_URL is set first because both file addresses append to it: an origin X gives X +
// "/vantrel/production/versions.yaml". An origin ending in a slash would produce a doubled slash.
void OrvelServer::set_origin(const std::string& origin) {
  BASE_URL = origin + "/vantrel/production";
  VERSION_FILE_URL = BASE_URL + "/versions.yaml";
  LICENSE_FILE_URL = BASE_URL + "/assets/vantrel_license_agreement.md";
}

namespace {

// The variable's value, or the fallback when it is absent, empty or (for an
// XDG folder) relative. The fallback is formed only when needed, so a rule
// needs the home folder only when the variable is missing.
template <class Fallback>
std::string env_or(const OrvelPathInputs& inputs, const std::string& name, Fallback fallback) {
  // Without a lookup, every variable counts as absent and each rule takes its fallback.
  if (inputs.env) {
    if (auto value = inputs.env(name)) {
      // The usability check runs here again, so a relative XDG folder is rejected even when the
      // lookup returned it.
      if (orvel::platform::usable_environment_value(name, *value)) return *value;
    }
  }
  // A callable fallback is run only on this path, so require_home can throw only when the variable
  // is unusable; a string literal is copied as it is.
  if constexpr (std::is_invocable_v<Fallback>) {
    return fallback();
  } else {
    return std::string(fallback);
  }
}

// The exception passes up through compute and initialize_constants; nothing catches it in this
// file.
const std::string& require_home(const OrvelPathInputs& inputs) {
  if (inputs.home.empty()) throw std::runtime_error("The home folder could not be determined.");
  return inputs.home;
}

// The freedesktop data folder on Linux: XDG_DATA_HOME, else ~/.local/share.
std::string xdg_data_home(const OrvelPathInputs& in) {
  return env_or(in, "XDG_DATA_HOME",
                [&] { return OrvelPath::join(in.platform, {require_home(in), ".local", "share"}); });
}

}  // namespace

// For example, "C:\a\b.png" becomes "C:/a/b.png"; no other character changes.
std::string OrvelPath::curated_path_for_stylesheet(const std::string& path) {
  std::string result = path;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

std::string OrvelPath::join(const std::string& platform, const std::vector<std::string>& parts) {
  // Only the exact name "Windows" selects the backslash; any other name, the empty one included,
  // uses a slash.
  const char separator = platform == "Windows" ? '\\' : '/';
  std::string result;
  for (const auto& part : parts) {
    // A part ending in either slash gets no separator after it, on any platform. On Windows,
    // {"C:\Program Files", P} gives "C:\Program Files\" + P. In {"a", "", "b"} the separator comes
    // before the empty part, so the result is "a/b", not "a//b".
    if (!result.empty() && result.back() != separator && result.back() != '/') result += separator;
    result += part;
  }
  return result;
}

// Reads the platform name in force on each call, not the platform held in any OrvelPathInputs.
std::string OrvelPath::join(const std::vector<std::string>& parts) {
  return join(orvel::platform::platform_name(), parts);
}

// The nullopt branch is never reached from compute, which rejects other platforms before it
// dereferences this result.
std::optional<std::string> OrvelPath::get_app_default_install_dir_by_os(const OrvelPathInputs& in) {
  const auto& p = in.platform;
  if (p == "Windows") return join(p, {env_or(in, "ProgramFiles", "C:\\Program Files"), OrvelText::PUBLISHER});
  if (p == "Darwin") return std::string("/Applications");
  if (p == "Linux") return join(p, {require_home(in), "Applications"});
  return std::nullopt;
}

std::optional<std::string> OrvelPath::get_app_user_data_path_by_os(const OrvelPathInputs& in) {
  const auto& p = in.platform;
  const std::string P = OrvelText::PUBLISHER, N = OrvelText::APP_NAME;
  if (p == "Windows") {
    // A lambda, so the home folder is required only when LOCALAPPDATA is unusable.
    const auto local = [&] { return join(p, {require_home(in), "AppData", "Local"}); };
    return join(p, {env_or(in, "LOCALAPPDATA", local), P, N});
  }
  if (p == "Darwin") return join(p, {require_home(in), "Library", "Application Support", P, N});
  if (p == "Linux") return join(p, {xdg_data_home(in), P, N});
  return std::nullopt;
}

std::optional<std::string> OrvelPath::get_app_component_dir_by_os(const OrvelPathInputs& in) {
  const auto& p = in.platform;
  const std::string P = OrvelText::PUBLISHER, N = OrvelText::APP_NAME;
  // Components sit in a machine-wide folder on Windows and Darwin but in the user's XDG data
  // folder on Linux.
  if (p == "Windows") return join(p, {env_or(in, "ProgramData", "C:\\ProgramData"), P, N, "components"});
  if (p == "Darwin") return join(p, {"/Library", "Application Support", P, N, "components"});
  if (p == "Linux") {
    return join(p, {xdg_data_home(in), P, N, "components"});
  }
  return std::nullopt;
}

std::optional<std::string> OrvelPath::get_app_binaries_dir_by_os(const OrvelPathInputs& in) {
  const auto& p = in.platform;
  const std::string P = OrvelText::PUBLISHER, N = OrvelText::APP_NAME;
  if (p == "Windows") return join(p, {env_or(in, "ProgramData", "C:\\ProgramData"), P, N, "binaries"});
  // Unlike components, the binaries on Darwin live under the user's home folder.
  if (p == "Darwin") return join(p, {require_home(in), "Library", "Application Support", P, N, "binaries"});
  if (p == "Linux") {
    return join(p, {xdg_data_home(in), P, N, "binaries"});
  }
  return std::nullopt;
}

std::optional<std::string> OrvelPath::get_app_user_temp_dir_by_os(const OrvelPathInputs& in) {
  const auto& p = in.platform;
  // The publisher name with "Temp" appended directly, with no separator.
  const std::string T = std::string(OrvelText::PUBLISHER) + "Temp";
  if (p == "Windows") {
    const auto temp = [&] { return join(p, {require_home(in), "AppData", "Local", "Temp"}); };
    return join(p, {env_or(in, "TEMP", temp), T});
  }
  if (p == "Darwin") return join(p, {require_home(in), "Library", "Caches", T});
  if (p == "Linux") {
    // XDG_CACHE_HOME, else ~/.cache.
    return join(p, {env_or(in, "XDG_CACHE_HOME", [&] { return join(p, {require_home(in), ".cache"}); }), T});
  }
  return std::nullopt;
}

std::optional<std::string> OrvelPath::get_app_installer_filename_by_os(const OrvelPathInputs& in) {
  if (in.platform == "Windows") return std::string("installer.exe");
  if (in.platform == "Darwin") return std::string("installer.app");
  if (in.platform == "Linux") return std::string("installer.AppImage");
  return std::nullopt;
}

OrvelPathValues OrvelPath::compute(const OrvelPathInputs& in) {
  const auto& p = in.platform;
  // This check comes first so that each dereference below holds a value; an empty platform name is
  // reported as "(unknown)".
  if (p != "Windows" && p != "Darwin" && p != "Linux") {
    throw std::runtime_error("Unsupported operating system: " + (p.empty() ? std::string("(unknown)") : p));
  }
  OrvelPathValues v;
  // Prefers the resolved package folder; when resolution failed, it falls back to the unresolved
  // executable_dir/orvel.
  v.HOME = in.package_dir.empty() ? join(p, {in.executable_dir, "orvel"}) : in.package_dir;
  v.APP_DEFAULT_INSTALL_DIR = *get_app_default_install_dir_by_os(in);
  v.APP_USER_DATA_DIR = *get_app_user_data_path_by_os(in);
  v.APP_COMPONENT_DIR = *get_app_component_dir_by_os(in);
  v.APP_BINARIES_DIR = *get_app_binaries_dir_by_os(in);
  v.APP_USER_TEMP_DIR = *get_app_user_temp_dir_by_os(in);
  // The cache is always a subfolder of the user-data folder.
  v.APP_CACHE_DIR = join(p, {v.APP_USER_DATA_DIR, "cache"});
  v.APP_INSTALLER_FILENAME = *get_app_installer_filename_by_os(in);
  v.APP_INSTALLER_PATH = join(p, {v.APP_BINARIES_DIR, v.APP_INSTALLER_FILENAME});
  v.APP_CONFIG_FILENAME = "configuration.json";
  v.LICENSES_DIR = join(p, {v.HOME, "assets", "licenses"});
  v.THIRD_PARTY_NOTICES_PATH = join(p, {v.LICENSES_DIR, "THIRD_PARTY_NOTICES.txt"});
  // Joined with the platform's separator, so on Darwin and Linux this key uses slashes.
  v.APP_WINDOWS_REGISTRY_KEY_PATH =
      join(p, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Uninstall", OrvelText::APP_NAME});
  return v;
}

OrvelPathInputs OrvelPath::process_inputs() {
  OrvelPathInputs inputs;
  inputs.platform = orvel::platform::platform_name();
  inputs.home = orvel::platform::home_folder();
  inputs.executable_dir = orvel::platform::executable_folder();
  // The error_code overload never throws; on failure package_dir stays empty and compute uses its
  // fallback.
  std::error_code error;
  // The package folder beside the executable, links resolved where it exists
  // (a linked package folder may have another name than "orvel").
  const auto package = std::filesystem::weakly_canonical(
      orvel::platform::path_from_utf8(inputs.executable_dir) / "orvel", error);
  if (!error) inputs.package_dir = orvel::platform::utf8_from_path(package);
  inputs.env = orvel::platform::usable_environment_variable;
  return inputs;
}

void OrvelPath::apply(const OrvelPathValues& v) {
  HOME = v.HOME;
  APP_DEFAULT_INSTALL_DIR = v.APP_DEFAULT_INSTALL_DIR;
  APP_USER_DATA_DIR = v.APP_USER_DATA_DIR;
  APP_COMPONENT_DIR = v.APP_COMPONENT_DIR;
  APP_BINARIES_DIR = v.APP_BINARIES_DIR;
  APP_USER_TEMP_DIR = v.APP_USER_TEMP_DIR;
  APP_CACHE_DIR = v.APP_CACHE_DIR;
  APP_INSTALLER_FILENAME = v.APP_INSTALLER_FILENAME;
  APP_INSTALLER_PATH = v.APP_INSTALLER_PATH;
  APP_CONFIG_FILENAME = v.APP_CONFIG_FILENAME;
  LICENSES_DIR = v.LICENSES_DIR;
  THIRD_PARTY_NOTICES_PATH = v.THIRD_PARTY_NOTICES_PATH;
  APP_WINDOWS_REGISTRY_KEY_PATH = v.APP_WINDOWS_REGISTRY_KEY_PATH;
}

// Positional aggregate initialisation: this order must match the field order of OrvelPathValues,
// so a new field needs adding in both places.
OrvelPathValues OrvelPath::current() {
  return OrvelPathValues{HOME, APP_DEFAULT_INSTALL_DIR, APP_USER_DATA_DIR, APP_COMPONENT_DIR,
                         APP_BINARIES_DIR, APP_USER_TEMP_DIR, APP_CACHE_DIR, APP_INSTALLER_FILENAME,
                         APP_INSTALLER_PATH, APP_CONFIG_FILENAME, LICENSES_DIR, THIRD_PARTY_NOTICES_PATH,
                         APP_WINDOWS_REGISTRY_KEY_PATH};
}

// apply runs first because every asset path below is built from the new OrvelPath::HOME. These
// joins use the platform name in force.
void apply_path_constants(const OrvelPathValues& values) {
  OrvelPath::apply(values);
  const auto icon = [](const char* file) { return OrvelPath::join({OrvelPath::HOME, "assets", "ui", "icons", file}); };
  OrvelFont::CUSTOM_FONT = OrvelPath::join({OrvelPath::HOME, "assets", "ui", "fonts", "open_sans.ttf"});
  OrvelIcons::VANTREL = icon("vantrel.png");
  OrvelIcons::VANTREL_ICO = icon("vantrel.ico");
  OrvelIcons::VANTREL_ICNS = icon("vantrel.icns");
  OrvelIcons::SIDE_BANNER = icon("orvel_banner.jpg");
  OrvelIcons::INSTALL = icon("install.png");
  OrvelIcons::TRASH = icon("trash.png");
  OrvelIcons::UPDATE = icon("update.png");
  OrvelIcons::APPLY = icon("apply.png");
  OrvelIcons::CANCEL = icon("cancel.png");
  OrvelIcons::SEARCH = icon("search.png");
  OrvelIcons::ERROR = icon("error.png");
  OrvelIcons::INFO = icon("info.png");
}

// set_origin runs before compute, so when compute throws, the server addresses are already set
// while OrvelPath and the asset paths keep their earlier values.
void initialize_constants() {
  OrvelServer::set_origin(ORVEL_RELEASE_ORIGIN);
  apply_path_constants(OrvelPath::compute(OrvelPath::process_inputs()));
  initialize_styles();
}
