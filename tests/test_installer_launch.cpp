// Starting the installed application: the POSIX detached launcher for real,
// and the per-platform launch of the installer engine through the stand-ins.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "orvel/engine/installer.h"
#include "orvel/platform/detached_launcher.h"
#include "orvel/platform/program_runner.h"
#include "support/install_release.h"
#include "support/recording_launcher.h"
#include "support/recording_program_runner.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using orvel::test::make_temp_dir;
using orvel::test::read_file;
using orvel::test::write_file;

namespace {

// Waits (bounded) for a file that another process writes and renames into place.
bool wait_for_file(const fs::path& path, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // A steady clock is used, so a change to the wall clock neither shortens nor stretches the wait;
  // the loop polls every 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A program that reports its argument count, pid, session id and parent pid.
fs::path write_reporter(const fs::path& folder, const std::string& name, const fs::path& report) {
  const fs::path program = folder / name;
  // The line holds $#, $$, the session id from ps and $PPID; it goes to a .tmp file first and is
  // then renamed, so a waiter never reads half a line.
  write_file(program, "#!/bin/sh\n"
                      "sid=$(ps -o sid= -p $$ | tr -d ' ')\n"
                      "echo \"$# $$ $sid $PPID\" > '" + report.string() + ".tmp'\n"
                      "mv '" + report.string() + ".tmp' '" + report.string() + "'\n");
  fs::permissions(program, fs::perms(0755));
  return program;
}

}  // namespace

TEST(DetachedLauncher, StartsTheProgramAloneInASessionOfItsOwn) {
  // The folder name carries $, quotes, backticks, an apostrophe and %F; the program only starts
  // and reports if the launcher passes the path as it is.
  const fs::path folder = make_temp_dir("launch") / "My $HOME \"apps\" `x` 'q' %F";
  fs::create_directories(folder);
  // The report sits in the plain parent folder, because the script wraps the report path in single
  // quotes.
  const fs::path report = folder.parent_path() / "report";
  const fs::path program = write_reporter(folder, "Corvantis Vantrel.AppImage", report);

  const auto outcome = orvel::platform::DetachedLauncher::system().launch(program.string(), {});
  ASSERT_TRUE(outcome.started) << outcome.error;
  ASSERT_TRUE(wait_for_file(report));

  std::istringstream fields(read_file(report));
  long arguments = -1, pid = 0, session = 0, parent = 0;
  fields >> arguments >> pid >> session >> parent;
  // The launcher was given no arguments, so the program must see none.
  EXPECT_EQ(arguments, 0);
  // A process whose session id equals its pid leads its own session.
  EXPECT_EQ(session, pid) << "the program leads a session of its own";
  EXPECT_NE(parent, static_cast<long>(::getpid())) << "the program is not a child of the manager";
}

TEST(DetachedLauncher, AProgramThatCannotStartIsReported) {
  const fs::path folder = make_temp_dir("launch-fail");
  const fs::path missing = folder / "missing.AppImage";
  // A missing program is refused, and the error names its path.
  auto outcome = orvel::platform::DetachedLauncher::system().launch(missing.string(), {});
  EXPECT_FALSE(outcome.started);
  EXPECT_NE(outcome.error.find(missing.string()), std::string::npos) << outcome.error;

  const fs::path not_executable = folder / "plain.AppImage";
  write_file(not_executable, "#!/bin/sh\nexit 0\n");
  fs::permissions(not_executable, fs::perms(0644));
  outcome = orvel::platform::DetachedLauncher::system().launch(not_executable.string(), {});
  EXPECT_FALSE(outcome.started);
  // Matching "ermission" accepts the message with "P" or "p".
  EXPECT_NE(outcome.error.find("ermission"), std::string::npos) << outcome.error;
}

// ----- launch_application on each platform, through the stand-ins ----------------

TEST(LaunchApplication, WindowsStartsTheExecutableThroughExplorerAndFallsBackToTheShell) {
  orvel::test::ScopedPlatform platform("Windows");
  orvel::test::RecordingLauncher launcher;
  // The recording launcher takes the place of the system launcher while scope lives, so calls are
  // recorded instead of run.
  orvel::platform::ScopedService<orvel::platform::DetachedLauncher> scope(launcher);
  const std::string executable = "C:\\Program Files\\Corvantis\\Corvantis Vantrel\\vantrel.exe";

  Installer installer(nullptr);
  // Any value works here; the path table only needs each version set.
  installer.latest_application_version = installer.latest_model_version = installer.latest_binaries_version = "1";
  installer.set_app_install_dir("C:\\Program Files\\Corvantis");
  testing::internal::CaptureStdout();
  installer.launch_application();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO]: Launched application in user context via explorer.exe\n");
  ASSERT_EQ(launcher.calls().size(), 1u);
  EXPECT_EQ(launcher.calls()[0].program, "explorer.exe");
  EXPECT_EQ(launcher.calls()[0].arguments, std::vector<std::string>{executable});

  // From now on every launch through the recorder fails with this text.
  launcher.fail_launch_with("[WinError 2] The system cannot find the file specified");
  testing::internal::CaptureStdout();
  installer.launch_application();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR]: Failed to launch app in user context: [WinError 2] The system cannot find the file specified\n");
  // The second launch_application adds two calls: the failed explorer.exe call as the second and
  // the shell open as the third, which is index 2.
  ASSERT_EQ(launcher.calls().size(), 3u);
  EXPECT_EQ(launcher.calls()[2].kind, orvel::test::LaunchCall::Kind::ShellOpen);
  EXPECT_EQ(launcher.calls()[2].program, executable);
}

TEST(LaunchApplication, MacOpensTheBundleAndWaitsForOpen) {
  orvel::test::ScopedPlatform platform("Darwin");
  orvel::test::RecordingProgramRunner runner;
  orvel::platform::ScopedService<orvel::platform::ProgramRunner> scope(runner);
  // Every program run through the runner reports exit code 1.
  runner.set_handler([](const orvel::test::ProgramCall&) { return orvel::test::RecordingProgramRunner::exited(1); });
  Installer installer(nullptr);
  installer.latest_application_version = installer.latest_model_version = installer.latest_binaries_version = "1";
  installer.set_app_install_dir("/Volumes/My Apps");
  testing::internal::CaptureStdout();
  installer.launch_application();
  // The empty output shows that a nonzero exit from open is not reported.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a failing open goes unnoticed";
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0].program, "open");
  EXPECT_EQ(runner.calls()[0].arguments, std::vector<std::string>{"/Volumes/My Apps/Corvantis Vantrel.app"});
}

TEST(LaunchApplication, ALaunchThatCannotStartPrintsOneErrorLine) {
  orvel::test::ScopedPlatform platform("Linux");
  // A fresh empty folder holds no AppImage, so the launch cannot start.
  const fs::path base = make_temp_dir("no-appimage");
  Installer installer(nullptr);
  installer.latest_application_version = installer.latest_model_version = installer.latest_binaries_version = "1";
  installer.set_app_install_dir(base.string());
  testing::internal::CaptureStdout();
  installer.launch_application();
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(output.starts_with("[ERROR]: Failed to launch Corvantis Vantrel: ")) << output;
  // One newline means the failure is reported as a single line.
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);

  // With no version set, the path table throws, and its message ends the error line.
  Installer never_installed(nullptr);
  testing::internal::CaptureStdout();
  never_installed.launch_application();
  output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, "[ERROR]: Failed to launch Corvantis Vantrel: Latest application version is not set.\n");
}
