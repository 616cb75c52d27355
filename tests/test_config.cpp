// Server addresses, per-platform folders and asset paths.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "orvel/config/config.h"
#include "orvel/platform/platform.h"
#include "support/test_environment.h"

namespace {

using Env = std::map<std::string, std::string>;

// Builds path inputs for a chosen platform and home folder. The env lambda captures the map by
// value, so the inputs stay valid after a temporary map passed by the caller is gone. A name not
// in the map gives nullopt, which keeps an absent variable apart from one set but empty.
OrvelPathInputs inputs(const std::string& platform, const std::string& home, const Env& env = {},
                       const std::string& executable_dir = "/opt/manager") {
  OrvelPathInputs in;
  in.platform = platform;
  in.home = home;
  in.executable_dir = executable_dir;
  in.env = [env](const std::string& name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  return in;
}

// Restores the process-wide folders, font and icon paths after a test.
class PathScope {
 public:
  // Takes a snapshot of the current values on construction. The destructor applies it again, so
  // the globals come back even when a failed assertion ends the test early.
  PathScope() : saved_(OrvelPath::current()) {}
  ~PathScope() { apply_path_constants(saved_); }

 private:
  OrvelPathValues saved_;
};

// The derived addresses are BASE_URL plus a fixed file path, and set_origin must rebuild them, so
// changing the origin moves both file addresses.
TEST(Server, AddressesFollowTheOrigin) {
  EXPECT_TRUE(OrvelServer::BASE_URL.starts_with("https://"));
  EXPECT_TRUE(OrvelServer::BASE_URL.ends_with("/vantrel/production"));
  EXPECT_EQ(OrvelServer::VERSION_FILE_URL, OrvelServer::BASE_URL + "/versions.yaml");
  EXPECT_EQ(OrvelServer::LICENSE_FILE_URL, OrvelServer::BASE_URL + "/assets/vantrel_license_agreement.md");

  // The path suffix checked above is 19 characters long, 8 for the first segment and 11 for the
  // second. This substring is therefore the origin alone, which is used to restore it at the end.
  const std::string saved = OrvelServer::BASE_URL.substr(0, OrvelServer::BASE_URL.size() - 19);
  OrvelServer::set_origin("http://127.0.0.1:8123");
  EXPECT_EQ(OrvelServer::VERSION_FILE_URL, "http://127.0.0.1:8123/vantrel/production/versions.yaml");
  EXPECT_EQ(OrvelServer::LICENSE_FILE_URL,
            "http://127.0.0.1:8123/vantrel/production/assets/vantrel_license_agreement.md");
  OrvelServer::set_origin(saved);
}

// compute is given no environment variables, so every folder falls back to the home-based or fixed
// default of its platform. HOME is the executable folder plus orvel, and the installer path is the
// binaries folder plus the installer file name. The registry key path is filled on all three
// platforms, with that platform's separator.
TEST(Folders, WorkedValuesWithNoVariables) {
  const struct {
    const char* platform;
    const char* home;
    const char* executable_dir;
    OrvelPathValues expected;
  } cases[] = {
      {"Windows",
       "C:\\Users\\someone",
       "C:\\Tools\\Manager",
       {"C:\\Tools\\Manager\\orvel", "C:\\Program Files\\Corvantis",
        "C:\\Users\\someone\\AppData\\Local\\Corvantis\\Corvantis Vantrel",
        "C:\\ProgramData\\Corvantis\\Corvantis Vantrel\\components",
        "C:\\ProgramData\\Corvantis\\Corvantis Vantrel\\binaries",
        "C:\\Users\\someone\\AppData\\Local\\Temp\\CorvantisTemp",
        "C:\\Users\\someone\\AppData\\Local\\Corvantis\\Corvantis Vantrel\\cache", "installer.exe",
        "C:\\ProgramData\\Corvantis\\Corvantis Vantrel\\binaries\\installer.exe", "configuration.json",
        "C:\\Tools\\Manager\\orvel\\assets\\licenses",
        "C:\\Tools\\Manager\\orvel\\assets\\licenses\\THIRD_PARTY_NOTICES.txt",
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvantis Vantrel"}},
      {"Darwin",
       "/Users/someone",
       "/Volumes/Manager",
       {"/Volumes/Manager/orvel", "/Applications",
        "/Users/someone/Library/Application Support/Corvantis/Corvantis Vantrel",
        "/Library/Application Support/Corvantis/Corvantis Vantrel/components",
        "/Users/someone/Library/Application Support/Corvantis/Corvantis Vantrel/binaries",
        "/Users/someone/Library/Caches/CorvantisTemp",
        "/Users/someone/Library/Application Support/Corvantis/Corvantis Vantrel/cache", "installer.app",
        "/Users/someone/Library/Application Support/Corvantis/Corvantis Vantrel/binaries/installer.app",
        "configuration.json", "/Volumes/Manager/orvel/assets/licenses",
        "/Volumes/Manager/orvel/assets/licenses/THIRD_PARTY_NOTICES.txt",
        "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/Corvantis Vantrel"}},
      {"Linux",
       "/home/someone",
       "/tmp/.mount_x",
       {"/tmp/.mount_x/orvel", "/home/someone/Applications", "/home/someone/.local/share/Corvantis/Corvantis Vantrel",
        "/home/someone/.local/share/Corvantis/Corvantis Vantrel/components",
        "/home/someone/.local/share/Corvantis/Corvantis Vantrel/binaries", "/home/someone/.cache/CorvantisTemp",
        "/home/someone/.local/share/Corvantis/Corvantis Vantrel/cache", "installer.AppImage",
        "/home/someone/.local/share/Corvantis/Corvantis Vantrel/binaries/installer.AppImage", "configuration.json",
        "/tmp/.mount_x/orvel/assets/licenses", "/tmp/.mount_x/orvel/assets/licenses/THIRD_PARTY_NOTICES.txt",
        "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/Corvantis Vantrel"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    const auto v = OrvelPath::compute(inputs(c.platform, c.home, {}, c.executable_dir));
    const auto& e = c.expected;
    EXPECT_EQ(v.HOME, e.HOME);
    EXPECT_EQ(v.APP_DEFAULT_INSTALL_DIR, e.APP_DEFAULT_INSTALL_DIR);
    EXPECT_EQ(v.APP_USER_DATA_DIR, e.APP_USER_DATA_DIR);
    EXPECT_EQ(v.APP_COMPONENT_DIR, e.APP_COMPONENT_DIR);
    EXPECT_EQ(v.APP_BINARIES_DIR, e.APP_BINARIES_DIR);
    EXPECT_EQ(v.APP_USER_TEMP_DIR, e.APP_USER_TEMP_DIR);
    EXPECT_EQ(v.APP_CACHE_DIR, e.APP_CACHE_DIR);
    EXPECT_EQ(v.APP_INSTALLER_FILENAME, e.APP_INSTALLER_FILENAME);
    EXPECT_EQ(v.APP_INSTALLER_PATH, e.APP_INSTALLER_PATH);
    EXPECT_EQ(v.APP_CONFIG_FILENAME, e.APP_CONFIG_FILENAME);
    EXPECT_EQ(v.LICENSES_DIR, e.LICENSES_DIR);
    EXPECT_EQ(v.THIRD_PARTY_NOTICES_PATH, e.THIRD_PARTY_NOTICES_PATH);
    EXPECT_EQ(v.APP_WINDOWS_REGISTRY_KEY_PATH, e.APP_WINDOWS_REGISTRY_KEY_PATH);
  }
}

// A set variable replaces only the part of the path it stands for. On Windows, once all four are
// set, no home-based default is needed, so an empty home still succeeds. ProgramData ends with a
// backslash here, yet the expected joined path has no doubled separator.
TEST(Folders, VariablesThatAreSetEmptyOrIgnored) {
  const Env windows_env = {{"ProgramFiles", "D:\\Apps"},
                           {"LOCALAPPDATA", "E:\\Local"},
                           {"ProgramData", "F:\\Data\\"},
                           {"TEMP", "G:\\Tmp"}};
  const Env xdg = {{"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/fast/cache"}};
  const Env xdg_empty = {{"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}};
  const Env xdg_relative = {{"XDG_DATA_HOME", "rel data"}, {"XDG_CACHE_HOME", "./cache"}};
  const struct {
    const char* label;
    OrvelPathInputs in;
    const char* install;
    const char* data;
    const char* components;
    const char* binaries;
    const char* temp;
  } cases[] = {
      {"Windows, every variable set", inputs("Windows", "C:\\Users\\someone", windows_env), "D:\\Apps\\Corvantis",
       "E:\\Local\\Corvantis\\Corvantis Vantrel", "F:\\Data\\Corvantis\\Corvantis Vantrel\\components",
       "F:\\Data\\Corvantis\\Corvantis Vantrel\\binaries", "G:\\Tmp\\CorvantisTemp"},
      // No profile folder is needed while the variables that replace it are set.
      {"Windows, variables set, no home", inputs("Windows", "", windows_env), "D:\\Apps\\Corvantis",
       "E:\\Local\\Corvantis\\Corvantis Vantrel", "F:\\Data\\Corvantis\\Corvantis Vantrel\\components",
       "F:\\Data\\Corvantis\\Corvantis Vantrel\\binaries", "G:\\Tmp\\CorvantisTemp"},
      {"Windows, variables empty",
       inputs("Windows", "C:\\Users\\someone",
              {{"ProgramFiles", ""}, {"LOCALAPPDATA", ""}, {"ProgramData", ""}, {"TEMP", ""}}),
       "C:\\Program Files\\Corvantis", "C:\\Users\\someone\\AppData\\Local\\Corvantis\\Corvantis Vantrel",
       "C:\\ProgramData\\Corvantis\\Corvantis Vantrel\\components",
       "C:\\ProgramData\\Corvantis\\Corvantis Vantrel\\binaries",
       "C:\\Users\\someone\\AppData\\Local\\Temp\\CorvantisTemp"},
      {"Linux, XDG set", inputs("Linux", "/home/someone", xdg), "/home/someone/Applications",
       "/data/Corvantis/Corvantis Vantrel", "/data/Corvantis/Corvantis Vantrel/components",
       "/data/Corvantis/Corvantis Vantrel/binaries", "/fast/cache/CorvantisTemp"},
      // An empty variable counts as unset: nothing becomes relative to the
      // working folder.
      {"Linux, XDG empty", inputs("Linux", "/home/someone", xdg_empty), "/home/someone/Applications",
       "/home/someone/.local/share/Corvantis/Corvantis Vantrel",
       "/home/someone/.local/share/Corvantis/Corvantis Vantrel/components",
       "/home/someone/.local/share/Corvantis/Corvantis Vantrel/binaries", "/home/someone/.cache/CorvantisTemp"},
      // A relative XDG folder is invalid and ignored, as an empty one.
      {"Linux, XDG relative", inputs("Linux", "/home/someone", xdg_relative), "/home/someone/Applications",
       "/home/someone/.local/share/Corvantis/Corvantis Vantrel",
       "/home/someone/.local/share/Corvantis/Corvantis Vantrel/components",
       "/home/someone/.local/share/Corvantis/Corvantis Vantrel/binaries", "/home/someone/.cache/CorvantisTemp"},
      {"Darwin reads no variable", inputs("Darwin", "/Users/someone", [&] {
         // Merges both sets of variables into one map to show that Darwin reads neither. The keys
         // do not overlap, so insert drops nothing.
         Env all = windows_env;
         all.insert(xdg.begin(), xdg.end());
         return all;
       }()),
       "/Applications", "/Users/someone/Library/Application Support/Corvantis/Corvantis Vantrel",
       "/Library/Application Support/Corvantis/Corvantis Vantrel/components",
       "/Users/someone/Library/Application Support/Corvantis/Corvantis Vantrel/binaries",
       "/Users/someone/Library/Caches/CorvantisTemp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto v = OrvelPath::compute(c.in);
    EXPECT_EQ(v.APP_DEFAULT_INSTALL_DIR, c.install);
    EXPECT_EQ(v.APP_USER_DATA_DIR, c.data);
    EXPECT_EQ(v.APP_COMPONENT_DIR, c.components);
    EXPECT_EQ(v.APP_BINARIES_DIR, c.binaries);
    EXPECT_EQ(v.APP_USER_TEMP_DIR, c.temp);
  }
}

// Unlike the other folder tests, this one goes through process_inputs, so the real environment and
// the real home folder are read, with the platform name forced to Linux. A tilde is not expanded:
// ~/data counts as relative and is ignored like an empty value.
TEST(Folders, EmptyOrRelativeVariableOfTheProcessCountsAsUnset) {
  orvel::platform::ScopedPlatformName linux_name("Linux");
  const std::string home = std::getenv("HOME");
  for (const char* value : {"", "rel data", "~/data"}) {
    SCOPED_TRACE(value);
    orvel::test::ScopedEnv data("XDG_DATA_HOME", value);
    orvel::test::ScopedEnv cache("XDG_CACHE_HOME", value);
    const auto v = OrvelPath::compute(OrvelPath::process_inputs());
    EXPECT_EQ(v.APP_USER_DATA_DIR, home + "/.local/share/Corvantis/Corvantis Vantrel");
    EXPECT_EQ(v.APP_COMPONENT_DIR, home + "/.local/share/Corvantis/Corvantis Vantrel/components");
    EXPECT_EQ(v.APP_USER_TEMP_DIR, home + "/.cache/CorvantisTemp");
  }
}

// The platform name must match exactly, so lowercase linux is rejected, and Linux and Darwin both
// need a home folder. Each of these throws runtime_error.
TEST(Folders, UnsupportedPlatformOrMissingHomeStopsStartUp) {
  EXPECT_THROW(OrvelPath::compute(inputs("FreeBSD", "/home/someone")), std::runtime_error);
  EXPECT_THROW(OrvelPath::compute(inputs("linux", "/home/someone")), std::runtime_error);
  EXPECT_THROW(OrvelPath::compute(inputs("Linux", "")), std::runtime_error);
  EXPECT_THROW(OrvelPath::compute(inputs("Darwin", "")), std::runtime_error);

  // initialize_constants must throw before changing any global, so the data folder read before the
  // call is still in place afterwards. PathScope restores the folders in case the call did change
  // them.
  PathScope restore;
  const auto before = OrvelPath::current().APP_USER_DATA_DIR;
  orvel::platform::ScopedPlatformName other("SunOS");
  EXPECT_THROW(initialize_constants(), std::runtime_error);
  EXPECT_EQ(OrvelPath::APP_USER_DATA_DIR, before);
}

// A package folder, when given, takes the place of the executable folder plus orvel as HOME, and
// asset paths such as the notices file follow it.
TEST(Folders, LinkedPackageFolderIsUsedResolved) {
  auto in = inputs("Linux", "/home/someone", {}, "/opt/manager");
  in.package_dir = "/srv/shared/manager-assets";
  const auto v = OrvelPath::compute(in);
  EXPECT_EQ(v.HOME, "/srv/shared/manager-assets");
  EXPECT_EQ(v.THIRD_PARTY_NOTICES_PATH, "/srv/shared/manager-assets/assets/licenses/THIRD_PARTY_NOTICES.txt");
}

// Backslashes become forward slashes, and a path that already uses forward slashes comes back
// unchanged.
TEST(Folders, StylesheetPathsUseForwardSlashes) {
  EXPECT_EQ(OrvelPath::curated_path_for_stylesheet("C:\\a\\b.png"), "C:/a/b.png");
  EXPECT_EQ(OrvelPath::curated_path_for_stylesheet("/usr/share/x.png"), "/usr/share/x.png");
}

// apply_path_constants rebuilds the icon and font paths from the computed HOME, so they use the
// Windows separator throughout. PathScope puts the real values back afterwards.
TEST(Assets, WindowsPathsUseBackslashes) {
  PathScope restore;
  orvel::platform::ScopedPlatformName windows("Windows");
  apply_path_constants(OrvelPath::compute(inputs("Windows", "C:\\Users\\someone", {}, "C:\\Tools")));
  EXPECT_EQ(OrvelIcons::VANTREL_ICO, "C:\\Tools\\orvel\\assets\\ui\\icons\\vantrel.ico");
  EXPECT_EQ(OrvelIcons::SIDE_BANNER, "C:\\Tools\\orvel\\assets\\ui\\icons\\orvel_banner.jpg");
  EXPECT_EQ(OrvelFont::CUSTOM_FONT, "C:\\Tools\\orvel\\assets\\ui\\fonts\\open_sans.ttf");
}

// The staged package beside the test executable holds every file the
// constants name, and each image loads.
TEST(Assets, EveryNamedFileIsStagedBesideTheExecutable) {
  namespace fs = std::filesystem;
  // These checks read the constants as set up for the test process, so they depend on the package
  // folder staged next to the test executable.
  EXPECT_EQ(fs::path(OrvelPath::HOME).filename(), "orvel");
  EXPECT_TRUE(fs::is_regular_file(OrvelFont::CUSTOM_FONT)) << OrvelFont::CUSTOM_FONT;
  EXPECT_GT(fs::file_size(OrvelPath::THIRD_PARTY_NOTICES_PATH), 0u);
  for (const auto* icon : {&OrvelIcons::VANTREL, &OrvelIcons::VANTREL_ICO, &OrvelIcons::SIDE_BANNER,
                           &OrvelIcons::INSTALL, &OrvelIcons::TRASH, &OrvelIcons::UPDATE, &OrvelIcons::APPLY,
                           &OrvelIcons::CANCEL, &OrvelIcons::SEARCH, &OrvelIcons::ERROR, &OrvelIcons::INFO}) {
    // rfind with a start position of 0 can only match at the beginning, so this checks that every
    // icon starts with the icons folder of HOME. Loading each file into a QImage shows it is a
    // readable image.
    EXPECT_EQ(icon->rfind(OrvelPath::HOME + "/assets/ui/icons/", 0), 0u) << *icon;
    EXPECT_FALSE(QImage(QString::fromStdString(*icon)).isNull()) << *icon;
  }
  // No image reader for this format ships with Qt here; check its signature.
  EXPECT_EQ(orvel::test::read_file(OrvelIcons::VANTREL_ICNS).substr(0, 4), "icns");
}

}  // namespace
