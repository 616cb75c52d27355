// The uninstall engine on macOS. `osascript` is played by a stand-in that
// decodes the administrator statement and runs its script with the real
// /bin/sh, so every path goes through a real shell; the system-wide
// components folder lies below the test's machine folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/uninstaller.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/utilities/admin_script.h"
#include "support/recording_program_runner.h"
#include "support/shell_osascript.h"
#include "support/test_environment.h"
#include "support/uninstall_harness.h"

namespace fs = std::filesystem;
using orvel::platform::ProgramResult;
using orvel::test::AppleScriptStatement;
using orvel::test::listing;
using orvel::test::MachineScope;
using orvel::test::make_temp_dir;
using orvel::test::read_file;
using orvel::test::RecordingProgramRunner;
using orvel::test::run_uninstall;
using orvel::test::ScopedEnv;
using orvel::test::ShellOsascript;
using orvel::test::UninstallRun;
using orvel::test::write_file;

namespace {

// Product name from which every expected status text and the bundle name below are built.
const std::string N = "Corvantis Vantrel";
// Expected text of the administrator prompt; the checks compare it with what the osascript double
// recorded.
const std::string PROMPT = N + " Uninstaller needs administrator privileges to remove the application.";
// A run that gets as far as the administrator script reports only these two statuses, with no
// status for each step.
const std::vector<std::string> SUCCESS = {"Uninstalling " + N, N + " uninstalled successfully."};
const std::vector<std::string> FAILURE = {"Uninstalling " + N, "Error during uninstallation."};

// Each test gets a fresh made-up machine, a main window and the uninstaller owned by that window's
// linker; `base` is empty until install() sets it, so bundle() and rm() of a bundle path mean
// something only after install().
class MacUninstall : public ::testing::Test {
 protected:
  // An install into `base`: the bundle with its program, the components.
  void install(const fs::path& base_) {
    // Set first, because bundle() and the configuration written next both derive from it.
    base = base_;
    machine.write_config(MachineScope::config_for(base.string()));
    write_file(bundle() / "Contents" / "MacOS" / "vantrel", "program");
    write_file(bundle() / "Contents" / "Info.plist", "plist");
    write_file(fs::path(OrvelPath::APP_COMPONENT_DIR) / "model.bin", "model");
    write_file(fs::path(OrvelPath::APP_BINARIES_DIR) / "installer.app" / "Contents" / "MacOS" / "installer", "manager");
    write_file(fs::path(OrvelPath::APP_CACHE_DIR) / "thumb.png", "cache");
    write_file(fs::path(OrvelPath::APP_USER_TEMP_DIR) / "vantrel_1.4.zip", "archive");
    // Another application beside the bundle, in the same base, so the tests can show that only the
    // product's bundle is removed.
    write_file(base / "Other.app" / "Contents" / "MacOS" / "other", "someone else's");
  }
  fs::path bundle() const { return base / (N + ".app"); }
  // Builds each expected script line with the same admin_script::command_line the uninstaller is
  // expected to use, so the comparisons check which paths appear and in what order without
  // restating the quoting.
  std::string rm(const fs::path& path) const {
    return orvel::admin_script::command_line({"rm", "-rf", "--", path.string()});
  }

  MachineScope machine{"Darwin"};
  MainWindow window{qApp};
  // Bound to the window's linker, so `window` must stay declared above it: members are initialised
  // in declaration order.
  Uninstaller& uninstaller = *window.linker->uninstaller();
  fs::path base;
};

}  // namespace

TEST_F(MacUninstall, OneScriptRemovesBundleAndComponentsWhateverThePathHolds) {
  ShellOsascript osascript;
  // A base holding `$HOME`, backticks, double quotes and an apostrophe: if the shell expanded or
  // split any of them, it would remove some other path or fail, and the bundle would remain.
  install(machine.root / "Apps with $HOME, `date`, \"quotes\" and it's");

  const UninstallRun run = run_uninstall(uninstaller);

  EXPECT_EQ(run.statuses, SUCCESS);
  EXPECT_EQ(run.finished, 1);
  // One script per run, so the user is asked for administrator rights once.
  ASSERT_EQ(osascript.scripts().size(), 1u);
  // The components first; the bundle's program goes last, with the bundle.
  EXPECT_EQ(osascript.scripts()[0], "set -e\n" + rm(OrvelPath::APP_COMPONENT_DIR) + "\n" +
                                        rm(bundle() / "Contents" / "Info.plist") + "\n" + rm(bundle()));
  EXPECT_EQ(osascript.prompts()[0], PROMPT);
  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_FALSE(fs::exists(OrvelPath::APP_COMPONENT_DIR));
  EXPECT_EQ(read_file(base / "Other.app" / "Contents" / "MacOS" / "other"), "someone else's");
  // The manager binaries, cache, temporary files and configuration stay; only the components and
  // the bundle appear in the script.
  for (const auto& kept : {OrvelPath::APP_BINARIES_DIR, OrvelPath::APP_CACHE_DIR, OrvelPath::APP_USER_TEMP_DIR,
                           OrvelPath::join({OrvelPath::APP_USER_DATA_DIR, "configuration.json"})}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  // On success nothing from the shell is echoed, only these two lines.
  EXPECT_EQ(run.output, "[INFO]: Requesting administrator privileges for uninstallation...\n"
                        "[INFO]: Successfully completed all admin uninstallation tasks\n");
}

TEST_F(MacUninstall, TheScriptHoldsALineForEachPathThatExists) {
  ShellOsascript osascript;
  install(machine.root / "Applications");
  // With the components folder absent, its `rm` line is left out of the script.
  fs::remove_all(OrvelPath::APP_COMPONENT_DIR);

  EXPECT_EQ(run_uninstall(uninstaller).statuses, SUCCESS);
  ASSERT_EQ(osascript.scripts().size(), 1u);
  EXPECT_EQ(osascript.scripts()[0], "set -e\n" + rm(bundle() / "Contents" / "Info.plist") + "\n" + rm(bundle()));

  // With the bundle's program gone nobody is asked, even though the
  // components folder is there.
  install(machine.root / "Applications");
  // The installed check rests on the bundle's program file: without it the run stops before
  // asking, the count of scripts stays at one, and the listing is unchanged even though the
  // components were written again.
  fs::remove(bundle() / "Contents" / "MacOS" / "vantrel");
  const auto before = listing(machine.root);
  EXPECT_EQ(run_uninstall(uninstaller).statuses, std::vector<std::string>{N + " is not installed."});
  EXPECT_EQ(osascript.scripts().size(), 1u);
  EXPECT_EQ(listing(machine.root), before);
}

TEST_F(MacUninstall, AFailingLineStopsTheScriptWithTheProgramStillThereSoASecondRunFinishes) {
  // An `rm` that cannot remove a file of the bundle; everything else it passes on.
  const fs::path bin = make_temp_dir("bin");
  // The path is `$3` because each line runs as `rm -rf -- path`: `$1` is `-rf`, `$2` is `--`. Only
  // `.plist` paths fail; every other call goes to the real /bin/rm.
  write_file(bin / "rm",
             "#!/bin/sh\ncase \"$3\" in *.plist) echo \"rm: $3: Operation not permitted\" >&2; exit 1;; esac\n"
             "exec /bin/rm \"$@\"\n");
  fs::permissions(bin / "rm", fs::perms::owner_all);
  // Optional so the PATH change can be undone halfway through the test, before the second run.
  std::optional<ScopedEnv> path;
  // The fake `rm` comes first on PATH, so the script's bare `rm` finds it.
  path.emplace("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  ShellOsascript osascript;
  install(machine.root / "Applications");

  const UninstallRun run = run_uninstall(uninstaller);

  EXPECT_EQ(run.statuses, FAILURE);
  EXPECT_FALSE(fs::exists(OrvelPath::APP_COMPONENT_DIR));
  // The components line ran first and succeeded; `set -e` stopped the script at the Info.plist
  // line, so the bundle line with its program never ran.
  EXPECT_TRUE(fs::exists(bundle() / "Contents" / "MacOS" / "vantrel"));  // the lines after the failing one never ran
  const std::string error = "rm: " + (bundle() / "Contents" / "Info.plist").string() + ": Operation not permitted";
  // The shell's error text appears twice: in the admin failure line and again in the general
  // failure line.
  EXPECT_NE(run.output.find("[ERROR]: Admin uninstallation failed: " + error + "\n[ERROR]: Uninstallation failed: " +
                            error + "\n"),
            std::string::npos)
      << run.output;

  // Once the file can go, the application still counts as installed and
  // the run finishes.
  path.reset();
  // With PATH restored the real `rm` runs; the program was kept, so the installed check passes
  // again.
  EXPECT_EQ(run_uninstall(uninstaller).statuses, SUCCESS);
  EXPECT_FALSE(fs::exists(bundle()));
}

TEST_F(MacUninstall, ABundleLeftAsideByAnInterruptedUpdateIsRemovedWithItsStagingFolder) {
  ShellOsascript osascript;
  install(machine.root / "Applications");
  const fs::path staging = base / ".vantrel-staging-application";
  fs::create_directories(staging / "replaced");
  // Moves the whole bundle into `replaced`, as an interrupted update leaves it; the uninstaller
  // finds it there and removes the staging folder with it.
  fs::rename(bundle(), staging / "replaced" / bundle().filename());

  EXPECT_EQ(run_uninstall(uninstaller).statuses, SUCCESS);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(OrvelPath::APP_COMPONENT_DIR));
  EXPECT_EQ(read_file(base / "Other.app" / "Contents" / "MacOS" / "other"), "someone else's");
}

TEST_F(MacUninstall, WhatOsascriptSaysOnFailureReachesOnlyTheDiagnostics) {
  struct Case {
    const char* name;
    ProgramResult result;
    std::string printed;
  };
  // A result with only `error` set, for an osascript that could not be started at all.
  ProgramResult not_started;
  not_started.error = "No such file or directory";
  // Stderr text containing -128, in either form, gives the cancellation message; empty stderr
  // becomes "Unknown error"; whitespace-only stderr gives a bare failure line and an empty detail
  // after "Uninstallation failed: ".
  const Case cases[] = {
      {"cancelled", RecordingProgramRunner::exited(1, "", "0:57: execution error: User canceled. (-128)\n"),
       "[ERROR]: Admin uninstallation failed: 0:57: execution error: User canceled. (-128)\n"
       "[ERROR]: Uninstallation was cancelled. Administrator privileges are required to remove the application.\n"},
      {"cancelled, number only", RecordingProgramRunner::exited(1, "", "error -128"),
       "[ERROR]: Admin uninstallation failed: error -128\n"
       "[ERROR]: Uninstallation was cancelled. Administrator privileges are required to remove the application.\n"},
      {"silent", RecordingProgramRunner::exited(1),
       "[ERROR]: Admin uninstallation failed: Unknown error\n[ERROR]: Uninstallation failed: Unknown error\n"},
      {"blank", RecordingProgramRunner::exited(2, "", " \n\t"),
       "[ERROR]: Admin uninstallation failed\n[ERROR]: Uninstallation failed: \n"},
      {"not started", not_started,
       "[ERROR]: Error during admin uninstallation: No such file or directory\n"
       "[ERROR]: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh double for each case, so each one records only its own run.
    ShellOsascript osascript;
    // Captures `c` by reference; `c` outlives `osascript`, since both live only through this
    // iteration.
    osascript.answer = [&c](const AppleScriptStatement&) { return std::optional<ProgramResult>(c.result); };
    install(machine.root / "Applications");

    const UninstallRun run = run_uninstall(uninstaller);

    // Whatever osascript said, the statuses stay the same two lines; its text reaches only the
    // output, and because no script ran, bundle and components both remain.
    EXPECT_EQ(run.statuses, FAILURE);
    EXPECT_EQ(run.output, "[INFO]: Requesting administrator privileges for uninstallation...\n" + c.printed);
    EXPECT_TRUE(fs::exists(bundle()));
    EXPECT_TRUE(fs::exists(OrvelPath::APP_COMPONENT_DIR));
  }
}
