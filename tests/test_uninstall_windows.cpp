// The uninstall engine on Windows, driven on this system through the
// in-memory registry. Paths are Windows texts (joined with backslashes), so
// each of them is a single entry here. The program lies inside the
// application folder, as on Windows: its own text, an entry beside that
// folder, is a link to it.

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/uninstaller.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "support/memory_registry.h"
#include "support/scripted_renames.h"
#include "support/stuck_folder.h"
#include "support/test_environment.h"
#include "support/uninstall_harness.h"

namespace fs = std::filesystem;
using orvel::platform::RegistryStatus;
using orvel::platform::RegistryValue;
using orvel::platform::RegistryView;
using orvel::test::listing;
using orvel::test::MachineScope;
using orvel::test::MemoryRegistry;
using orvel::test::RegistryOperation;
using orvel::test::run_uninstall;
using orvel::test::StuckFolder;
using orvel::test::UninstallRun;
using orvel::test::write_file;

namespace {

const std::string N = "Corvantis Vantrel";
const std::vector<std::string> SUCCESS = {"Uninstalling " + N,          "Removing application components",
                                          "Removing desktop shortcut",   "Removing Start Menu shortcut",
                                          "Removing registry entries",   N + " uninstalled successfully."};

std::vector<std::string> first(const std::vector<std::string>& statuses, size_t count) {
  return {statuses.begin(), statuses.begin() + static_cast<std::ptrdiff_t>(count)};
}

// A registry whose key deletion fails with something that is no registry answer.
class ExplodingRegistry : public MemoryRegistry {
 public:
  Outcome delete_key(View, const std::string&) override { throw std::runtime_error("registry exploded"); }
};


class WindowsUninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.write_config(MachineScope::config_for((machine.root / "Program Files").string()));
    ASSERT_TRUE(uninstaller.initialize());
    table = uninstaller.application_directories();
  }

  // What an install leaves on a Windows machine.
  void install() {
    write_file(fs::path(table.at("app_executable_dir")) / "orvel" / "assets", "icons");
    orvel::test::write_windows_program(table.at("app_executable_path"), "exe");
    write_file(fs::path(table.at("app_component_dir")) / "model.bin", "model");
    write_file(fs::path(table.at("app_binaries_dir")) / "installer.exe", "manager");
    write_file(fs::path(table.at("app_cache_dir")) / "thumb.png", "cache");
    write_file(fs::path(table.at("app_user_temp_dir")) / "vantrel_1.4.zip", "archive");
    write_file(table.at("app_public_desktop_shortcut_path"), "lnk");
    write_file(table.at("app_user_desktop_shortcut_path"), "lnk");
    write_file(fs::path(table.at("app_public_start_menu_directory_path")) / (N + ".lnk"), "lnk");
    write_file(fs::path(table.at("app_user_start_menu_directory_path")) / (N + ".lnk"), "lnk");
    registry.put_value(RegistryView::Default, key(), "DisplayName", RegistryValue::string(N));
  }

  std::string application_staging() const {
    return OrvelPath::join("Windows", {table.at("app_install_dir"), ".vantrel-staging-application"});
  }

  // An application folder that an interrupted update left in its staging
  // folder and that cannot be put back yet: the rename into its place is
  // refused. Where it waits.
  fs::path leave_application_waiting() {
    const fs::path aside = fs::path(application_staging()) / "replaced" / N;
    fs::create_directories(aside.parent_path());
    fs::rename(table.at("app_executable_dir"), aside);
    orvel::test::write_windows_program(aside.string() + "\\vantrel.exe", "exe");
    renames.refuse_to(table.at("app_executable_dir"), orvel::test::ScriptedRenames::Status::Failed);
    return aside;
  }

  std::string key() const { return table.at("app_windows_registry_key_path"); }
  bool exists(const std::string& name) const { return fs::exists(table.at(name)); }

  MachineScope machine{"Windows"};
  MemoryRegistry registry;
  orvel::platform::ScopedService<orvel::platform::Registry> registry_scope{registry};
  MainWindow window{qApp};
  Uninstaller& uninstaller = *window.linker->uninstaller();
  ApplicationDirectories table;
  orvel::test::ScriptedRenames renames;
  orvel::platform::ScopedService<orvel::platform::EntryRenames> renames_scope{renames};
};

}  // namespace

TEST_F(WindowsUninstall, RemovesFoldersShortcutsStartMenuAndKeyInOrder) {
  install();
  const std::string config = OrvelPath::join({OrvelPath::APP_USER_DATA_DIR, "configuration.json"});

  const UninstallRun run = run_uninstall(uninstaller);

  EXPECT_EQ(run.statuses, SUCCESS);
  EXPECT_EQ(run.finished, 1);
  // The application folder goes last, so that a run that stops before it
  // finds the application still installed.
  EXPECT_EQ(run.output, "[INFO]: Successfully removed directory: " + table.at("app_component_dir") + "\n" +
                            "[INFO]: Deleted desktop shortcut: " + table.at("app_public_desktop_shortcut_path") + "\n" +
                            "[INFO]: Deleted desktop shortcut: " + table.at("app_user_desktop_shortcut_path") + "\n" +
                            "[INFO]: Successfully removed directory: " +
                            table.at("app_public_start_menu_directory_path") + "\n" +
                            "[INFO]: Successfully removed directory: " +
                            table.at("app_user_start_menu_directory_path") + "\n" +
                            "[INFO]: Removed registry entries from HKEY_LOCAL_MACHINE.\n" +
                            "[INFO]: Successfully removed directory: " + table.at("app_executable_dir") + "\n");
  EXPECT_FALSE(exists("app_executable_dir"));
  // The key goes in the view the process sees by default, without a view flag.
  const auto calls = registry.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, RegistryOperation::DeleteKey);
  EXPECT_EQ(calls[0].view, RegistryView::Default);
  EXPECT_EQ(calls[0].key_path, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + N);
  EXPECT_FALSE(registry.has_key(RegistryView::Default, key()));
  // The manager program, the cache, the downloads and the user's data stay.
  for (const char* kept : {"app_binaries_dir", "app_cache_dir", "app_user_temp_dir"}) EXPECT_TRUE(exists(kept)) << kept;
  EXPECT_TRUE(fs::exists(config));
}

TEST_F(WindowsUninstall, TheUninstallKeyAtTheEnd) {
  struct Case {
    const char* name;
    bool key_present;
    bool denied;
    std::string last_status;
    std::string key_line;
  };
  const Case cases[] = {
      {"already gone", false, false, N + " uninstalled successfully.", "[WARNING]: Registry entries not found."},
      {"access denied", true, true, "Error removing registry entries",
       "[ERROR]: Error removing registry entries: Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install();
    if (!c.key_present) registry.delete_key(RegistryView::Default, key());
    if (c.denied) {
      registry.inject_failure(RegistryOperation::DeleteKey, std::nullopt, key(), RegistryStatus::AccessDenied,
                              "Access is denied.", 1);
    }
    const UninstallRun run = run_uninstall(uninstaller);
    EXPECT_EQ(first(run.statuses, 5), first(SUCCESS, 5));
    EXPECT_EQ(run.statuses.back(), c.last_status);
    EXPECT_EQ(run.statuses.size(), 6u);
    EXPECT_NE(run.output.find(c.key_line + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(registry.has_key(RegistryView::Default, key()), c.key_present);
    // The application folder, last, goes only when the key went.
    EXPECT_EQ(exists("app_executable_dir"), c.denied);
  }
}

TEST_F(WindowsUninstall, WithoutTheProgramNothingIsRemoved) {
  install();
  fs::remove(fs::path(table.at("app_executable_dir")) / "vantrel.exe");
  const auto before = listing(machine.root);

  const UninstallRun run = run_uninstall(uninstaller);

  EXPECT_EQ(run.statuses, std::vector<std::string>{N + " is not installed."});
  EXPECT_EQ(listing(machine.root), before);
  EXPECT_TRUE(registry.calls().empty());
}

TEST_F(WindowsUninstall, AShortcutThatCannotGoStopsTheRun) {
  install();
  fs::remove(table.at("app_public_desktop_shortcut_path"));
  write_file(fs::path(table.at("app_public_desktop_shortcut_path")) / "inside", "x");

  const UninstallRun run = run_uninstall(uninstaller);

  auto expected = first(SUCCESS, 3);
  expected.push_back("Error removing desktop shortcut.");
  EXPECT_EQ(run.statuses, expected);
  EXPECT_NE(run.output.find("[ERROR]: Error deleting the desktop shortcut: Not a file: " +
                            table.at("app_public_desktop_shortcut_path") + "\n"),
            std::string::npos)
      << run.output;
  EXPECT_TRUE(exists("app_user_desktop_shortcut_path"));  // never tried
  EXPECT_TRUE(exists("app_public_start_menu_directory_path"));
  EXPECT_TRUE(registry.has_key(RegistryView::Default, key()));
  EXPECT_FALSE(exists("app_component_dir"));
  // The application is still there, so a second run can finish once the
  // shortcut can go.
  EXPECT_TRUE(exists("app_executable_dir"));
  EXPECT_TRUE(exists("app_executable_path"));
  fs::remove_all(table.at("app_public_desktop_shortcut_path"));
  EXPECT_EQ(run_uninstall(uninstaller).statuses, SUCCESS);
  EXPECT_FALSE(exists("app_executable_dir"));
  EXPECT_FALSE(registry.has_key(RegistryView::Default, key()));
}

// Waits out the ten seconds in which a folder removal is retried.
TEST_F(WindowsUninstall, AStartMenuFolderThatStaysLeavesTheUsersFolderAndTheKey) {
  install();
  const fs::path stuck = fs::path(table.at("app_public_start_menu_directory_path")) / "pinned";
  write_file(stuck / "entry.lnk", "lnk");
  StuckFolder junctions(stuck);
  orvel::platform::ScopedService<orvel::platform::DirectoryJunctions> scope(junctions);

  const UninstallRun run = run_uninstall(uninstaller);

  auto expected = first(SUCCESS, 4);
  expected.push_back("Error removing Start Menu shortcut.");
  EXPECT_EQ(run.statuses, expected);
  EXPECT_TRUE(exists("app_user_start_menu_directory_path"));
  EXPECT_TRUE(registry.has_key(RegistryView::Default, key()));
}

// A file of the application that cannot be removed (held by a program that
// still runs) stops the run before the uninstall entry and the shortcuts go,
// while the program is still there: the system's entry can run the uninstall
// again, and once the file is free that run finishes. Waits out the ten
// seconds in which the removal is retried.
TEST_F(WindowsUninstall, AnApplicationFileInUseStopsTheRunWithTheEntryAndShortcutsKept) {
  install();
  // Its name comes after the program's, so the program would be gone by the
  // time it stops the run were the program not kept for last.
  const fs::path in_use = fs::path(table.at("app_executable_dir")) / "webview";
  write_file(in_use / "render.dll", "dll");
  {
    StuckFolder junctions(in_use);
    orvel::platform::ScopedService<orvel::platform::DirectoryJunctions> scope(junctions);
    const UninstallRun run = run_uninstall(uninstaller);
    EXPECT_EQ(run.statuses,
              (std::vector<std::string>{"Uninstalling " + N, "Error Deleting " + table.at("app_executable_dir") + "."}));
  }
  EXPECT_TRUE(registry.has_key(RegistryView::Default, key()));
  for (const char* kept : {"app_public_desktop_shortcut_path", "app_user_desktop_shortcut_path",
                           "app_public_start_menu_directory_path", "app_user_start_menu_directory_path",
                           "app_component_dir", "app_executable_path"}) {
    EXPECT_TRUE(exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::exists(in_use / "render.dll"));

  const UninstallRun again = run_uninstall(uninstaller);
  EXPECT_EQ(again.statuses, SUCCESS);
  EXPECT_FALSE(registry.has_key(RegistryView::Default, key()));
  for (const char* gone : {"app_executable_dir", "app_component_dir", "app_public_desktop_shortcut_path",
                           "app_user_desktop_shortcut_path", "app_public_start_menu_directory_path",
                           "app_user_start_menu_directory_path"}) {
    EXPECT_FALSE(exists(gone)) << gone;
  }
}

// An application folder that an interrupted update left in its staging
// folder, and that cannot be put back yet, is still installed: the uninstall
// removes it where it waits, after the uninstall entry, with the staging
// folder.
TEST_F(WindowsUninstall, AnApplicationFolderWaitingInItsStagingFolderIsRemovedThere) {
  install();
  const std::string staging = application_staging();
  const fs::path aside = leave_application_waiting();

  const UninstallRun run = run_uninstall(uninstaller);

  EXPECT_EQ(run.statuses, SUCCESS) << run.output;
  const auto key_removed = run.output.find("[INFO]: Removed registry entries from HKEY_LOCAL_MACHINE.\n");
  const auto folder_removed = run.output.find("[INFO]: Successfully removed directory: " + aside.string() + "\n");
  ASSERT_NE(folder_removed, std::string::npos) << run.output;
  EXPECT_LT(key_removed, folder_removed) << run.output;
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(exists("app_executable_dir"));
  EXPECT_FALSE(exists("app_component_dir"));
  EXPECT_FALSE(registry.has_key(RegistryView::Default, key()));
}

// A staging folder that cannot be removed fails the run, after everything
// else has gone, and the run does not say that the application was
// uninstalled. Waits out the ten seconds in which a folder removal is retried.
TEST_F(WindowsUninstall, AStagingFolderThatStaysFailsTheRun) {
  install();
  const std::string staging = application_staging();
  const fs::path aside = leave_application_waiting();
  StuckFolder stuck(fs::path{staging});
  orvel::platform::ScopedService<orvel::platform::DirectoryJunctions> stuck_scope(stuck);

  const UninstallRun run = run_uninstall(uninstaller);

  auto expected = first(SUCCESS, 5);
  expected.push_back("Error Deleting " + staging + ".");
  EXPECT_EQ(run.statuses, expected) << run.output;
  EXPECT_EQ(run.finished, 1);
  EXPECT_TRUE(fs::exists(staging));
}

TEST_F(WindowsUninstall, AFailureThatEscapesTheFlowStillEndsOnTheFinishButton) {
  ExplodingRegistry exploding;
  orvel::platform::ScopedService<orvel::platform::Registry> scope(exploding);
  install();

  const UninstallRun run = run_uninstall(uninstaller);

  auto expected = first(SUCCESS, 5);
  expected.push_back("Unexpected error: registry exploded");
  EXPECT_EQ(run.statuses, expected);
  EXPECT_EQ(run.finished, 1);
  const auto* page = window.findChild<QWidget*>("uninstall_page");
  EXPECT_TRUE(page->findChild<QWidget*>("finished_button")->isVisibleTo(page));
}
