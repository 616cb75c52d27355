// Removal of the earlier product Kolvane on Windows, driven on this system
// through the in-memory registry. Paths are Windows texts below the test
// root (joined with backslashes), so each one is a single entry here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "orvel/engine/legacy_kolv_cleanup.h"
#include "support/memory_registry.h"
#include "orvel/platform/directory_junction.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using orvel::engine::LegacyKOLVCleanup;
using orvel::platform::RegistryStatus;
using orvel::platform::RegistryValue;
using orvel::platform::RegistryView;
using orvel::test::MemoryRegistry;
using orvel::test::read_file;
using orvel::test::RegistryOperation;
using orvel::test::write_file;

namespace {

// The uninstall key of the earlier product. Tests create and delete it under each registry view.
const std::string KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kolvane";
// The single text reported in removed for the registry step, however many views held the key.
const std::string HKLM_ENTRY = "HKLM\\" + KEY;

class WindowsLegacy : public ::testing::Test {
 protected:
  void SetUp() override {
    root = orvel::test::make_temp_dir("legacy-windows");
    home = (root / "home").string();
    for (const char* name : {"LocalAppData", "ProgramData", "ProgramFiles", "Public", "AppData"}) {
      fs::create_directories(root / name);
    }
    // Each variable points below the test root, so every path in the table lands in a temporary
    // folder instead of a system location.
    environment = {{"LOCALAPPDATA", (root / "LocalAppData").string()},
                   {"programdata", (root / "ProgramData").string()},  // names ignore case on Windows
                   {"ProgramFiles", (root / "ProgramFiles").string()},
                   {"PUBLIC", (root / "Public").string()},
                   {"APPDATA", (root / "AppData").string()}};
  }

  // A fresh Windows-mode object on each call, so it always reflects the current registry and disk
  // state.
  LegacyKOLVCleanup cleanup() const { return LegacyKOLVCleanup("Windows", environment, home); }
  // Looks up one entry of the path table by its key.
  std::string path(const std::string& key) const { return cleanup().paths().at(key); }

  // Creates the folder at the table path by writing a file inside it.
  void make_folder(const std::string& key) const { write_file(fs::path(path(key)) / "content", "x"); }
  // Writes the table path itself as a file, as used for .lnk shortcuts.
  void make_file(const std::string& key) const { write_file(fs::path(path(key)), "shortcut"); }

  fs::path root;
  std::string home;
  LegacyKOLVCleanup::Environment environment;
  MemoryRegistry registry;
  // Installs the in-memory registry as the Registry service for each test. Members are destroyed
  // in reverse order, so this scope ends before registry is destroyed.
  orvel::platform::ScopedService<orvel::platform::Registry> scope{registry};
};

TEST_F(WindowsLegacy, FullInstallationIsRemovedInOrder) {
  // The key exists in both the 64-bit and the 32-bit view.
  registry.put_value(RegistryView::Bits64, KEY, "DisplayName", RegistryValue::string("Kolvane"));
  registry.put_key(RegistryView::Bits32, KEY);
  for (const char* key : {"binaries", "app", "product_data", "public_start_menu", "user_start_menu"}) make_folder(key);
  make_file("public_desktop_shortcut");
  make_file("user_desktop_shortcut");
  // (Windows text: one entry here, as every path of the table.)
  write_file(path("user_data") + "\\configuration.json", "{}");

  ASSERT_TRUE(cleanup().is_installed());
  const auto result = cleanup().remove();
  ASSERT_TRUE(result.success) << result.message;
  // The expected order is the registry entry, then binaries, app and product data, then both start
  // menu folders, then both desktop shortcuts. user_data is never listed.
  EXPECT_EQ(result.removed, (std::vector<std::string>{HKLM_ENTRY, path("binaries"), path("app"), path("product_data"),
                                                      path("public_start_menu"), path("user_start_menu"),
                                                      path("public_desktop_shortcut"), path("user_desktop_shortcut")}));
  EXPECT_FALSE(registry.has_key(RegistryView::Bits64, KEY));
  EXPECT_FALSE(registry.has_key(RegistryView::Bits32, KEY));
  // Removing the installation leaves the user's configuration in place.
  EXPECT_TRUE(fs::exists(path("user_data") + "\\configuration.json"));
  EXPECT_FALSE(cleanup().is_installed());
}

TEST_F(WindowsLegacy, KeyIsDeletedOncePerViewAndReportedOnce) {
  struct Case {
    const char* name;
    RegistryView default_tree;
    std::vector<RegistryView> holding;
    std::vector<bool> deleted;  // per view: Default, 64-bit, 32-bit
  };
  // In the first case the default view is its own tree. In the others it maps to the 64-bit tree,
  // so one copy can be reached through both Default and Bits64.
  const std::vector<Case> cases = {
      {"three separate views", RegistryView::Default,
       {RegistryView::Default, RegistryView::Bits64, RegistryView::Bits32}, {true, true, true}},
      {"only the 32-bit view", RegistryView::Bits64, {RegistryView::Bits32}, {false, false, true}},
      {"64-bit and 32-bit", RegistryView::Bits64, {RegistryView::Bits64, RegistryView::Bits32}, {true, false, true}},
      {"nowhere", RegistryView::Bits64, {}, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate registry for each case, replacing the fixture's one while local is alive.
    MemoryRegistry fresh;
    orvel::platform::ScopedService<orvel::platform::Registry> local(fresh);
    // Chooses which tree the Default view reads and writes.
    fresh.set_default_view(c.default_tree);
    for (auto view : c.holding) fresh.put_key(view, KEY);

    EXPECT_EQ(cleanup().is_installed(), !c.holding.empty());
    std::vector<std::string> removed;
    cleanup()._remove_windows_registry(removed);
    // One HKLM entry however many views held the key, and none when no view held it.
    EXPECT_EQ(removed, c.holding.empty() ? std::vector<std::string>{} : std::vector<std::string>{HKLM_ENTRY});

    std::vector<RegistryView> delete_calls;
    for (const auto& call : fresh.calls()) {
      if (call.operation == RegistryOperation::DeleteKey) delete_calls.push_back(call.view);
    }
    // Deletion is attempted in all three views, in this order, even where the key is absent or was
    // already removed through another view.
    EXPECT_EQ(delete_calls, (std::vector<RegistryView>{RegistryView::Default, RegistryView::Bits64,
                                                      RegistryView::Bits32}));
    for (auto view : {RegistryView::Default, RegistryView::Bits64, RegistryView::Bits32}) {
      EXPECT_FALSE(fresh.has_key(view, KEY)) << orvel::platform::registry_view_name(view);
    }
  }
}

TEST_F(WindowsLegacy, WithoutViewAwareDeletionThePlainOneIsUsed) {
  registry.put_key(RegistryView::Bits64, KEY);  // also the default view
  registry.put_key(RegistryView::Bits32, KEY);
  for (auto view : {RegistryView::Bits64, RegistryView::Bits32}) {
    // Both view-aware deletions report Unsupported, so the cleanup has to fall back to the plain
    // deletion.
    registry.inject_failure(RegistryOperation::DeleteKey, view, KEY, RegistryStatus::Unsupported,
                            "[WinError 120] This function is not supported on this system.");
  }
  std::vector<std::string> removed;
  cleanup()._remove_windows_registry(removed);
  // The key is still reported as removed after the fallback succeeds.
  EXPECT_EQ(removed, std::vector<std::string>{HKLM_ENTRY});
  // The plain deletion reaches the default view only.
  EXPECT_FALSE(registry.has_key(RegistryView::Bits64, KEY));
  // The 32-bit copy stays, since only a view-aware call reaches it.
  EXPECT_TRUE(registry.has_key(RegistryView::Bits32, KEY));
}

TEST_F(WindowsLegacy, RegistryFailures) {
  // An unreadable view warns and the search goes on.
  registry.put_key(RegistryView::Bits32, KEY);
  // Opening the key in the Default view is refused.
  registry.inject_failure(RegistryOperation::OpenKey, RegistryView::Default, KEY, RegistryStatus::AccessDenied,
                          "[WinError 5] Access is denied", 1);
  testing::internal::CaptureStdout();
  // The Default view fails, but the key is still found in the 32-bit view.
  EXPECT_TRUE(cleanup()._windows_registry_exists());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[WARNING]: Unable to inspect the KOLV registry entry: [WinError 5] Access is denied\n");

  // A refused deletion ends the removal before any folder is touched.
  make_folder("binaries");
  // Deleting the key in the 32-bit view is refused, so the registry step fails.
  registry.inject_failure(RegistryOperation::DeleteKey, RegistryView::Bits32, KEY, RegistryStatus::AccessDenied,
                          "[WinError 5] Access is denied");
  testing::internal::CaptureStdout();
  const auto result = cleanup().remove();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR]: Unable to remove Kolvane: [WinError 5] Access is denied\n");
  EXPECT_FALSE(result.success);
  // The message is the registry error text alone, while the printed line adds a prefix.
  EXPECT_EQ(result.message, "[WinError 5] Access is denied");
  // binaries would be removed after the registry step, so it must still exist.
  EXPECT_TRUE(fs::exists(path("binaries")));
}

TEST_F(WindowsLegacy, RegisteredInstallLocation) {
  // The configuration records a different install base. Its Kolvane folder is what app falls back
  // to whenever the registry gives no usable location.
  const std::string config = path("user_data") + "\\configuration.json";
  const std::string recorded = (root / "Recorded").string();
  write_file(config, "{\"install_directory\": \"" + recorded + "\"}");
  // The registered location ends in the product name Kolvane, as a usable location must.
  const std::string registered = (root / "Registered").string() + "\\Kolvane";

  // Blank or non-text values in earlier views give way to a later view.
  registry.put_value(RegistryView::Bits64, KEY, "InstallLocation", RegistryValue::string("   "));
  registry.put_value(RegistryView::Bits32, KEY, "InstallLocation", RegistryValue::string(registered));
  // The blank 64-bit value is skipped and the 32-bit value is used.
  EXPECT_EQ(cleanup()._windows_registry_install_location(), registered);
  EXPECT_EQ(path("app"), registered);
  // The executable path is the install folder plus \kolv.exe.
  EXPECT_EQ(path("executable"), registered + "\\kolv.exe");

  // A DWORD is not text, so it is skipped just like the blank value.
  registry.put_value(RegistryView::Bits64, KEY, "InstallLocation", RegistryValue::dword(7));
  EXPECT_EQ(cleanup()._windows_registry_install_location(), registered);

  // Kept as stored; a location not ending in the product name is ignored.
  registry.put_value(RegistryView::Bits64, KEY, "InstallLocation", RegistryValue::string(registered + " "));
  // The location is returned with its trailing space. Its last component is then "Kolvane ", not
  // Kolvane, so app falls back to the configured folder.
  EXPECT_EQ(cleanup()._windows_registry_install_location(), registered + " ");
  EXPECT_EQ(path("app"), recorded + "\\Kolvane");
  // A location whose last component is Other is ignored in the same way.
  registry.put_value(RegistryView::Bits64, KEY, "InstallLocation", RegistryValue::string("C:\\Tools\\Other"));
  EXPECT_EQ(path("app"), recorded + "\\Kolvane");

  // A relative location would point below the working folder, and a network
  // share is a root, not a Kolvane folder: both ignored.
  for (const char* location : {"Kolvane", "\\\\server\\Kolvane"}) {
    // Both locations fail the checks, so app keeps the configured path.
    registry.put_value(RegistryView::Bits64, KEY, "InstallLocation", RegistryValue::string(location));
    EXPECT_EQ(path("app"), recorded + "\\Kolvane") << location;
  }

  // The registered Kolvane folder is what goes, whatever the configuration says.
  registry.put_value(RegistryView::Bits64, KEY, "InstallLocation", RegistryValue::string(registered));
  // The executable makes the registered folder count as an installed one.
  write_file(fs::path(registered) / "kolv.exe", "exe");
  const auto result = cleanup().remove();
  ASSERT_TRUE(result.success) << result.message;
  // Only what existed is listed: the registry entry and the registered folder.
  EXPECT_EQ(result.removed, (std::vector<std::string>{HKLM_ENTRY, registered}));
}

TEST_F(WindowsLegacy, LinkInPlaceOfTheInstallFolderStopsTheRemoval) {
  registry.put_key(RegistryView::Bits64, KEY);
  for (const char* key : {"binaries", "product_data", "public_start_menu"}) make_folder(key);
  make_file("user_desktop_shortcut");
  const fs::path target = root / "SomewhereElse";
  write_file(target / "data.txt", "keep");
  // A directory symlink takes the place of the install folder.
  fs::create_directory_symlink(target, path("app"));

  const auto result = cleanup().remove();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Refusing to remove non-directory legacy path: " + path("app"));
  // The registry step and binaries, which come before app, have already gone when the link stops
  // the removal. Later entries stay.
  EXPECT_FALSE(registry.has_key(RegistryView::Bits64, KEY));
  EXPECT_FALSE(fs::exists(path("binaries")));
  // Neither the link nor what it points to is touched.
  EXPECT_TRUE(fs::is_symlink(path("app")));
  EXPECT_TRUE(fs::exists(target / "data.txt"));
  for (const char* key : {"product_data", "public_start_menu", "user_desktop_shortcut"}) {
    EXPECT_TRUE(fs::exists(path(key))) << key;
  }
  // is_installed still reports true after the failed removal.
  EXPECT_TRUE(cleanup().is_installed());
}

// Claims the given entries are directory junctions (real folders here).
class MarkedJunctions : public orvel::platform::DirectoryJunctions {
 public:
  // Paths are compared as fs::path values, so a marked path must match the form the cleanup uses.
  explicit MarkedJunctions(std::vector<fs::path> marked) : marked_(std::move(marked)) {}
  bool is_junction(const fs::path& path) override {
    return std::find(marked_.begin(), marked_.end(), path) != marked_.end();
  }

 private:
  std::vector<fs::path> marked_;
};

TEST_F(WindowsLegacy, JunctionsAreNeverEntered) {
  registry.put_key(RegistryView::Bits64, KEY);
  make_folder("binaries");
  make_folder("app");
  make_folder("product_data");
  // A junction inside the binaries folder, and the install folder itself one.
  const fs::path inner = fs::path(path("binaries")) / "linked";
  write_file(inner / "elsewhere.txt", "keep");
  // Marks a folder inside binaries and the install folder itself as junctions.
  MarkedJunctions junctions({inner, fs::path(path("app"))});
  orvel::platform::ScopedService<orvel::platform::DirectoryJunctions> scope(junctions);

  // Inside a tree a junction goes as one entry; this stand-in is a full
  // folder, so that fails here, and what it leads to stays.
  auto result = cleanup().remove();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(read_file(inner / "elsewhere.txt"), "keep");

  // Without the inner folder, binaries can now be removed; the registry key went in the first run.
  fs::remove_all(inner);
  result = cleanup().remove();
  EXPECT_FALSE(result.success);
  // The install folder, marked as a junction, is refused as a non-directory path, so product_data,
  // which comes after it, is never reached.
  EXPECT_EQ(result.message, "Refusing to remove non-directory legacy path: " + path("app"));
  EXPECT_FALSE(fs::exists(path("binaries")));
  EXPECT_TRUE(fs::exists(fs::path(path("app")) / "content"));
  EXPECT_TRUE(fs::exists(path("product_data")));
}

TEST_F(WindowsLegacy, FallbackFolders) {
  // With an empty environment, every folder falls back to a fixed Windows location or to the given
  // home folder.
  const auto table = LegacyKOLVCleanup("Windows", LegacyKOLVCleanup::Environment{}, "H:\\Users\\me").paths();
  // The table keys are expected in this order.
  EXPECT_EQ(table.keys(),
            (std::vector<std::string>{"user_data", "app", "executable", "components", "binaries", "legacy_installer",
                                      "product_data", "public_desktop_shortcut", "user_desktop_shortcut",
                                      "public_start_menu", "user_start_menu"}));
  EXPECT_EQ(table.at("user_data"), "H:\\Users\\me\\AppData\\Local\\Corvantis\\Kolvane");
  EXPECT_EQ(table.at("app"), "C:\\Program Files\\Corvantis\\Kolvane");
  EXPECT_EQ(table.at("product_data"), "C:\\ProgramData\\Corvantis\\Kolvane");
  EXPECT_EQ(table.at("components"), "C:\\ProgramData\\Corvantis\\Kolvane\\components");
  // The legacy installer lies inside the binaries folder of product data.
  EXPECT_EQ(table.at("legacy_installer"), "C:\\ProgramData\\Corvantis\\Kolvane\\binaries\\installer.exe");
  EXPECT_EQ(table.at("public_desktop_shortcut"), "C:\\Users\\Public\\Desktop\\Kolvane.lnk");
  EXPECT_EQ(table.at("user_desktop_shortcut"), "H:\\Users\\me\\Desktop\\Kolvane.lnk");
  EXPECT_EQ(table.at("public_start_menu"), "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Kolvane");
  EXPECT_EQ(table.at("user_start_menu"),
            "H:\\Users\\me\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Kolvane");

  // The leaf check uses Windows separators and stays case-sensitive.
  const LegacyKOLVCleanup windows("Windows", LegacyKOLVCleanup::Environment{}, "H:\\");
  // A trailing separator is allowed; the last named component is still Kolvane.
  EXPECT_NO_THROW(windows._validate_leaf("C:\\Apps\\Kolvane\\", "Kolvane"));
  // KOLVANE does not match Kolvane, since the comparison is case-sensitive.
  EXPECT_THROW(windows._validate_leaf("C:\\Apps\\KOLVANE", "Kolvane"), std::runtime_error);
  // A drive root has no last component to compare.
  EXPECT_THROW(windows._validate_leaf("C:\\", "Kolvane"), std::runtime_error);
  // The root of a network path has no name, whatever its share is called.
  EXPECT_THROW(windows._validate_leaf("\\\\server\\Kolvane", "Kolvane"), std::runtime_error);
  // Forward slashes and a trailing separator count as the same network root and are refused too.
  EXPECT_THROW(windows._validate_leaf("//server/Kolvane/", "Kolvane"), std::runtime_error);
  // Below the share, a real Kolvane folder is accepted.
  EXPECT_NO_THROW(windows._validate_leaf("\\\\server\\share\\Kolvane", "Kolvane"));
}

TEST_F(WindowsLegacy, OtherPlatformsNeverTouchTheRegistry) {
  registry.put_value(RegistryView::Bits64, KEY, "InstallLocation", RegistryValue::string("C:\\A\\Kolvane"));
  // A Linux-mode object, with a Kolvane location already in the registry.
  const LegacyKOLVCleanup linux_cleanup("Linux", LegacyKOLVCleanup::Environment{}, home);
  EXPECT_FALSE(linux_cleanup._windows_registry_exists());
  EXPECT_FALSE(linux_cleanup._windows_registry_install_location().has_value());
  std::vector<std::string> removed;
  linux_cleanup._remove_windows_registry(removed);
  EXPECT_FALSE(linux_cleanup.is_installed());
  EXPECT_TRUE(removed.empty());
  // No registry call of any kind is made, and the key stays where it was.
  EXPECT_TRUE(registry.calls().empty());
  EXPECT_TRUE(registry.has_key(RegistryView::Bits64, KEY));
}

}  // namespace
