// The uninstall engine on Linux, for real on a machine made up below a
// temporary folder: what goes, what stays, the status texts in order, and
// that no configuration, however crafted, makes it remove anything but the
// product's own files and folders.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/uninstaller.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/platform/directory_junction.h"
#include "orvel/engine/run_lock.h"
#include "support/recording_program_runner.h"
#include "support/run_locks.h"
#include "support/scripted_renames.h"
#include "support/stuck_folder.h"
#include "support/test_environment.h"
#include "support/uninstall_harness.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using orvel::test::listing;
using orvel::test::MachineScope;
using orvel::test::make_temp_dir;
using orvel::test::ProgramCall;
using orvel::test::read_file;
using orvel::test::RecordingProgramRunner;
using orvel::test::run_uninstall;
using orvel::test::ScopedEnv;
using orvel::test::UninstallRun;
using orvel::test::write_file;

namespace {

const std::string N = "Corvantis Vantrel";
const std::string CONFIG_ERROR = "Error reading application configuration.";

const std::vector<std::string> SUCCESS = {"Uninstalling " + N,
                                          "Removing application components",
                                          "Removing application manager binaries",
                                          "Removing temporary files",
                                          "Removing Applications entry",
                                          N + " uninstalled successfully."};

fs::path data_home(const MachineScope& machine) { return machine.root / "home" / ".local" / "share"; }
fs::path applications(const MachineScope& machine) { return data_home(machine) / "applications"; }
fs::path icon(const MachineScope& machine) {
  return data_home(machine) / "icons" / "hicolor" / "512x512" / "apps" / "vantrel.png";
}

// What an install leaves on a Linux machine, plus the user's own files.
struct LinuxInstall {
  explicit LinuxInstall(const MachineScope& machine_, fs::path base_ = {})
      : machine(machine_), base(base_.empty() ? machine_.root / "home" / "Applications" : base_) {
    write_file(base / (N + ".AppImage"), "appimage");
    write_file(base / "notes.txt", "the user's");
    write_file(fs::path(OrvelPath::APP_COMPONENT_DIR) / "models" / "model.bin", "model");
    write_file(fs::path(OrvelPath::APP_BINARIES_DIR) / "installer.AppImage", "manager");
    write_file(fs::path(OrvelPath::APP_CACHE_DIR) / "thumb.png", "cache");
    write_file(fs::path(OrvelPath::APP_USER_TEMP_DIR) / "vantrel_1.4.zip", "archive");
    write_file(applications(machine) / "corvantis.vantrel.desktop", "[Desktop Entry]");
    write_file(applications(machine) / "vantrel.desktop", "[Desktop Entry]");
    write_file(applications(machine) / "kolvane.desktop", "[Desktop Entry]");
    write_file(applications(machine) / "other.desktop", "[Desktop Entry]");
    write_file(icon(machine), "png");
    write_file(fs::path(OrvelPath::APP_USER_DATA_DIR) / "history.db", "the user's");
    machine.write_config(MachineScope::config_for(base.string()));
  }

  // The entries that a complete uninstall takes away, as `listing` shows them.
  std::set<std::string> product_entries() const {
    std::set<std::string> product;
    const auto add_tree = [&](const fs::path& folder) {
      product.insert(fs::relative(folder, machine.root).string());
      for (const auto& entry : listing(folder)) product.insert((fs::relative(folder, machine.root) / entry).string());
    };
    add_tree(OrvelPath::APP_COMPONENT_DIR);
    add_tree(OrvelPath::APP_BINARIES_DIR);
    add_tree(OrvelPath::APP_CACHE_DIR);
    add_tree(OrvelPath::APP_USER_TEMP_DIR);
    for (const auto& file : {applications(machine) / "corvantis.vantrel.desktop",
                             applications(machine) / "vantrel.desktop", applications(machine) / "kolvane.desktop"}) {
      product.insert(fs::relative(file, machine.root).string() + " = [Desktop Entry]");
    }
    product.insert(fs::relative(icon(machine), machine.root).string() + " = png");
    return product;
  }

  const MachineScope& machine;
  fs::path base;
};

std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

// A folder on PATH holding do-nothing stand-ins of the desktop cache tools.
fs::path fake_cache_tools() {
  const fs::path bin = make_temp_dir("bin");
  for (const char* tool : {"update-desktop-database", "gtk-update-icon-cache"}) {
    write_file(bin / tool, "#!/bin/sh\nexit 3\n");
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  return bin;
}

// An AppImage that an interrupted update left in its staging folder and that
// cannot be put back yet: the rename into its place is refused.
struct WaitingAppImage {
  explicit WaitingAppImage(const fs::path& base) : staging(base / ".vantrel-staging-application") {
    fs::create_directories(staging / "replaced");
    fs::rename(base / (N + ".AppImage"), staging / "replaced" / (N + ".AppImage"));
    renames.refuse_to(base / (N + ".AppImage"), orvel::test::ScriptedRenames::Status::Failed);
  }

  const fs::path staging;
  orvel::test::ScriptedRenames renames;
  orvel::platform::ScopedService<orvel::platform::EntryRenames> scope{renames};
};

class LinuxUninstall : public ::testing::Test {
 protected:
  MachineScope machine{"Linux"};
  MainWindow window{qApp};
  Uninstaller& uninstaller = *window.linker->uninstaller();
  RecordingProgramRunner runner;
  orvel::platform::ScopedService<orvel::platform::ProgramRunner> runner_scope{runner};
};

}  // namespace

TEST_F(LinuxUninstall, RemovesWhatTheInstallPutDownAndKeepsTheUsersData) {
  LinuxInstall install(machine);
  const fs::path tools = fake_cache_tools();
  ScopedEnv path("PATH", tools.c_str());
  const auto before = listing(machine.root);
  auto removed = install.product_entries();

  const UninstallRun run = run_uninstall(uninstaller);

  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.statuses, SUCCESS);
  EXPECT_EQ(run.finished, 1);
  // Exactly the product's files and folders went; the AppImage as the only
  // entry of the install base.
  removed.insert(fs::relative(install.base / (N + ".AppImage"), machine.root).string() + " = appimage");
  EXPECT_EQ(minus(before, listing(machine.root)), removed);
  EXPECT_EQ(minus(listing(machine.root), before), std::set<std::string>{});
  EXPECT_TRUE(fs::exists(fs::path(OrvelPath::APP_USER_DATA_DIR) / "configuration.json"));
  EXPECT_EQ(read_file(install.base / "notes.txt"), "the user's");

  // Both cache tools ran, found on PATH, each on its folder.
  const auto calls = runner.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, (tools / "update-desktop-database").string());
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{applications(machine).string()});
  EXPECT_EQ(calls[1].program, (tools / "gtk-update-icon-cache").string());
  EXPECT_EQ(calls[1].arguments, std::vector<std::string>{(data_home(machine) / "icons" / "hicolor").string()});

  for (const auto& line : {"[INFO]: Deleted application AppImage: " + (install.base / (N + ".AppImage")).string(),
                           "[INFO]: Deleted file: " + (applications(machine) / "kolvane.desktop").string(),
                           "[INFO]: Successfully removed directory: " + OrvelPath::APP_BINARIES_DIR}) {
    EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << line << "\n" << run.output;
  }

  // The page ends on its Finish button with the last status.
  const auto* page = window.findChild<QWidget*>("uninstall_page");
  EXPECT_TRUE(page->findChild<QWidget*>("finished_button")->isVisibleTo(page));
  EXPECT_FALSE(page->findChild<QWidget*>("uninstall_button")->isVisibleTo(page));

  // Nothing is left to uninstall: a second run says so and removes nothing.
  const auto after = listing(machine.root);
  const UninstallRun again = run_uninstall(uninstaller);
  EXPECT_EQ(again.statuses, std::vector<std::string>{N + " is not installed."});
  EXPECT_EQ(again.finished, 1);
  EXPECT_EQ(listing(machine.root), after);
}

TEST_F(LinuxUninstall, AnythingMissingBesideTheAppImageDoesNotStopTheRun) {
  write_file(machine.root / "home" / "Applications" / (N + ".AppImage"), "appimage");
  write_file(applications(machine) / "vantrel.desktop", "[Desktop Entry]");
  machine.write_config(MachineScope::config_for((machine.root / "home" / "Applications").string()));
  const fs::path empty_bin = make_temp_dir("bin");
  ScopedEnv path("PATH", empty_bin.c_str());

  const UninstallRun run = run_uninstall(uninstaller);

  EXPECT_EQ(run.statuses, SUCCESS);
  EXPECT_TRUE(runner.calls().empty());  // no cache tool on PATH, nothing started
  EXPECT_FALSE(fs::exists(applications(machine) / "vantrel.desktop"));
  EXPECT_NE(run.output.find("[INFO]: Deleted file: " + (applications(machine) / "vantrel.desktop").string()),
            std::string::npos);
  EXPECT_EQ(run.output.find("corvantis.vantrel.desktop"), std::string::npos);  // absent entries print nothing
}

TEST_F(LinuxUninstall, WithoutTheAppImageNothingIsRemoved) {
  LinuxInstall install(machine);
  fs::remove(install.base / (N + ".AppImage"));
  // A link whose target is gone is no AppImage either.
  fs::create_symlink(machine.root / "gone", install.base / (N + ".AppImage"));
  const auto before = listing(machine.root);

  const UninstallRun run = run_uninstall(uninstaller);

  EXPECT_EQ(run.statuses, std::vector<std::string>{N + " is not installed."});
  EXPECT_EQ(listing(machine.root), before);
}

// An AppImage that an interrupted update left in its staging folder, and that
// cannot be put back yet, is still installed: the uninstall removes it where
// it waits, with the staging folder.
TEST_F(LinuxUninstall, AnAppImageWaitingInItsStagingFolderIsRemovedThere) {
  LinuxInstall install(machine);
  const WaitingAppImage waiting(install.base);
  const fs::path& staging = waiting.staging;
  const fs::path empty_bin = make_temp_dir("bin");
  ScopedEnv path("PATH", empty_bin.c_str());
  const auto before = listing(machine.root);
  auto removed = install.product_entries();
  for (const auto& entry : {staging, staging / "replaced"}) removed.insert(fs::relative(entry, machine.root).string());
  removed.insert(fs::relative(staging / "replaced" / (N + ".AppImage"), machine.root).string() + " = appimage");

  const UninstallRun run = run_uninstall(uninstaller);

  EXPECT_EQ(run.statuses, SUCCESS) << run.output;
  EXPECT_EQ(minus(before, listing(machine.root)), removed);
  EXPECT_EQ(minus(listing(machine.root), before), std::set<std::string>{});
}

// One run at a time: while another run holds the lock, the uninstall ends at
// once with the error and touches nothing, not even an AppImage that an
// interrupted update left in its staging folder with its place free, which
// any run that looked for the application would put back; a lock left behind
// by a run that was killed stops nobody.
TEST_F(LinuxUninstall, WhileAnotherRunHoldsTheLockNothingIsRemoved) {
  LinuxInstall install(machine);
  const fs::path staging = install.base / ".vantrel-staging-application";
  fs::create_directories(staging / "replaced");
  fs::rename(install.base / (N + ".AppImage"), staging / "replaced" / (N + ".AppImage"));
  const fs::path empty_bin = make_temp_dir("bin");
  ScopedEnv path("PATH", empty_bin.c_str());
  const std::string refusal = "Another installation, update or uninstallation of " + N +
                              " is in progress. Please wait until it has finished, then try again.";
  {
    orvel::test::HeldRunLock other_run;
    const auto before = listing(machine.root);
    const UninstallRun run = run_uninstall(uninstaller);
    EXPECT_EQ(run.statuses, std::vector<std::string>{refusal});
    EXPECT_EQ(run.finished, 1);
    EXPECT_NE(run.output.find("[ERROR]: Another installation, update or uninstallation of " + N +
                              " is in progress: '" + OrvelRunLock::lock_file_path() + "' is held by process "),
              std::string::npos)
        << run.output;
    EXPECT_EQ(listing(machine.root), before);
  }

  orvel::test::leave_lock_of_killed_run();
  const UninstallRun run = run_uninstall(uninstaller);
  EXPECT_EQ(run.statuses, SUCCESS) << run.output;
  EXPECT_FALSE(fs::exists(install.base / (N + ".AppImage")));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(OrvelRunLock::lock_file_path()));
}

// The application's staging folder goes last of all: a run that fails before
// keeps the AppImage waiting there, so the application still counts as
// installed and a second run, once the step can succeed, finishes.
TEST_F(LinuxUninstall, AnAppImageWaitingInItsStagingFolderOutlastsAFailedStep) {
  LinuxInstall install(machine);
  const WaitingAppImage waiting(install.base);
  const fs::path& staging = waiting.staging;
  // A folder where the current desktop entry belongs cannot be deleted as a file.
  fs::remove(applications(machine) / "corvantis.vantrel.desktop");
  write_file(applications(machine) / "corvantis.vantrel.desktop" / "inside", "x");

  const UninstallRun run = run_uninstall(uninstaller);

  auto expected = std::vector<std::string>(SUCCESS.begin(), SUCCESS.end() - 1);
  expected.push_back("Error removing Applications entry.");
  EXPECT_EQ(run.statuses, expected) << run.output;
  EXPECT_TRUE(fs::is_regular_file(staging / "replaced" / (N + ".AppImage")));

  fs::remove_all(applications(machine) / "corvantis.vantrel.desktop");
  const UninstallRun again = run_uninstall(uninstaller);
  EXPECT_EQ(again.statuses, SUCCESS) << again.output;
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(install.base / (N + ".AppImage")));
}

// A staging folder that cannot be removed fails the run, which does not say
// that the application was uninstalled. Waits out the ten seconds in which a
// folder removal is retried.
TEST_F(LinuxUninstall, AStagingFolderThatStaysFailsTheRun) {
  LinuxInstall install(machine);
  const WaitingAppImage waiting(install.base);
  const fs::path& staging = waiting.staging;
  orvel::test::StuckFolder stuck(staging);
  orvel::platform::ScopedService<orvel::platform::DirectoryJunctions> stuck_scope(stuck);
  const fs::path empty_bin = make_temp_dir("bin");
  ScopedEnv path("PATH", empty_bin.c_str());

  const UninstallRun run = run_uninstall(uninstaller);

  auto expected = std::vector<std::string>(SUCCESS.begin(), SUCCESS.end() - 1);
  expected.push_back("Error Deleting " + staging.string() + ".");
  EXPECT_EQ(run.statuses, expected) << run.output;
  EXPECT_EQ(run.finished, 1);
  EXPECT_TRUE(fs::is_regular_file(staging / "replaced" / (N + ".AppImage")));
}

TEST_F(LinuxUninstall, AFailedStepEndsTheRunAndLeavesTheRestForASecondRun) {
  LinuxInstall install(machine);
  // A folder where the current desktop entry belongs cannot be deleted as a file.
  fs::remove(applications(machine) / "corvantis.vantrel.desktop");
  write_file(applications(machine) / "corvantis.vantrel.desktop" / "inside", "x");

  const UninstallRun run = run_uninstall(uninstaller);

  auto expected = std::vector<std::string>(SUCCESS.begin(), SUCCESS.end() - 1);
  expected.push_back("Error removing Applications entry.");
  EXPECT_EQ(run.statuses, expected);
  EXPECT_EQ(run.finished, 1);
  EXPECT_NE(run.output.find("[ERROR]: Error removing Applications entry: Not a file: " +
                            (applications(machine) / "corvantis.vantrel.desktop").string()),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(OrvelPath::APP_COMPONENT_DIR));
  EXPECT_FALSE(fs::exists(OrvelPath::APP_BINARIES_DIR));
  EXPECT_TRUE(fs::exists(applications(machine) / "vantrel.desktop"));
  EXPECT_TRUE(fs::exists(applications(machine) / "kolvane.desktop"));
  EXPECT_TRUE(fs::exists(icon(machine)));
  EXPECT_TRUE(fs::exists(applications(machine) / "corvantis.vantrel.desktop" / "inside"));
  EXPECT_TRUE(runner.calls().empty());
  // The AppImage goes last: the application still counts as installed.
  EXPECT_TRUE(fs::exists(install.base / (N + ".AppImage")));

  // Once the user has mended what stood in the way, a second run finishes.
  fs::remove_all(applications(machine) / "corvantis.vantrel.desktop");
  const UninstallRun again = run_uninstall(uninstaller);
  EXPECT_EQ(again.statuses, SUCCESS);
  EXPECT_FALSE(fs::exists(install.base / (N + ".AppImage")));
  EXPECT_FALSE(fs::exists(applications(machine) / "vantrel.desktop"));
  EXPECT_FALSE(fs::exists(icon(machine)));
  EXPECT_EQ(read_file(fs::path(OrvelPath::APP_USER_DATA_DIR) / "history.db"), "the user's");
}

TEST_F(LinuxUninstall, AFolderIsRemovedOnlyUnderItsOwnName) {
  struct Case {
    const char* name;
    std::string OrvelPathValues::*folder;
    std::string wrong;  // the same folder under another last name
    std::vector<std::string> statuses;
  };
  const fs::path data = OrvelPath::APP_USER_DATA_DIR;
  const Case cases[] = {
      {"components", &OrvelPathValues::APP_COMPONENT_DIR, (data / "Documents").string(),
       {"Uninstalling " + N, "Removing application components", "Error Deleting " + (data / "Documents").string() + "."}},
      {"cache (its result is not looked at)", &OrvelPathValues::APP_CACHE_DIR, (data / "Pictures").string(), SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxInstall install(machine);
    write_file(fs::path(c.wrong) / "keep.txt", "the user's");
    OrvelPathValues values = OrvelPath::current();
    const OrvelPathValues saved = values;
    values.*c.folder = c.wrong;
    OrvelPath::apply(values);
    const UninstallRun run = run_uninstall(uninstaller);
    OrvelPath::apply(saved);

    EXPECT_EQ(run.statuses, c.statuses);
    EXPECT_EQ(read_file(fs::path(c.wrong) / "keep.txt"), "the user's");
    EXPECT_NE(run.output.find("[ERROR]: Refusing to remove " + c.wrong + ": the folder is not named "),
              std::string::npos)
        << run.output;
  }
}

TEST_F(LinuxUninstall, RemovalNeverFollowsALink) {
  LinuxInstall install(machine);
  const fs::path outside = machine.root / "outside";
  write_file(outside / "precious" / "thesis.odt", "years of work");
  write_file(outside / "photo.jpg", "jpeg");
  // Links inside the product's folders, and product folders that are links.
  fs::create_directory_symlink(outside / "precious", fs::path(OrvelPath::APP_COMPONENT_DIR) / "models" / "shared");
  fs::create_symlink(outside / "photo.jpg", fs::path(OrvelPath::APP_BINARIES_DIR) / "photo.jpg");
  fs::remove_all(OrvelPath::APP_CACHE_DIR);
  fs::create_directory_symlink(outside / "precious", OrvelPath::APP_CACHE_DIR);
  fs::remove(icon(machine));
  fs::create_symlink(outside / "photo.jpg", icon(machine));
  fs::remove(install.base / (N + ".AppImage"));
  fs::create_symlink(outside / "photo.jpg", install.base / (N + ".AppImage"));
  const auto outside_before = listing(outside);

  const UninstallRun run = run_uninstall(uninstaller);

  EXPECT_EQ(run.statuses, SUCCESS);
  EXPECT_EQ(listing(outside), outside_before);
  for (const fs::path& gone : {fs::path(OrvelPath::APP_COMPONENT_DIR), fs::path(OrvelPath::APP_BINARIES_DIR),
                               fs::path(OrvelPath::APP_CACHE_DIR), icon(machine), install.base / (N + ".AppImage")}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
}

TEST_F(LinuxUninstall, AnUnusableConfigurationEndsTheRunBeforeAnythingIsLookedAt) {
  LinuxInstall install(machine);
  fs::remove(fs::path(OrvelPath::APP_USER_DATA_DIR) / "configuration.json");
  const auto before = listing(machine.root);
  struct Case {
    const char* content;  // nullptr: no file
    bool reader_line;     // the configuration reader prints its own error line
    bool fifo = false;    // a FIFO that no writer opens, in place of the file
  };
  const Case cases[] = {{nullptr, true},
                        {nullptr, true, true},
                        {"not json", true},
                        {"null", false},
                        {"{}", false},
                        {"[]", false},
                        {"\"\"", false},
                        {"0", false},
                        {"false", false},
                        {"[1]", false},
                        {"\"text\"", false},
                        {R"({"application_version": "1.4"})", false},
                        {R"({"install_directory": null})", false},
                        {R"({"install_directory": 5})", false},
                        {R"({"install_directory": ""})", false},
                        {R"({"install_directory": "~"})", false},
                        {R"({"install_directory": "$HOME"})", false},
                        {R"({"install_directory": "Applications"})", false}};
  const fs::path config = fs::path(OrvelPath::APP_USER_DATA_DIR) / "configuration.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : c.fifo ? "(FIFO)" : "(no file)");
    fs::remove(config);
    if (c.content) write_file(config, c.content);
    std::optional<orvel::test::FifoWithoutWriter> fifo;
    if (c.fifo) fifo.emplace(config);
    const auto with_config = listing(machine.root);

    const auto start = std::chrono::steady_clock::now();
    const UninstallRun run = run_uninstall(uninstaller);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    EXPECT_EQ(run.statuses, std::vector<std::string>{CONFIG_ERROR});
    EXPECT_EQ(run.finished, 1);
    EXPECT_EQ(listing(machine.root), with_config);
    EXPECT_EQ(run.output.find("[ERROR]: Error reading versions from file: ") != std::string::npos, c.reader_line)
        << run.output;
  }
  fs::remove(config);
  EXPECT_EQ(listing(machine.root), before);
}

TEST_F(LinuxUninstall, AConfigurationPastTheBoundEndsTheRunBeforeAnythingIsLookedAt) {
  LinuxInstall install(machine);
  const fs::path config = fs::path(OrvelPath::APP_USER_DATA_DIR) / "configuration.json";
  write_file(config, R"({"install_directory": ")" + (machine.root / "home" / "Applications").string() +
                         R"(", "pad": ")" + std::string(std::size_t{4} << 20, 'x') + "\"}");
  const auto before = listing(machine.root);

  const UninstallRun run = run_uninstall(uninstaller);

  EXPECT_EQ(run.statuses, std::vector<std::string>{CONFIG_ERROR});
  EXPECT_EQ(run.finished, 1);
  EXPECT_EQ(listing(machine.root), before);
  EXPECT_NE(run.output.find("is larger than 4194304 bytes"), std::string::npos) << run.output;
}

// Crafted install bases: whatever configuration.json says, nothing but the
// product's own names goes. The home folder and the working folder hold an
// AppImage of their own, so that an install base read as "~", "$HOME" or a
// relative path would show.
TEST_F(LinuxUninstall, CraftedInstallBasesRemoveNothingOutsideTheProductsNames) {
  const fs::path outside = machine.root / "outside";
  const fs::path workdir = machine.root / "work";
  for (const fs::path& folder : {outside, outside / "Documents", machine.root / "home", workdir, workdir / "rel"}) {
    write_file(folder / (N + ".AppImage"), "someone else's");
    write_file(folder / "letter.txt", "the user's");
    write_file(folder / (N + ".AppImage.bak"), "the user's");
    write_file(folder / "corvantis vantrel.appimage", "the user's");
    write_file(folder / N / "vantrel.exe", "the user's");
    write_file(folder / "components" / "model.bin", "the user's");
  }
  fs::create_directory_symlink(outside, machine.root / "link");
  const QString previous = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(workdir.string()));

  struct Case {
    ordered_json base;
    bool proceeds;        // the run takes the product away
    fs::path app_image;   // the one outside file that goes with it
  };
  const Case cases[] = {
      {"/", false, {}},
      {"~", false, {}},
      {"$HOME", false, {}},
      {"rel", false, {}},
      {"", false, {}},
      {5, false, {}},
      {(machine.root / "link").string(), true, outside / (N + ".AppImage")},
      {(outside / "Documents").string(), true, outside / "Documents" / (N + ".AppImage")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base.dump());
    LinuxInstall install(machine, machine.root / "home" / "Applications");
    machine.write_config(MachineScope::config_for(c.base));
    const auto before = listing(machine.root);
    const auto product = install.product_entries();

    const UninstallRun run = run_uninstall(uninstaller);

    const auto after = listing(machine.root);

    std::set<std::string> removed;
    if (c.proceeds) {
      EXPECT_EQ(run.statuses.back(), N + " uninstalled successfully.");
      removed = product;
      removed.insert(fs::relative(c.app_image, machine.root).string() + " = someone else's");
      write_file(c.app_image, "someone else's");  // back for the next case
    } else {
      EXPECT_EQ(run.statuses.size(), 1u);
    }
    EXPECT_EQ(minus(before, after), removed);
    EXPECT_EQ(minus(after, before), std::set<std::string>{});
  }
  QDir::setCurrent(previous);
}
