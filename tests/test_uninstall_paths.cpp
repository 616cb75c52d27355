// The uninstall engine's path table on each platform, and the platform
// dispatch.

#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/uninstaller.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/platform/platform.h"
#include "support/test_environment.h"
#include "support/uninstall_harness.h"

using orvel::platform::ScopedPlatformName;
using orvel::test::MachineScope;
using orvel::test::make_temp_dir;
using orvel::test::run_uninstall;
using orvel::test::ScopedEnv;
using orvel::test::write_file;

namespace {

// These are the keys every platform table has, in this order; keys() is compared by equality, so
// order matters, and Darwin has exactly these.
const std::vector<std::string> COMMON = {"app_install_dir",   "app_executable_dir", "app_executable_path",
                                         "app_component_dir", "app_user_data_dir",  "app_user_temp_dir",
                                         "app_cache_dir",     "app_binaries_dir",   "app_installer_path"};

// Returns a copy of keys with more appended in order, which builds a platform's expected key list.
std::vector<std::string> with(std::vector<std::string> keys, const std::vector<std::string>& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// The folders of `platform` for the home folder `home` and the environment
// in force; configuration.json is read from a fresh temporary folder instead
// of the user data folder.
class PlatformScope {
 public:
  // Members are built in declaration order: the platform name and HOME are set before saved_
  // captures the current constants, so process_inputs below already sees the new platform and
  // home.
  PlatformScope(const std::string& platform, const std::string& home)
      : name_(platform), home_("HOME", home.c_str()), saved_(OrvelPath::current()) {
    // Computes every path for the overridden platform and environment, then points only the user
    // data folder at a temporary folder before applying the result.
    OrvelPathInputs inputs = OrvelPath::process_inputs();
    OrvelPathValues values = OrvelPath::compute(inputs);
    config_dir_ = make_temp_dir("config").string();
    values.APP_USER_DATA_DIR = config_dir_;
    apply_path_constants(values);
  }
  // Restores the saved constants first; the member destructors then restore HOME and the platform
  // name.
  ~PlatformScope() { apply_path_constants(saved_); }

  // A table of an engine that has read `config`.
  ApplicationDirectories table(const std::string& config) const {
    // Rewrites the configuration on each call, so one scope can be asked for tables of several
    // configurations.
    write_file(OrvelPath::join({config_dir_, "configuration.json"}), config);
    Uninstaller engine(nullptr);
    // For a configuration with no usable install base, table() throws runtime_error, as
    // NoUsableInstallBaseNoTable expects.
    EXPECT_TRUE(engine.initialize());
    return engine.application_directories();
  }

 private:
  ScopedPlatformName name_;
  ScopedEnv home_;
  OrvelPathValues saved_;
  std::string config_dir_;
};

}  // namespace

TEST(UninstallPaths, Linux) {
  // With XDG_DATA_HOME unset, the data paths fall back to the home folder's .local/share, as the
  // expected values show.
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  PlatformScope linux_("Linux", "/home/ann");
  auto table = linux_.table(R"({"install_directory": "/home/ann/Applications"})");
  // Linux has the common keys plus four entries for its desktop files and icon.
  EXPECT_EQ(table.keys(), with(COMMON, {"app_desktop_file_path", "app_legacy_desktop_file_path",
                                          "app_previous_desktop_file_path", "app_installed_icon_path"}));
  EXPECT_EQ(table.at("app_executable_dir"), "/home/ann/Applications");
  EXPECT_EQ(table.at("app_executable_path"), "/home/ann/Applications/Corvantis Vantrel.AppImage");
  EXPECT_EQ(table.at("app_component_dir"), "/home/ann/.local/share/Corvantis/Corvantis Vantrel/components");
  // The cache folder is taken as it stands from the path constant.
  EXPECT_EQ(table.at("app_cache_dir"), OrvelPath::APP_CACHE_DIR);
  EXPECT_EQ(table.at("app_desktop_file_path"), "/home/ann/.local/share/applications/corvantis.vantrel.desktop");
  EXPECT_EQ(table.at("app_legacy_desktop_file_path"), "/home/ann/.local/share/applications/vantrel.desktop");
  EXPECT_EQ(table.at("app_previous_desktop_file_path"), "/home/ann/.local/share/applications/kolvane.desktop");
  EXPECT_EQ(table.at("app_installed_icon_path"), "/home/ann/.local/share/icons/hicolor/512x512/apps/vantrel.png");

  // The data home is read at every access; a stored trailing separator stays
  // where the base is used alone and is not doubled where it is joined.
  ScopedEnv data("XDG_DATA_HOME", "/data/xdg");
  // A new engine reads the new configuration, and the data home set above now replaces
  // .local/share.
  table = linux_.table(R"({"install_directory": "/opt/apps/"})");
  EXPECT_EQ(table.at("app_executable_dir"), "/opt/apps/");
  // The trailing separator is not doubled: "/opt/apps/" joined with the file name gives
  // "/opt/apps/Corvantis Vantrel.AppImage".
  EXPECT_EQ(table.at("app_executable_path"), "/opt/apps/Corvantis Vantrel.AppImage");
  EXPECT_EQ(table.at("app_desktop_file_path"), "/data/xdg/applications/corvantis.vantrel.desktop");
  EXPECT_EQ(table.at("app_installed_icon_path"), "/data/xdg/icons/hicolor/512x512/apps/vantrel.png");
}

TEST(UninstallPaths, MacOS) {
  // On macOS the executable folder is the app bundle, the components live under the system
  // /Library, and the binaries live under the home folder's Library.
  PlatformScope mac("Darwin", "/Users/ann");
  const auto table = mac.table(R"({"install_directory": "/Applications"})");
  EXPECT_EQ(table.keys(), COMMON);
  EXPECT_EQ(table.at("app_executable_dir"), "/Applications/Corvantis Vantrel.app");
  EXPECT_EQ(table.at("app_executable_path"), "/Applications/Corvantis Vantrel.app/Contents/MacOS/vantrel");
  EXPECT_EQ(table.at("app_component_dir"), "/Library/Application Support/Corvantis/Corvantis Vantrel/components");
  EXPECT_EQ(table.at("app_binaries_dir"), "/Users/ann/Library/Application Support/Corvantis/Corvantis Vantrel/binaries");
}

TEST(UninstallPaths, Windows) {
  // Both variables are unset so that the defaults C:\ProgramData and C:\Users\Public appear in the
  // expected paths.
  ScopedEnv program_data("ProgramData", nullptr);
  ScopedEnv public_folder("PUBLIC", nullptr);
  PlatformScope windows("Windows", "C:\\Users\\ann");
  const std::string config = R"({"install_directory": "C:\\Program Files\\Corvantis"})";
  const auto table = windows.table(config);
  EXPECT_EQ(table.keys(),
            with(COMMON, {"app_public_start_menu_directory_path", "app_public_start_menu_shortcut_path",
                          "app_public_desktop_shortcut_path", "app_user_start_menu_directory_path",
                          "app_user_start_menu_shortcut_path", "app_user_desktop_shortcut_path",
                          "app_windows_registry_key_path", "app_installed_ico_path"}));
  EXPECT_EQ(table.at("app_executable_dir"), "C:\\Program Files\\Corvantis\\Corvantis Vantrel");
  EXPECT_EQ(table.at("app_executable_path"), "C:\\Program Files\\Corvantis\\Corvantis Vantrel\\vantrel.exe");
  EXPECT_EQ(table.at("app_public_start_menu_shortcut_path"),
            "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Corvantis Vantrel\\Corvantis Vantrel.lnk");
  EXPECT_EQ(table.at("app_public_desktop_shortcut_path"), "C:\\Users\\Public\\Desktop\\Corvantis Vantrel.lnk");
  EXPECT_EQ(table.at("app_user_start_menu_directory_path"),
            "C:\\Users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Corvantis Vantrel");
  EXPECT_EQ(table.at("app_user_desktop_shortcut_path"), "C:\\Users\\ann\\Desktop\\Corvantis Vantrel.lnk");
  EXPECT_EQ(table.at("app_windows_registry_key_path"),
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvantis Vantrel");
  EXPECT_EQ(table.at("app_installed_ico_path"),
            "C:\\Program Files\\Corvantis\\Corvantis Vantrel\\orvel\\assets\\ui\\icons\\vantrel.ico");

  // Read afresh at every access: PUBLIC moves only the all-users desktop shortcut.
  ScopedEnv moved("PUBLIC", "D:\\Shared");
  auto changed = windows.table(config);
  EXPECT_EQ(changed.at("app_public_desktop_shortcut_path"), "D:\\Shared\\Desktop\\Corvantis Vantrel.lnk");
  // After the old value is copied back, the two tables are equal, which shows that PUBLIC changed
  // only this one entry.
  changed.set("app_public_desktop_shortcut_path", table.at("app_public_desktop_shortcut_path"));
  EXPECT_EQ(changed, table);
}

TEST(UninstallPaths, NoUsableInstallBaseNoTable) {
  for (const char* platform : {"Linux", "Darwin", "Windows"}) {
    SCOPED_TRACE(platform);
    PlatformScope scope(platform, "/home/ann");
    // Both a configuration without install_directory and one whose base starts with "~" give no
    // table.
    EXPECT_THROW(scope.table(R"({"application_version": "1.4"})"), std::runtime_error);
    EXPECT_THROW(scope.table(R"({"install_directory": "~/Applications"})"), std::runtime_error);
    // Not even on a platform the engine does not know.
    ScopedPlatformName other("Plan9");
    EXPECT_THROW(scope.table(R"({"application_version": "1.4"})"), std::runtime_error);
  }
}

// A platform the engine does not know gets a single status at run time and still ends on the
// Finish button.
TEST(UninstallDispatch, AnotherPlatformGetsOneStatusAndTheFinishButton) {
  MachineScope machine("Linux");
  MainWindow window(qApp);
  machine.write_config(MachineScope::config_for((machine.root / "Applications").string()));
  // The platform is changed only after the window and the configuration exist.
  ScopedPlatformName other("Plan9");

  // Drives the linker's uninstaller through one run and collects its statuses and how many times
  // it finished.
  const auto run = run_uninstall(*window.linker->uninstaller());

  EXPECT_EQ(run.statuses, std::vector<std::string>{"Unsupported operating system."});
  EXPECT_EQ(run.finished, 1);
  const auto* page = window.findChild<QWidget*>("uninstall_page");
  // The window is never shown here, so visibility is checked relative to the page rather than with
  // isVisible().
  EXPECT_TRUE(page->findChild<QWidget*>("finished_button")->isVisibleTo(page));
}
