// Starting the installed application: the POSIX detached launcher for real,
// and the per-platform launch of the installer engine through the stand-ins.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "orvel/platform/detached_launcher.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using orvel::test::make_temp_dir;
using orvel::test::read_file;
using orvel::test::write_file;

namespace {

// Waits (bounded) for a file that another process writes and renames into place.
bool wait_for_file(const fs::path& path, std::chrono::seconds limit = std::chrono::seconds(10)) {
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
  write_file(program, "#!/bin/sh\n"
                      "sid=$(ps -o sid= -p $$ | tr -d ' ')\n"
                      "echo \"$# $$ $sid $PPID\" > '" + report.string() + ".tmp'\n"
                      "mv '" + report.string() + ".tmp' '" + report.string() + "'\n");
  fs::permissions(program, fs::perms(0755));
  return program;
}

}  // namespace

TEST(DetachedLauncher, StartsTheProgramAloneInASessionOfItsOwn) {
  const fs::path folder = make_temp_dir("launch") / "My $HOME \"apps\" `x` 'q' %F";
  fs::create_directories(folder);
  const fs::path report = folder.parent_path() / "report";
  const fs::path program = write_reporter(folder, "Corvantis Vantrel.AppImage", report);

  const auto outcome = orvel::platform::DetachedLauncher::system().launch(program.string(), {});
  ASSERT_TRUE(outcome.started) << outcome.error;
  ASSERT_TRUE(wait_for_file(report));

  std::istringstream fields(read_file(report));
  long arguments = -1, pid = 0, session = 0, parent = 0;
  fields >> arguments >> pid >> session >> parent;
  EXPECT_EQ(arguments, 0);
  EXPECT_EQ(session, pid) << "the program leads a session of its own";
  EXPECT_NE(parent, static_cast<long>(::getpid())) << "the program is not a child of the manager";
}

TEST(DetachedLauncher, AProgramThatCannotStartIsReported) {
  const fs::path folder = make_temp_dir("launch-fail");
  const fs::path missing = folder / "missing.AppImage";
  auto outcome = orvel::platform::DetachedLauncher::system().launch(missing.string(), {});
  EXPECT_FALSE(outcome.started);
  EXPECT_NE(outcome.error.find(missing.string()), std::string::npos) << outcome.error;

  const fs::path not_executable = folder / "plain.AppImage";
  write_file(not_executable, "#!/bin/sh\nexit 0\n");
  fs::permissions(not_executable, fs::perms(0644));
  outcome = orvel::platform::DetachedLauncher::system().launch(not_executable.string(), {});
  EXPECT_FALSE(outcome.started);
  EXPECT_NE(outcome.error.find("ermission"), std::string::npos) << outcome.error;
}
