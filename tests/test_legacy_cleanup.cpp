// Removal of the earlier product Kolvane: the entry point, detection, the
// recorded install base, the Linux removal and the removal guards, all on
// real files below the test root.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "orvel/engine/legacy_kolv_cleanup.h"
#include "orvel/platform/platform.h"
#include "support/recording_program_runner.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using orvel::engine::LegacyKOLVCleanup;
using orvel::engine::LegacyPathTable;
using orvel::test::make_temp_dir;
using orvel::test::read_file;
using orvel::test::ScopedEnv;
using orvel::test::write_file;

namespace {

// Gives the PATH lookup a real executable file; owner_all sets read, write and execute for the
// owner only. Calls to the tool go to the recording runner.
void make_executable(const fs::path& path) {
  write_file(path, "#!/bin/sh\nexit 0\n");
  fs::permissions(path, fs::perms::owner_all);
}

// A Linux home with its own data folder, and a PATH that holds a
// desktop-database tool (or none) answered by a recording runner.
class LinuxLegacy : public ::testing::Test {
 protected:
  // Each test gets a fresh root. home exists, but the data home does not until a test writes into
  // it, and tools holds the desktop-database tool the removal may call.
  void SetUp() override {
    root = make_temp_dir("legacy-linux");
    home = root / "home";
    data = root / "data";
    fs::create_directories(home);
    tools = root / "bin";
    make_executable(tools / "update-desktop-database");
  }

  // Builds a new Linux cleanup on each call, with XDG_DATA_HOME set to the test's data folder and
  // the test's home. Its path table therefore follows the test folders, and each call reads the
  // current configuration.
  LegacyKOLVCleanup cleanup() const {
    return LegacyKOLVCleanup("Linux", LegacyKOLVCleanup::Environment{{"XDG_DATA_HOME", data.string()}},
                             home.string());
  }

  // The product's data folder below the data home; configuration.json here records the install
  // base.
  fs::path user_data() const { return data / "Corvantis" / "Kolvane"; }
  void write_config(const std::string& json) const { write_file(user_data() / "configuration.json", json); }

  // Every piece of a complete installation, in the order the removal takes them.
  std::vector<fs::path> install_everything() const {
    // Eight pieces: the image, three product folders, three desktop entries and the icon.
    const std::vector<fs::path> pieces = {
        home / "Applications" / "Kolvane.AppImage",
        user_data() / "components",
        user_data() / "binaries",
        user_data() / "cache",
        data / "applications" / "corvantis.kolv.desktop",
        data / "applications" / "kolv.desktop",
        data / "applications" / "kolvane.desktop",
        data / "icons" / "hicolor" / "512x512" / "apps" / "kolv.png",
    };
    // The folder pieces get files, some of them nested, so removing them must be recursive; the
    // rest are plain files.
    write_file(pieces[0], "image");
    write_file(pieces[1] / "model.bin", "weights");
    write_file(pieces[1] / "nested" / "deeper.bin", "weights");
    write_file(pieces[2] / "installer.AppImage", "installer");
    write_file(pieces[3] / "cached", "cache");
    for (size_t i = 4; i < pieces.size(); ++i) write_file(pieces[i], "entry");
    return pieces;
  }

  // result.removed holds strings, so paths are compared in their string form.
  static std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> result;
    for (const auto& path : paths) result.push_back(path.string());
    return result;
  }

  fs::path root, home, data, tools;
  orvel::test::RecordingProgramRunner runner;
  // Program calls the cleanup makes, such as the desktop-database refresh, go to the recording
  // runner for the fixture's lifetime.
  orvel::platform::ScopedService<orvel::platform::ProgramRunner> runner_scope{runner};
};

TEST_F(LinuxLegacy, FullInstallationIsRemovedInOrderAndUserDataStays) {
  // PATH holds only the tools folder, so the refresh tool is found there and its recorded program
  // path is known exactly.
  ScopedEnv path("PATH", tools.c_str());
  // A null install_directory falls back to home/Applications, which is where the image piece lies.
  write_config(R"({"install_directory": null, "application_version": "2.0"})");
  // settings.ini is user data that no removal step names.
  write_file(user_data() / "settings.ini", "keep me");
  const auto pieces = install_everything();

  ASSERT_TRUE(cleanup().is_installed());
  testing::internal::CaptureStdout();
  const auto result = cleanup().remove();
  // A successful removal prints nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(result.found);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Kolvane was removed successfully.");
  // removed lists every piece in exactly the removal order.
  EXPECT_EQ(result.removed, texts(pieces));
  // symlink_status is used, so even a dangling link left behind would count as present.
  for (const auto& piece : pieces) EXPECT_FALSE(fs::exists(fs::symlink_status(piece))) << piece;

  // The user's data and the shared folders stay.
  EXPECT_EQ(read_file(user_data() / "settings.ini"), "keep me");
  EXPECT_TRUE(fs::exists(user_data() / "configuration.json"));
  // Only the pieces are removed. Their parent folders stay, even when the removal leaves them
  // empty.
  EXPECT_TRUE(fs::is_directory(home / "Applications"));
  EXPECT_TRUE(fs::is_directory(data / "applications"));

  // The desktop database of the applications folder was refreshed, once.
  const auto calls = runner.calls();
  // One refresh after the whole removal, with the tool's full path from PATH and the applications
  // folder as its only argument.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, (tools / "update-desktop-database").string());
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{(data / "applications").string()});

  // Nothing is left to find the next time.
  const auto again = cleanup().remove();
  EXPECT_FALSE(again.found);
  EXPECT_TRUE(again.success);
  EXPECT_EQ(again.message, "Kolvane is not installed.");
}

// Only the configuration and a logs folder exist. The recorded base /opt holds no image, so
// nothing counts as installed and no refresh runs.
TEST_F(LinuxLegacy, UserDataAloneIsNoInstallation) {
  write_config(R"({"install_directory": "/opt"})");
  fs::create_directories(user_data() / "logs");
  EXPECT_FALSE(cleanup().is_installed());

  testing::internal::CaptureStdout();
  const auto result = cleanup().remove();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(result.found);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Kolvane is not installed.");
  EXPECT_TRUE(result.removed.empty());
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_TRUE(fs::exists(user_data() / "configuration.json"));
}

// Six of the eight pieces each mark an install on their own. Each is created alone, found, removed
// and recorded as the only removed path; kolv.desktop and cache are not among these rows.
TEST_F(LinuxLegacy, EachMarkerAloneIsDetectedAndRemoved) {
  ScopedEnv path("PATH", tools.c_str());
  const std::vector<fs::path> markers = {
      home / "Applications" / "Kolvane.AppImage",
      user_data() / "components",
      user_data() / "binaries",
      data / "applications" / "corvantis.kolv.desktop",
      data / "applications" / "kolvane.desktop",
      data / "icons" / "hicolor" / "512x512" / "apps" / "kolv.png",
  };
  for (const auto& marker : markers) {
    SCOPED_TRACE(marker.string());
    // Marker names without an extension are folders; the others are files.
    if (marker.extension().empty()) {
      fs::create_directories(marker);
    } else {
      write_file(marker, "x");
    }
    ASSERT_TRUE(cleanup().is_installed());
    const auto result = cleanup().remove();
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.removed, std::vector<std::string>{marker.string()});
    EXPECT_FALSE(cleanup().is_installed());
  }
  // The refresh runs after every completed removal, desktop entry or not.
  EXPECT_EQ(runner.calls().size(), markers.size());

  // The cache alone does not count.
  fs::create_directories(user_data() / "cache");
  EXPECT_FALSE(cleanup().is_installed());
}

TEST_F(LinuxLegacy, DesktopDatabaseTool) {
  // Each block starts from a full installation, since the block before it removed everything.
  install_everything();
  {
    // Absent from the search path: skipped without a word.
    const auto empty_bin = make_temp_dir("empty-bin");
    ScopedEnv path("PATH", empty_bin.c_str());
    testing::internal::CaptureStdout();
    const auto result = cleanup().remove();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(result.success);
    // No call is recorded: a tool missing from PATH is never run.
    EXPECT_TRUE(runner.calls().empty());
  }
  install_everything();
  {
    // Present but failing: its status does not matter.
    ScopedEnv path("PATH", tools.c_str());
    // Exit status 3 with an error text is ignored, and the removal still succeeds.
    runner.set_handler([](const auto&) { return orvel::test::RecordingProgramRunner::exited(3, "", "broken"); });
    EXPECT_TRUE(cleanup().remove().success);
  }
  install_everything();
  {
    // Present but cannot be started: the removal fails.
    ScopedEnv path("PATH", tools.c_str());
    // A result with error set stands for a program that could not be started. That error becomes
    // the failure message and is printed on exactly one console line.
    runner.set_handler([](const auto&) {
      orvel::platform::ProgramResult result;
      result.error = "Exec format error";
      return result;
    });
    testing::internal::CaptureStdout();
    const auto result = cleanup().remove();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR]: Unable to remove Kolvane: Exec format error\n");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Exec format error");
  }
}

// Eleven keys in a fixed order. app and executable name the same image, and legacy_installer lies
// inside the binaries folder.
TEST_F(LinuxLegacy, PathTableFollowsTheDataHomeAndIgnoresEmptyVariables) {
  const auto table = cleanup().paths();
  EXPECT_EQ(table.keys(), (std::vector<std::string>{"user_data", "app", "executable", "components", "binaries",
                                                    "legacy_installer", "cache", "desktop_entry",
                                                    "legacy_desktop_entry", "previous_desktop_entry", "icon"}));
  EXPECT_EQ(table.at("app"), (home / "Applications" / "Kolvane.AppImage").string());
  EXPECT_EQ(table.at("executable"), table.at("app"));
  EXPECT_EQ(table.at("legacy_installer"), (user_data() / "binaries" / "installer.AppImage").string());

  // An empty map, an empty variable and a relative one all fall back to the
  // home folder, never to a folder relative to the working folder.
  for (const auto& environment :
       {LegacyKOLVCleanup::Environment{}, LegacyKOLVCleanup::Environment{{"XDG_DATA_HOME", ""}},
        LegacyKOLVCleanup::Environment{{"XDG_DATA_HOME", "rel data"}}}) {
    // Each of the three maps yields the same paths below home/.local/share.
    const auto fallback = LegacyKOLVCleanup("Linux", environment, home.string()).paths();
    EXPECT_EQ(fallback.at("user_data"), (home / ".local/share/Corvantis/Kolvane").string());
    EXPECT_EQ(fallback.at("icon"), (home / ".local/share/icons/hicolor/512x512/apps/kolv.png").string());
  }
}

// Without a platform argument, or with an empty one, the name comes from the current platform
// name. An unknown name makes is_installed throw, while remove turns the same error into a failed
// result.
TEST(LegacyCleanup, PlatformNameChoosesTheTables) {
  {
    orvel::platform::ScopedPlatformName darwin("Darwin");
    EXPECT_EQ(LegacyKOLVCleanup("").os_name(), "Darwin");
    EXPECT_EQ(LegacyKOLVCleanup().os_name(), "Darwin");
  }

  const LegacyKOLVCleanup other("Plan9", LegacyKOLVCleanup::Environment{}, "/nonexistent-home");
  try {
    other.is_installed();
    // Reached only when is_installed returned without throwing.
    FAIL() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "Unsupported operating system: Plan9");
  }
  testing::internal::CaptureStdout();
  const auto result = other.remove();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR]: Unable to remove Kolvane: Unsupported operating system: Plan9\n");
  // found is true even though nothing could be looked at, so a caller sees a failure rather than
  // an absent product.
  EXPECT_TRUE(result.found);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Unsupported operating system: Plan9");
  EXPECT_TRUE(result.removed.empty());
}

// ----- the recorded install base ------------------------------------------------

TEST(LegacyInstallBase, RecordedValueOrDefault) {
  const auto folder = make_temp_dir("legacy-base");
  const std::string config = (folder / "configuration.json").string();
  const std::string fallback = "/default/base";
  const std::string real_home = std::getenv("HOME");
  // Set in the process to /srv/apps, and to /injected only in the cleanup's map; the $NAME rows
  // expect /srv/apps.
  ScopedEnv variable("KOLV_TEST_BASE", "/srv/apps");
  // Set but empty; a path built on it is expected to fall back, with a warning.
  ScopedEnv empty("KOLV_TEST_EMPTY", "");
  // Injected home and environment must not matter for the recorded value.
  const LegacyKOLVCleanup cleanup("Linux", LegacyKOLVCleanup::Environment{{"KOLV_TEST_BASE", "/injected"}},
                                  "/injected-home");

  // warns means exactly one warning line must be printed; otherwise nothing may be printed.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string expected;
    bool warns;
  };
  // Unreadable or malformed files warn and fall back. A missing file, a missing key, a non-text
  // value or blank text fall back silently. ~, $NAME and ${NAME} expand, and an unset variable
  // stays as written.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, fallback, false},
      {"invalid JSON", std::string("{\"install_directory\": "), fallback, true},
      {"list at top level", std::string("[\"/opt\"]"), fallback, true},
      {"not UTF-8", std::string("{\"install_directory\": \"/opt/\xff\xfe\"}"), fallback, true},
      {"key absent", std::string("{}"), fallback, false},
      {"number", std::string("{\"install_directory\": 42}"), fallback, false},
      {"blanks", std::string("{\"install_directory\": \"  \\t \"}"), fallback, false},
      {"absolute", std::string("{\"install_directory\": \"/opt/My Apps\"}"), "/opt/My Apps", false},
      {"tilde", std::string("{\"install_directory\": \"~/Apps\"}"), real_home + "/Apps", false},
      {"tilde alone", std::string("{\"install_directory\": \"~\"}"), real_home, false},
      {"$HOME", std::string("{\"install_directory\": \"$HOME\"}"), real_home, false},
      {"$NAME", std::string("{\"install_directory\": \"$KOLV_TEST_BASE/x\"}"), "/srv/apps/x", false},
      {"${NAME}", std::string("{\"install_directory\": \"${KOLV_TEST_BASE}x\"}"), "/srv/appsx", false},
      {"unset variable stays", std::string("{\"install_directory\": \"/opt/$KOLV_TEST_UNSET\"}"),
       "/opt/$KOLV_TEST_UNSET", false},
      // Would put the targets below the working folder.
      {"relative", std::string("{\"install_directory\": \"Apps\"}"), fallback, true},
      {"empty variable", std::string("{\"install_directory\": \"$KOLV_TEST_EMPTY/Apps\"}"), fallback, true},
      {"NUL inside", std::string("{\"install_directory\": \"/home\\u0000/x\"}"), fallback, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first, so each row starts with no file and the missing-file row really has none.
    fs::remove(config);
    if (c.content) write_file(config, *c.content);
    testing::internal::CaptureStdout();
    // Called directly with the configuration path and the fallback it should return.
    EXPECT_EQ(cleanup._legacy_install_base(config, fallback), c.expected);
    const std::string output = testing::internal::GetCapturedStdout();
    if (c.warns) {
      // rfind from position 0 is a prefix test, and a single newline means the warning is one
      // line.
      EXPECT_EQ(output.rfind("[WARNING]: Unable to read legacy KOLV configuration: ", 0), 0u) << output;
      EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
    } else {
      EXPECT_EQ(output, "");
    }
  }

  // A folder where the file should be is unreadable, not missing.
  fs::remove(config);
  fs::create_directories(config);
  testing::internal::CaptureStdout();
  EXPECT_EQ(cleanup._legacy_install_base(config, fallback), fallback);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[WARNING]"), std::string::npos);
}

TEST_F(LinuxLegacy, EveryAccessRereadsTheConfiguration) {
  write_config(R"({"install_directory": "/first"})");
  const auto cleanup_object = cleanup();
  EXPECT_EQ(cleanup_object.paths().at("app"), "/first/Kolvane.AppImage");
  // Same object, new record: the path changes, and the trailing slash in /second/ leaves no double
  // separator.
  write_config(R"({"install_directory": "/second/"})");
  EXPECT_EQ(cleanup_object.paths().at("app"), "/second/Kolvane.AppImage");
}

// ----- guards on real files ------------------------------------------------------

TEST_F(LinuxLegacy, InstallBaseAtRootOrHomeRemovesOnlyTheImage) {
  ScopedEnv path("PATH", tools.c_str());
  const fs::path real_home = std::getenv("HOME");
  write_file(real_home / "notes.txt", "mine");
  fs::create_directories(real_home / "Documents");
  // For ~, $HOME and / as the base, only the image at the base is removed and the base's other
  // contents stay. At / no image exists, so only components is removed there.
  for (const char* base : {"~", "$HOME", "/"}) {
    SCOPED_TRACE(base);
    write_config(std::string(R"({"install_directory": ")") + base + "\"}");
    fs::create_directories(user_data() / "components");
    const bool at_root = std::string(base) == "/";
    if (!at_root) write_file(real_home / "Kolvane.AppImage", "image");

    const auto result = cleanup().remove();
    ASSERT_TRUE(result.success) << result.message;
    std::vector<std::string> expected;
    if (!at_root) expected.push_back((real_home / "Kolvane.AppImage").string());
    expected.push_back((user_data() / "components").string());
    EXPECT_EQ(result.removed, expected);
    EXPECT_EQ(read_file(real_home / "notes.txt"), "mine");
    EXPECT_TRUE(fs::is_directory(real_home / "Documents"));
    EXPECT_TRUE(fs::exists(user_data() / "configuration.json"));
  }
  // Removes what this test placed in the real home.
  fs::remove(real_home / "notes.txt");
  fs::remove(real_home / "Documents");
}

TEST_F(LinuxLegacy, LinkWhereAFolderIsExpectedStopsTheRemoval) {
  ScopedEnv path("PATH", tools.c_str());
  install_everything();
  // "binaries" is a link to a folder outside the product.
  const fs::path elsewhere = root / "elsewhere";
  write_file(elsewhere / "precious.txt", "keep");
  fs::remove_all(user_data() / "binaries");
  fs::create_directory_symlink(elsewhere, user_data() / "binaries");

  testing::internal::CaptureStdout();
  // The link is found at the binaries step and refused, after the image and components were
  // already removed.
  const auto result = cleanup().remove();
  const std::string message = "Refusing to remove non-directory legacy path: " + (user_data() / "binaries").string();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR]: Unable to remove Kolvane: " + message + "\n");
  EXPECT_TRUE(result.found);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, message);
  // removed stays empty on failure, even though two pieces were already deleted.
  EXPECT_TRUE(result.removed.empty());
  // Steps before it ran, steps after it did not, the link and its target stay.
  EXPECT_FALSE(fs::exists(home / "Applications" / "Kolvane.AppImage"));
  EXPECT_FALSE(fs::exists(user_data() / "components"));
  EXPECT_TRUE(fs::is_symlink(user_data() / "binaries"));
  EXPECT_EQ(read_file(elsewhere / "precious.txt"), "keep");
  EXPECT_TRUE(fs::exists(user_data() / "cache" / "cached"));
  EXPECT_TRUE(runner.calls().empty());

  // Once the link is gone the next run finds what is left and finishes.
  fs::remove(user_data() / "binaries");
  ASSERT_TRUE(cleanup().is_installed());
  const auto rerun = cleanup().remove();
  EXPECT_TRUE(rerun.success) << rerun.message;
  // The rerun starts at cache: the image, components and the removed link are already gone.
  EXPECT_EQ(rerun.removed.front(), (user_data() / "cache").string());
  EXPECT_EQ(read_file(elsewhere / "precious.txt"), "keep");
}

TEST_F(LinuxLegacy, TargetThatCannotBeExaminedFailsTheRemoval) {
  ScopedEnv path("PATH", tools.c_str());
  // A data home the system cannot look into (a name too long): its pieces
  // are neither found nor skipped as gone.
  const fs::path unreachable = root / std::string(300, 'd');
  write_file(home / "Applications" / "Kolvane.AppImage", "image");
  const LegacyKOLVCleanup cleanup_object("Linux", LegacyKOLVCleanup::Environment{{"XDG_DATA_HOME", unreachable.string()}},
                                         home.string());
  // Still installed: the image below home is found.
  ASSERT_TRUE(cleanup_object.is_installed());
  testing::internal::CaptureStdout();
  const auto result = cleanup_object.remove();
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(result.success);
  // The system's error text for the long name reaches the message.
  EXPECT_NE(result.message.find("File name too long"), std::string::npos) << result.message;
  EXPECT_TRUE(result.removed.empty());

  std::vector<std::string> removed;
  // Both guarded removals throw on such a path instead of skipping it as absent, and neither
  // records anything.
  EXPECT_THROW(cleanup_object._remove_directory((unreachable / "binaries").string(), "binaries", removed),
               std::exception);
  EXPECT_THROW(cleanup_object._remove_file((unreachable / "kolv.desktop").string(), removed), std::exception);
  EXPECT_TRUE(removed.empty());
}

TEST_F(LinuxLegacy, GuardedDirectoryRemoval) {
  const auto cleanup_object = cleanup();
  const fs::path folder = make_temp_dir("guards");
  std::vector<std::string> removed;
  // Returns the refusal text, or an empty string when the removal returned without throwing.
  const auto refusal = [&](const fs::path& path, const std::string& expected) -> std::string {
    try {
      cleanup_object._remove_directory(path.string(), expected, removed);
    } catch (const std::runtime_error& failure) {
      return failure.what();
    }
    return "";
  };

  // The leaf must match exactly, checked before the disk is looked at.
  fs::create_directories(folder / "kolvane");
  EXPECT_EQ(refusal(folder / "kolvane", "Kolvane"),
            "Refusing to remove unsafe legacy path: " + (folder / "kolvane").string());
  EXPECT_TRUE(fs::exists(folder / "kolvane"));
  EXPECT_EQ(refusal(folder / "missing", "Kolvane"),
            "Refusing to remove unsafe legacy path: " + (folder / "missing").string());
  // The root is refused like any path whose last name differs from the expected one.
  EXPECT_EQ(refusal("/", "Kolvane"), "Refusing to remove unsafe legacy path: /");

  // A file, or a link to a real folder, where a folder is expected.
  write_file(folder / "cache", "file");
  // A plain file with the right name is refused and stays in place.
  EXPECT_EQ(refusal(folder / "cache", "cache"),
            "Refusing to remove non-directory legacy path: " + (folder / "cache").string());
  EXPECT_TRUE(fs::exists(folder / "cache"));

  // Missing, or a link whose target is gone: nothing to do.
  EXPECT_EQ(refusal(folder / "binaries", "binaries"), "");
  fs::create_directory_symlink(folder / "gone", folder / "components");
  EXPECT_EQ(refusal(folder / "components", "components"), "");
  EXPECT_TRUE(removed.empty());

  // A real folder goes whole; links inside it go as links, their targets stay.
  const fs::path outside = folder / "outside";
  write_file(outside / "keep.txt", "keep");
  const fs::path target = folder / "Kolvane";
  write_file(target / "sub" / "file", "x");
  fs::create_directory_symlink(outside, target / "sub" / "link-to-outside");
  fs::create_symlink(outside / "keep.txt", target / "file-link");
  // A trailing slash still matches the leaf, and removed records the path exactly as given.
  EXPECT_EQ(refusal(target.string() + "/", "Kolvane"), "");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  EXPECT_EQ(removed, std::vector<std::string>{target.string() + "/"});
}

TEST_F(LinuxLegacy, GuardedFileRemoval) {
  const auto cleanup_object = cleanup();
  const fs::path folder = make_temp_dir("file-guards");
  std::vector<std::string> removed;

  // A dangling link is removed and recorded.
  fs::create_symlink(folder / "gone", folder / "dangling.desktop");
  cleanup_object._remove_file((folder / "dangling.desktop").string(), removed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "dangling.desktop")));

  write_file(folder / "real" / "inside.txt", "keep");
  // A link to a folder is removed as a link, and the folder behind it stays.
  fs::create_directory_symlink(folder / "real", folder / "link.png");
  cleanup_object._remove_file((folder / "link.png").string(), removed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.png")));
  EXPECT_EQ(read_file(folder / "real" / "inside.txt"), "keep");

  // An absent file is skipped and not recorded.
  cleanup_object._remove_file((folder / "absent.png").string(), removed);
  EXPECT_EQ(removed, (std::vector<std::string>{(folder / "dangling.desktop").string(), (folder / "link.png").string()}));

  try {
    // A real folder is refused with its own message and stays whole.
    cleanup_object._remove_file((folder / "real").string(), removed);
    FAIL() << "a folder was accepted as a file";
  } catch (const std::runtime_error& failure) {
    EXPECT_EQ(failure.what(), "Refusing to remove non-file legacy path: " + (folder / "real").string());
  }
  EXPECT_TRUE(fs::exists(folder / "real" / "inside.txt"));
}

}  // namespace
