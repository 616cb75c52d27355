// The installer engine's own parts: the path table of each platform, the
// configuration record, and the install thread with its finishing signals.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "orvel/engine/installer.h"
#include "orvel/platform/system_text.h"
#include "support/engine_harness.h"
#include "support/install_release.h"
#include "support/recording_program_runner.h"
#include "support/test_environment.h"
#include "support/widget_testing.h"

namespace fs = std::filesystem;
using orvel::test::InstallRelease;
using orvel::test::make_temp_dir;
using orvel::test::OperationRun;
using orvel::test::ProgramCall;
using orvel::test::RecordingProgramRunner;
using orvel::test::read_file;
using orvel::test::Reply;
using orvel::test::ScopedEnv;
using orvel::test::ScopedPlatform;
using orvel::test::ZipBuilder;

namespace {

// Fills the three version fields that application_directories needs before it builds any table;
// the download archive names embed these values, so "2.4.0" here gives "vantrel_2.4.0.zip" in
// WindowsValues.
void set_versions(Installer& installer) {
  installer.latest_application_version = "2.4.0";
  installer.latest_model_version = "3";
  installer.latest_binaries_version = "1.8.0";
}

// The eight keys that open every platform's table, in the row order that the table keeps.
const std::vector<std::string> COMMON_KEYS = {
    "app_install_dir",   "app_executable_dir", "app_executable_path", "app_component_dir",
    "app_user_data_dir", "app_user_temp_dir",  "app_binaries_dir",    "app_installer_path"};
// The three download archive keys, which close every platform's table after any platform-only
// rows.
const std::vector<std::string> ARCHIVE_KEYS = {"app_download_zip_path", "models_download_zip_path",
                                               "binaries_download_zip_path"};

// Joins the groups in the order given, so an expected list reads exactly like a table: common
// keys, then the platform's own keys, then the archive keys.
std::vector<std::string> keys_of(std::vector<std::vector<std::string>> groups) {
  std::vector<std::string> keys;
  for (auto& group : groups) keys.insert(keys.end(), group.begin(), group.end());
  return keys;
}

}  // namespace

TEST(InstallerPaths, EachPlatformHasItsKeysInRowOrder) {
  struct Case {
    std::string platform;
    std::vector<std::string> keys;
  };
  // Windows has 8 common + 8 own + 3 archive = 19 keys, Darwin 8 + 3 = 11, and Linux 8 + 2 + 3 =
  // 13, which are the sizes checked below.
  const std::vector<Case> cases = {
      {"Windows", keys_of({COMMON_KEYS,
                           {"app_public_start_menu_directory_path", "app_public_start_menu_shortcut_path",
                            "app_public_desktop_shortcut_path", "app_user_start_menu_directory_path",
                            "app_user_start_menu_shortcut_path", "app_user_desktop_shortcut_path",
                            "app_windows_registry_key_path", "app_installed_ico_path"},
                           ARCHIVE_KEYS})},
      {"Darwin", keys_of({COMMON_KEYS, ARCHIVE_KEYS})},
      {"Linux", keys_of({COMMON_KEYS, {"app_desktop_file_path", "app_installed_icon_path"}, ARCHIVE_KEYS})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    ScopedPlatform platform(c.platform);
    // A fresh installer for each platform, so no table or value carries over between cases.
    Installer installer(nullptr);
    set_versions(installer);
    const auto table = installer.application_directories();
    // The whole key vector is compared, so a key in the wrong row fails here even when every
    // expected key is present.
    EXPECT_EQ(table.keys(), c.keys);
    EXPECT_EQ(table.keys().size(), c.platform == "Windows" ? 19u : c.platform == "Darwin" ? 11u : 13u);
  }
}

TEST(InstallerPaths, WindowsValues) {
  // With ProgramData unset and PUBLIC empty, the public paths below fall back to "C:\ProgramData"
  // and "C:\Users\Public".
  ScopedEnv program_data("ProgramData", nullptr);
  ScopedEnv public_folder("PUBLIC", "");  // empty counts as unset
  ScopedPlatform platform("Windows");
  Installer installer(nullptr);
  set_versions(installer);
  // The chosen folder is the install dir; the executable dir adds the product folder, and the
  // executable and icon sit below that.
  installer.set_app_install_dir("D:\\Apps");
  const auto t = installer.application_directories();
  // The per-user Windows paths below are built from HOME, so the expected values are too.
  const std::string home = std::getenv("HOME");
  EXPECT_EQ(t.at("app_install_dir"), "D:\\Apps");
  EXPECT_EQ(t.at("app_executable_dir"), "D:\\Apps\\Corvantis Vantrel");
  EXPECT_EQ(t.at("app_executable_path"), "D:\\Apps\\Corvantis Vantrel\\vantrel.exe");
  EXPECT_EQ(t.at("app_public_start_menu_directory_path"),
            "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Corvantis Vantrel");
  EXPECT_EQ(t.at("app_public_start_menu_shortcut_path"),
            "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Corvantis Vantrel\\Corvantis Vantrel.lnk");
  EXPECT_EQ(t.at("app_public_desktop_shortcut_path"), "C:\\Users\\Public\\Desktop\\Corvantis Vantrel.lnk");
  EXPECT_EQ(t.at("app_user_start_menu_directory_path"),
            home + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Corvantis Vantrel");
  EXPECT_EQ(t.at("app_user_desktop_shortcut_path"), home + "\\Desktop\\Corvantis Vantrel.lnk");
  EXPECT_EQ(t.at("app_windows_registry_key_path"),
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvantis Vantrel");
  EXPECT_EQ(t.at("app_installed_ico_path"), "D:\\Apps\\Corvantis Vantrel\\orvel\\assets\\ui\\icons\\vantrel.ico");
  // Each archive path is the user temp dir, the component's prefix and the version set above, for
  // example "\\vantrel_" + "2.4.0" + ".zip".
  EXPECT_EQ(t.at("app_download_zip_path"), OrvelPath::APP_USER_TEMP_DIR + "\\vantrel_2.4.0.zip");
  EXPECT_EQ(t.at("models_download_zip_path"), OrvelPath::APP_USER_TEMP_DIR + "\\models_3.zip");
  EXPECT_EQ(t.at("binaries_download_zip_path"), OrvelPath::APP_USER_TEMP_DIR + "\\binaries_1.8.0.zip");
}

TEST(InstallerPaths, LinuxAndMacValues) {
  {
    ScopedPlatform platform("Linux");
    Installer installer(nullptr);
    set_versions(installer);
    // An empty choice makes the table use the default install dir; on Linux the AppImage sits
    // directly in it, so the executable dir equals the install dir.
    installer.set_app_install_dir("");  // no choice
    // The harness must have set XDG_DATA_HOME, since this string is built straight from getenv's
    // result.
    const std::string data_home = std::getenv("XDG_DATA_HOME");
    auto t = installer.application_directories();
    EXPECT_EQ(t.at("app_install_dir"), OrvelPath::APP_DEFAULT_INSTALL_DIR);
    EXPECT_EQ(t.at("app_executable_dir"), t.at("app_install_dir"));
    EXPECT_EQ(t.at("app_executable_path"), OrvelPath::APP_DEFAULT_INSTALL_DIR + "/Corvantis Vantrel.AppImage");
    EXPECT_EQ(t.at("app_desktop_file_path"), data_home + "/applications/corvantis.vantrel.desktop");
    EXPECT_EQ(t.at("app_installed_icon_path"), data_home + "/icons/hicolor/512x512/apps/vantrel.png");

    // Unset, empty and relative data homes all mean the home folder's.
    for (const char* value : {static_cast<const char*>(nullptr), "", "rel data"}) {
      // SCOPED_TRACE is given "(unset)" for the null case, since it takes a string.
      SCOPED_TRACE(value ? value : "(unset)");
      ScopedEnv data("XDG_DATA_HOME", value);
      // The table is rebuilt on each pass so that the changed XDG_DATA_HOME is read again.
      t = installer.application_directories();
      EXPECT_EQ(t.at("app_desktop_file_path"),
                std::string(std::getenv("HOME")) + "/.local/share/applications/corvantis.vantrel.desktop");
      EXPECT_EQ(t.at("app_installed_icon_path"),
                std::string(std::getenv("HOME")) + "/.local/share/icons/hicolor/512x512/apps/vantrel.png");
    }
  }
  {
    ScopedPlatform platform("Darwin");
    Installer installer(nullptr);
    set_versions(installer);
    installer.set_app_install_dir("/Volumes/My Apps");
    const auto t = installer.application_directories();
    // On macOS the executable dir is the .app bundle in the chosen folder, and the executable lies
    // under Contents/MacOS inside it.
    EXPECT_EQ(t.at("app_executable_dir"), "/Volumes/My Apps/Corvantis Vantrel.app");
    EXPECT_EQ(t.at("app_executable_path"), "/Volumes/My Apps/Corvantis Vantrel.app/Contents/MacOS/vantrel");
  }
}

TEST(InstallerPaths, FailuresComeInTheirOrder) {
  // Turns whatever application_directories throws into its message, or into "no failure", so each
  // check below shows which precondition is tested first.
  const auto failure = [](Installer& installer) {
    try {
      installer.application_directories();
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  {
    ScopedPlatform platform("Linux");
    Installer installer(nullptr);
    // The versions are checked in the order application, model, binaries; setting one at a time
    // brings the next message forward.
    EXPECT_EQ(failure(installer), "Latest application version is not set.");
    installer.latest_application_version = "2.4.0";
    EXPECT_EQ(failure(installer), "Latest model version is not set.");
    installer.latest_model_version = "3";
    EXPECT_EQ(failure(installer), "Latest binaries version is not set.");
    // An empty version string passes, so the check is on whether the field was set, not on its
    // content.
    installer.latest_binaries_version = "";  // only absence fails
    EXPECT_EQ(failure(installer), "no failure");
  }
  // No version is set on this installer, yet the message names the platform, so the platform check
  // runs before the version checks.
  orvel::platform::ScopedPlatformName other("Plan9");
  Installer installer(nullptr);
  EXPECT_EQ(failure(installer), "Unsupported operating system.");
}

TEST(InstallerConfiguration, WrittenWholeOnOneLineForItsOwnerOnly) {
  ScopedPlatform platform("Linux");
  const fs::path data_dir = orvel::platform::path_from_utf8(OrvelPath::APP_USER_DATA_DIR);
  // The earlier file has an extra key and an old version; the expected text below has neither, so
  // the file is rewritten whole, not merged.
  orvel::test::write_file(data_dir / "configuration.json", R"({"extra": 1, "application_version": "0.1"})");

  Installer installer(nullptr);
  set_versions(installer);
  installer.set_app_install_dir("/opt/Zürich \"apps\"");
  bool written = false;
  OperationRun run(installer, [&] { written = installer.export_application_config_to_file(); });
  ASSERT_TRUE(written);
  EXPECT_EQ(read_file(data_dir / "configuration.json"),
            R"({"application_version": "2.4.0", "model_version": "3", "binaries_version": "1.8.0", )"
            R"("install_directory": "/opt/Z\u00fcrich \"apps\""})");
  struct stat info {};
  ASSERT_EQ(::stat((data_dir / "configuration.json").c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits; 0600 is read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// ----- the install thread ---------------------------------------------------

namespace {

// Counts the finishing signals of the install that `start` begins; the
// counters are attached before the flow can finish because the manifest
// answers late.
struct Finishes {
  // Atomic because the slots in watch may run on another thread while the test reads the counts.
  std::atomic<int> finished{0};
  std::atomic<int> failed{0};
  std::string error_message;
};

// Declared here because run_install calls it before its definition below.
void watch(Installer& installer, Finishes& finishes);

// Starts the install, attaches the counters and waits for the release.
std::string run_install(Installer& installer, Finishes& finishes) {
  // Stdout is captured so that callers can search the log lines the install prints.
  testing::internal::CaptureStdout();
  installer.start_install_worker();
  EXPECT_NE(installer.current_thread, nullptr);
  // Counters are attached only when a thread exists; a null thread is already reported by the
  // check above.
  if (installer.current_thread) watch(installer, finishes);
  // The install counts as over once current_thread is back to null, waiting at most 30000 ms.
  const bool released = orvel::test::wait_until([&] { return installer.current_thread == nullptr; }, 30000);
  // Running events for 50 ms more lets queued finishing signals reach the counters before they are
  // read.
  orvel::test::run_events_for(50);
  EXPECT_TRUE(released);
  return testing::internal::GetCapturedStdout();
}

void watch(Installer& installer, Finishes& finishes) {
  // The finishing signals come from the worker, so it is cast from the thread's worker and must be
  // an OrvelInstallWorker.
  auto* worker = dynamic_cast<OrvelInstallWorker*>(installer.current_thread->worker());
  ASSERT_NE(worker, nullptr);
  // The slots hold finishes by reference, so it must outlive the worker; run_install returns only
  // after the thread is released.
  QObject::connect(worker, &OrvelInstallWorker::finished_signal, [&finishes] { ++finishes.finished; });
  QObject::connect(worker, &OrvelInstallWorker::finished_error_signal, [&finishes](const QString& message) {
    finishes.error_message = message.toStdString();
    ++finishes.failed;
  });
}

}  // namespace

class InstallThread : public testing::Test {
 protected:
  ScopedPlatform platform{"Linux"};
  InstallRelease release{"Linux"};

  void publish_components() {
    release.publish_archive("application", "2.4.0",
                            ZipBuilder().file("Corvantis Vantrel.AppImage", "#!/bin/sh\nexit 0\n"));
    release.publish_archive("models", "3", ZipBuilder().file("models/weights.bin", "w"));
    release.publish_archive("binaries", "1.8.0", ZipBuilder().file("installer.AppImage", "#!/bin/sh\n"));
  }

  // The 1500 ms delay on the manifest's headers is what gives watch time to connect before the
  // flow can finish.
  void publish_slow_manifest() {
    release.server.on(InstallRelease::manifest_path(),
                      Reply::text("LINUX:\n  APPLICATION: [2.4.0]\n  MODEL: ['3']\n  BINARIES: [1.8.0]\n")
                          .delay_headers(std::chrono::milliseconds(1500)));
  }

};

TEST_F(InstallThread, ASuccessfulInstallEndsWithOneFinishedSignal) {
  publish_slow_manifest();
  publish_components();
  Installer installer(nullptr);
  Finishes finishes;
  const std::string output = run_install(installer, finishes);
  // Exactly one finished signal and no error signal for a successful install; the output is
  // printed if the count is off.
  EXPECT_EQ(finishes.finished.load(), 1) << output;
  EXPECT_EQ(finishes.failed.load(), 0);
  EXPECT_NE(output.find("[INFO]: Corvantis Vantrel installed successfully.\n"), std::string::npos) << output;
}

TEST_F(InstallThread, AFailedInstallEndsWithOneErrorSignalCarryingItsMessage) {
  // The first 404 is held back 1500 ms for the same reason as the slow manifest, so the counters
  // are attached before the failure.
  release.server.on_sequence(InstallRelease::manifest_path(),
                             {Reply::status_only(404).delay_headers(std::chrono::milliseconds(1500)),
                              Reply::status_only(404)});
  Installer installer(nullptr);
  Finishes finishes;
  const std::string output = run_install(installer, finishes);
  EXPECT_EQ(finishes.finished.load(), 0);
  EXPECT_EQ(finishes.failed.load(), 1);
  // The signal carries the short reason, while stdout gets its own, different error line.
  EXPECT_EQ(finishes.error_message, "Error initializing installer.");
  EXPECT_NE(output.find("[ERROR]: Error installing Corvantis Vantrel.\n"), std::string::npos) << output;
}

TEST(InstallThreadFailure, AFailureRaisedInsideTheFlowStillEndsWithOneErrorSignal) {
  // The macOS flow does not catch a chmod that cannot even be started.
  const fs::path root = make_temp_dir("mac");
  ScopedPlatform platform{"Darwin", [&root](OrvelPathValues& values) {
                            // The component dir is placed under the temporary root, so the macOS
                            // flow writes nowhere outside it.
                            values.APP_COMPONENT_DIR = orvel::test::macos_components_below(root);
                          }};
  InstallRelease release{"Darwin"};
  release.server.on(InstallRelease::manifest_path(),
                    Reply::text("DARWIN:\n  APPLICATION: [2.4.0]\n  MODEL: ['3']\n  BINARIES: [1.8.0]\n")
                        .delay_headers(std::chrono::milliseconds(1500)));
  release.publish_archive("application", "2.4.0", ZipBuilder().file("Corvantis Vantrel.app/Contents/MacOS/vantrel", "x"));
  release.publish_archive("models", "3", ZipBuilder().file("models/weights.bin", "w"));
  release.publish_archive("binaries", "1.8.0", ZipBuilder().file("installer.app/Contents/MacOS/installer", "x"));
  // ditto is found on PATH and played by unzip; nothing else starts.
  const fs::path tools = make_temp_dir("tools");
  // The script exits 1 on its own; it exists only so that ditto is found on PATH, and the runner
  // below does the real work.
  orvel::test::write_file(tools / "ditto", "#!/bin/sh\nexit 1\n");
  fs::permissions(tools / "ditto", fs::perms(0755));
  ScopedEnv path{"PATH", tools.c_str()};
  RecordingProgramRunner runner;
  // Each ditto call becomes unzip, with argument 2 as the archive and 3 as the target folder;
  // every other program, chmod included, gets a result with an error, as if it never started.
  runner.set_handler([](const ProgramCall& call) {
    if (call.program.ends_with("ditto")) {
      return orvel::platform::ProgramRunner::system().run(
          "/usr/bin/unzip", {"-q", "-o", call.arguments.at(2), "-d", call.arguments.at(3)});
    }
    orvel::platform::ProgramResult refused;
    refused.error = call.program + " was not found";
    return refused;
  });
  orvel::platform::ScopedService<orvel::platform::ProgramRunner> runner_scope{runner};

  Installer installer(nullptr);
  installer.set_app_install_dir((root / "Applications").string());
  Finishes finishes;
  const std::string output = run_install(installer, finishes);
  EXPECT_EQ(finishes.finished.load(), 0);
  EXPECT_EQ(finishes.failed.load(), 1) << output;
  // The chmod that cannot start comes back prefixed "Unexpected error: ", still as one error
  // signal and no finished signal.
  EXPECT_EQ(finishes.error_message, "Unexpected error: chmod was not found") << output;
}

TEST_F(InstallThread, ASecondStartWhileRunningIsRefused) {
  publish_slow_manifest();
  publish_components();
  Installer installer(nullptr);
  Finishes finishes;
  testing::internal::CaptureStdout();
  installer.start_install_worker();
  OrvelWorkerThread* first = installer.current_thread;
  ASSERT_NE(first, nullptr);
  watch(installer, finishes);
  // A second start while the first thread runs must keep the same thread and only print a warning.
  installer.start_install_worker();
  EXPECT_EQ(installer.current_thread, first);
  EXPECT_TRUE(orvel::test::wait_until([&] { return installer.current_thread == nullptr; }, 30000));
  orvel::test::run_events_for(50);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("[WARNING]: An install is already running.\n"), std::string::npos) << output;
  // Only one finishing signal in all, so the refused start added no second flow.
  EXPECT_EQ(finishes.finished.load() + finishes.failed.load(), 1);
  // A single manifest request shows the refused start fetched nothing.
  EXPECT_EQ(release.server.request_count(InstallRelease::manifest_path()), 1u);
}
