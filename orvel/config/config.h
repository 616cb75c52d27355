#pragma once
// The program's constants. Fixed texts and numbers are compile-time constants;
// everything that depends on the build setting, the environment or the
// executable's folder (server addresses, folders, asset paths) is filled in
// once by `initialize_constants()`, which `main` calls before anything else
// runs. Read-only afterwards, so every thread reads them without locking.

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct OrvelServer {
  static inline std::string BASE_URL;
  static inline std::string VERSION_FILE_URL;
  static inline std::string LICENSE_FILE_URL;
  static constexpr int TIMEOUT_SECONDS = 3;
  static constexpr int RETRIES = 3;

  // Sets the addresses from an origin (scheme and host, no trailing slash).
  static void set_origin(const std::string& origin);
};

struct OrvelText {
  static constexpr const char* APP_NAME = "Corvantis Vantrel";
  static constexpr const char* APP_ABBREVIATION = "vantrel";
  static constexpr const char* PUBLISHER = "Corvantis";
  static constexpr const char* LINUX_APP_ID = "corvantis.vantrel";
  static constexpr const char* INSTALLER_VERSION = "1.8.0";
};

// Inputs of the folder rules: everything the folders depend on.
struct OrvelPathInputs {
  std::string platform;        // "Windows", "Darwin" or "Linux"
  std::string home;            // the user's home (profile) folder
  std::string executable_dir;  // folder of the running executable, links resolved
  // Environment lookup; an absent or empty variable is std::nullopt (a
  // relative XDG folder counts as unset too, whatever the lookup gives).
  std::function<std::optional<std::string>(const std::string&)> env;
  // The package folder with links resolved; when empty, executable_dir/orvel.
  std::string package_dir;
};

// The per-platform folders and file names.
struct OrvelPathValues {
  std::string HOME;
  std::string APP_DEFAULT_INSTALL_DIR;
  std::string APP_USER_DATA_DIR;
  std::string APP_COMPONENT_DIR;
  std::string APP_BINARIES_DIR;
  std::string APP_USER_TEMP_DIR;
  std::string APP_CACHE_DIR;
  std::string APP_INSTALLER_FILENAME;
  std::string APP_INSTALLER_PATH;
  std::string APP_CONFIG_FILENAME;
  std::string LICENSES_DIR;
  std::string THIRD_PARTY_NOTICES_PATH;
  std::string APP_WINDOWS_REGISTRY_KEY_PATH;
};

struct OrvelPath {
  static inline std::string HOME;
  static inline std::string APP_DEFAULT_INSTALL_DIR;
  static inline std::string APP_USER_DATA_DIR;
  static inline std::string APP_COMPONENT_DIR;
  static inline std::string APP_BINARIES_DIR;
  static inline std::string APP_USER_TEMP_DIR;
  static inline std::string APP_CACHE_DIR;
  static inline std::string APP_INSTALLER_FILENAME;
  static inline std::string APP_INSTALLER_PATH;
  static inline std::string APP_CONFIG_FILENAME;
  static inline std::string LICENSES_DIR;
  static inline std::string THIRD_PARTY_NOTICES_PATH;
  static inline std::string APP_WINDOWS_REGISTRY_KEY_PATH;

  // Every backslash replaced by a forward slash (a path fit for a style sheet).
  static std::string curated_path_for_stylesheet(const std::string& path);

  // The platform's path join: components in order, separated by a backslash
  // on "Windows" and a slash elsewhere; no separator is added after a
  // component that already ends with one; an empty first component adds nothing.
  static std::string join(const std::string& platform, const std::vector<std::string>& parts);
  // The same with the platform name in force.
  static std::string join(const std::vector<std::string>& parts);

  // The folder rules as a pure function. Throws std::runtime_error for an
  // unsupported platform or an empty home folder.
  static OrvelPathValues compute(const OrvelPathInputs& inputs);

  // Inputs of the running process: platform name in force, home folder,
  // executable folder and the process environment.
  static OrvelPathInputs process_inputs();

  // Replaces the process-wide members (start-up; tests for a scope).
  static void apply(const OrvelPathValues& values);
  static OrvelPathValues current();

 private:
  static std::optional<std::string> get_app_default_install_dir_by_os(const OrvelPathInputs& inputs);
  static std::optional<std::string> get_app_user_data_path_by_os(const OrvelPathInputs& inputs);
  static std::optional<std::string> get_app_component_dir_by_os(const OrvelPathInputs& inputs);
  static std::optional<std::string> get_app_binaries_dir_by_os(const OrvelPathInputs& inputs);
  static std::optional<std::string> get_app_user_temp_dir_by_os(const OrvelPathInputs& inputs);
  static std::optional<std::string> get_app_installer_filename_by_os(const OrvelPathInputs& inputs);
};

struct OrvelSizes {
  static constexpr int PADDING_0 = 5;
  static constexpr int PADDING_1 = 10;
  static constexpr int PADDING_2 = 20;
  static constexpr int BORDER_RADIUS_0 = 5;
  static constexpr int BORDER_RADIUS_1 = 10;
  static constexpr int BORDER_RADIUS_2 = 20;
  static constexpr int ELEMENT_THICKNESS_0 = 5;
  static constexpr int ELEMENT_THICKNESS_1 = 10;
  static constexpr int SLIDER_TRACK_WIDTH = 2;
  static constexpr int SLIDER_HANDLE_WIDTH = 14;
};

struct OrvelFont {
  static inline std::string CUSTOM_FONT;
  static constexpr int REGULAR = 400;
  static constexpr int SEMIBOLD = 500;
  static constexpr int BOLD = 700;
  static constexpr int EXTRABOLD = 800;
  static constexpr const char* UNIT = "px";
  static constexpr int LABEL_SIZE_0 = 12;
  static constexpr int LABEL_SIZE_1 = 14;
  static constexpr int LABEL_SIZE_2 = 16;
  static constexpr int LABEL_SIZE_3 = 18;
  static constexpr const char* LABEL_SPACING_UNIT = "em";
  static constexpr double LABEL_SPACING = 0.7;
};

struct OrvelColor {
  static constexpr const char* WHITE = "#FFFFFF";
  static constexpr const char* BLACK = "#000000";
  static constexpr const char* SHADE_0 = "#1C1B22";
  static constexpr const char* SHADE_1 = "#2C2938";
  static constexpr const char* SHADE_2 = "#413A52";
  static constexpr const char* SHADE_3 = "#BAB1D1";
  static constexpr const char* RED_1 = "#C5223D";
  static constexpr const char* RED_2 = "#D53649";
  static constexpr const char* RED_3 = "#F06470";
  static constexpr const char* ORANGE_1 = "#8F462F";
  static constexpr const char* ORANGE_2 = "#A95B42";
  static constexpr const char* ORANGE_3 = "#D68466";
  static constexpr const char* BLUE_1 = "#0874A8";
  static constexpr const char* BLUE_2 = "#168FBF";
  static constexpr const char* BLUE_3 = "#39BCE8";
  static constexpr const char* FUCHSIA_1 = "#8E2786";
  static constexpr const char* FUCHSIA_2 = "#AD459F";
  static constexpr const char* FUCHSIA_3 = "#D66CCB";
};

struct OrvelIcons {
  static inline std::string VANTREL;
  static inline std::string VANTREL_ICO;
  static inline std::string VANTREL_ICNS;
  static inline std::string SIDE_BANNER;
  static inline std::string INSTALL;
  static inline std::string TRASH;
  static inline std::string UPDATE;
  static inline std::string APPLY;
  static inline std::string CANCEL;
  static inline std::string SEARCH;
  static inline std::string ERROR;
  static inline std::string INFO;
};

// Builds every environment-dependent constant once, in order: server
// addresses, folders, font, icons, then the style sheets. Throws
// std::runtime_error when the folders cannot be formed (unsupported platform,
// no home folder).
void initialize_constants();

// Recomputes the folder-dependent constants (OrvelPath, OrvelFont, OrvelIcons)
// from `values`; used by initialize_constants and by tests for a scope.
void apply_path_constants(const OrvelPathValues& values);
