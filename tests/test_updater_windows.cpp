// The Windows update on this system: the registry, shortcut files and icacls
// through recording stand-ins, archives from the loopback release server.
// Windows paths are texts joined with backslashes below the test root, so
// each one is a single entry here.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/updater.h"
#include "support/killed_runs.h"
#include "support/memory_registry.h"
#include "support/recording_program_runner.h"
#include "support/recording_shell_links.h"
#include "support/scripted_renames.h"
#include "support/stuck_folder.h"
#include "support/test_environment.h"
#include "support/update_harness.h"

namespace fs = std::filesystem;
using orvel::platform::RegistryValue;
using orvel::platform::RegistryView;
using orvel::platform::ScopedService;
using orvel::test::run_update;
using orvel::test::ScriptedRenames;
using orvel::test::StuckFolder;
using orvel::test::UpdateStage;

namespace {

const std::string N = "Corvantis Vantrel";

const std::string KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvantis Vantrel";

class WindowsUpdate : public testing::Test {
 protected:
  void SetUp() override {
    stage.install("1.0.0", "1.0.0", "1.0.0");
    // The entry as the install left it.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"DisplayName", N}, {"DisplayVersion", "1.0.0"}, {"InstallDate", "20240102"},
             {"QuietUninstallString", "\"old\" uninstall /quiet"}, {"Comments", "kept"}}) {
      registry.put_value(RegistryView::Default, KEY, name, RegistryValue::string(value));
    }
  }

  std::string table_path(const std::vector<std::string>& parts) const { return OrvelPath::join("Windows", parts); }
  std::optional<std::string> text_value(const std::string& name) const {
    const auto value = registry.value(RegistryView::Default, KEY, name);
    if (!value) return std::nullopt;
    return value->text;
  }

  UpdateStage stage{"Windows"};
  orvel::test::MemoryRegistry registry;
  ScopedService<orvel::platform::Registry> registry_scope{registry};
  orvel::test::RecordingShellLinks links;
  ScopedService<orvel::platform::ShellLinks> links_scope{links};
  orvel::test::RecordingProgramRunner runner;
  ScopedService<orvel::platform::ProgramRunner> runner_scope{runner};
  Updater updater{nullptr};
};

TEST_F(WindowsUpdate, NewApplicationRewritesTheEntryTheShortcutsAndTheRights) {
  stage.publish("2.4.0", "1.0.0", "1.0.0");
  const std::string home = orvel::platform::home_folder();
  const std::string user_shortcut = table_path({home, "Desktop", N + ".lnk"});
  orvel::test::write_file(user_shortcut, "per-user copy");
  const std::string application_dir = table_path({stage.install_base.string(), N});
  orvel::test::write_file(fs::path(application_dir) / "old.dll", "1.0.0");

  const auto run = run_update(updater);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(stage.archive_requests(), (std::vector<std::string>{stage.release.archive_path("application", "2.4.0")}));
  // The new application folder took the old one's place whole.
  EXPECT_FALSE(fs::exists(fs::path(application_dir) / "old.dll"));
  EXPECT_EQ(orvel::test::read_file(fs::path(application_dir) / "vantrel.exe"), "application 2.4.0");
  EXPECT_TRUE(run.has_status("Setting user permissions"));

  // The entry: rewritten values, the quiet command gone, the rest kept.
  EXPECT_EQ(text_value("DisplayVersion"), "2.4.0");
  EXPECT_EQ(text_value("InstallLocation"), application_dir);
  EXPECT_EQ(text_value("UninstallString"), "\"" + OrvelPath::APP_INSTALLER_PATH + "\" uninstall");
  EXPECT_EQ(text_value("DisplayIcon"),
            table_path({application_dir, "orvel", "assets", "ui", "icons", "vantrel.ico"}));
  EXPECT_EQ(text_value("Publisher"), "Corvantis");
  EXPECT_FALSE(text_value("QuietUninstallString").has_value());
  EXPECT_EQ(text_value("InstallDate"), "20240102");
  EXPECT_EQ(text_value("Comments"), "kept");
  for (const char* name : {"IconIndex", "NoModify", "NoRepair", "EstimatedSize"}) {
    ASSERT_TRUE(registry.value(RegistryView::Default, KEY, name).has_value()) << name;
  }
  EXPECT_EQ(registry.value(RegistryView::Default, KEY, "NoModify")->number, 1u);

  // Both all-users shortcuts, the per-user copy removed.
  const auto saved = links.saved();
  ASSERT_EQ(saved.size(), 2u);
  const std::string program_data = std::getenv("ProgramData");
  EXPECT_EQ(saved[0].link_path, table_path({std::getenv("PUBLIC"), "Desktop", N + ".lnk"}));
  EXPECT_EQ(saved[1].link_path,
            table_path({program_data, "Microsoft", "Windows", "Start Menu", "Programs", N, N + ".lnk"}));
  const orvel::platform::ShellLinkProperties properties = {{"TargetPath", stage.app_executable()},
                                                           {"Description", N},
                                                           {"IconLocation", stage.app_executable() + ",0"},
                                                           {"WorkingDirectory", application_dir}};
  EXPECT_EQ(saved[0].properties, properties);
  EXPECT_EQ(saved[1].properties, properties);
  EXPECT_FALSE(fs::exists(user_shortcut));

  // Read and execute on the application, modify on the shared data folder.
  const auto grants = runner.calls_of("icacls");
  ASSERT_EQ(grants.size(), 2u) << run.output;
  EXPECT_EQ(grants[0].arguments, (std::vector<std::string>{application_dir, "/grant", "*S-1-5-32-545:(OI)(CI)(RX)", "/T"}));
  EXPECT_EQ(grants[1].arguments.at(2), "*S-1-5-32-545:(OI)(CI)(M)");
  EXPECT_TRUE(grants[1].arguments.at(0).ends_with("Corvantis\\Corvantis Vantrel")) << grants[1].arguments.at(0);

  EXPECT_EQ(stage.config()["application_version"], "2.4.0");
}

TEST_F(WindowsUpdate, NewModelsAloneLeaveTheRegistrationsButGrantTheRights) {
  stage.publish("1.0.0", "2.4.0", "1.0.0");
  const auto run = run_update(updater);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(stage.archive_requests(), (std::vector<std::string>{stage.release.archive_path("models", "2.4.0")}));
  for (const auto& call : registry.calls()) EXPECT_NE(call.key_path, KEY);
  EXPECT_TRUE(links.saved().empty());
  EXPECT_EQ(runner.calls_of("icacls").size(), 2u);
  const auto config = stage.config();
  EXPECT_EQ(config["application_version"], "1.0.0");
  EXPECT_EQ(config["model_version"], "2.4.0");
  EXPECT_EQ(config["binaries_version"], "1.0.0");
}

// Archives that cannot replace their component: the update fails with that
// component's message before anything is registered, and leaves the old
// component, another program's item in the install base and the recorded
// versions as they were; then sound archives succeed.
TEST_F(WindowsUpdate, AnArchiveThatCannotReplaceItsComponentLeavesItAsItWas) {
  struct Case {
    const char* name;
    const char* kind;
    orvel::test::ZipBuilder archive;
    bool truncated;
    std::string component;
  };
  const std::string application_dir = table_path({stage.install_base.string(), N});
  const std::string games = table_path({stage.install_base.string(), "Games"});
  const std::vector<Case> cases = {
      {"no program in the folder", "application", orvel::test::ZipBuilder().file(N + "/readme.txt", "x"), false, N},
      {"truncated", "application",
       orvel::test::ZipBuilder().stored().file(N + "/vantrel.exe", std::string(4096, 'x')), true, N},
      {"another program's name in the install base", "application",
       orvel::test::ZipBuilder().file(N + "/vantrel.exe", "new").file("Games/save.dat", "the archive's"), false, N},
      {"no manager program", "binaries", orvel::test::ZipBuilder().file("setup.exe", "x"), false, N + " Binaries"},
  };
  orvel::test::write_file(fs::path(games) / "save.dat", "the user's");
  orvel::test::write_file(fs::path(application_dir) / "old.dll", "1.0.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool application = std::string(c.kind) == "application";
    stage.publish(application ? "2.4.0" : "1.0.0", "1.0.0", application ? "1.0.0" : "2.4.0");
    const fs::path published = stage.release.publish_archive(c.kind, "2.4.0", c.archive);
    if (c.truncated) orvel::test::cut_in_half(published);
    const std::string before = stage.config_text();
    Updater engine(nullptr);
    const auto run = run_update(engine);
    EXPECT_EQ(run.error, "Unable to update " + c.component + ", Updater may not have the necessary permissions.")
        << run.output;
    EXPECT_EQ(orvel::test::read_file(fs::path(application_dir) / "old.dll"), "1.0.0");
    EXPECT_EQ(orvel::test::read_file(stage.installer_path()), "binaries 1.0.0");
    EXPECT_EQ(orvel::test::read_file(fs::path(games) / "save.dat"), "the user's");
    EXPECT_EQ(stage.config_text(), before);
    EXPECT_EQ(text_value("DisplayVersion"), "1.0.0");
    EXPECT_TRUE(links.saved().empty());
    EXPECT_FALSE(fs::exists(table_path({stage.install_base.string(), ".vantrel-staging-application"})));
    EXPECT_FALSE(fs::exists(table_path({OrvelPath::APP_BINARIES_DIR, ".vantrel-staging-binaries"})));
    EXPECT_TRUE(fs::is_empty(stage.temp_dir()));
  }

  stage.publish("2.4.0", "1.0.0", "2.4.0");
  Updater engine(nullptr);
  const auto run = run_update(engine);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(orvel::test::read_file(fs::path(application_dir) / "vantrel.exe"), "application 2.4.0");
  EXPECT_EQ(orvel::test::read_file(stage.installer_path()), "binaries 2.4.0");
  EXPECT_EQ(orvel::test::read_file(fs::path(games) / "save.dat"), "the user's");
}

// A program in use on Windows can be renamed but not removed (installer.exe
// usually runs the update itself): the old entry is moved aside into the
// staging folder before the new one goes in, and what cannot be removed then
// stays there until a later run removes it.
TEST_F(WindowsUpdate, WhatCannotBeRemovedYetIsMovedAsideAndGoesWithALaterRun) {
  const std::string application_dir = table_path({stage.install_base.string(), N});
  orvel::test::write_file(fs::path(application_dir) / "in use.dll", "1.0.0");
  const std::string app_staging = table_path({stage.install_base.string(), ".vantrel-staging-application"});
  const fs::path manager_staging = table_path({OrvelPath::APP_BINARIES_DIR, ".vantrel-staging-binaries"});
  // Left by an earlier update whose manager program was still running, and
  // running still.
  orvel::test::write_file(manager_staging / "replaced" / "installer.exe", "binaries 0.9.0");
  stage.publish("2.4.0", "1.0.0", "2.4.0");
  {
    // The old application folder and the manager program that runs this
    // update cannot be removed once they are aside.
    StuckFolder in_use({fs::path(app_staging) / "replaced" / N, manager_staging / "replaced",
                        manager_staging / "replaced-2"});
    orvel::platform::ScopedService<orvel::platform::DirectoryJunctions> scope(in_use);
    const auto run = run_update(updater);
    ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
    for (const std::string& staging : {app_staging, manager_staging.string()}) {
      EXPECT_NE(run.output.find("[WARNING]: Could not remove " + staging + " yet; a later run removes it\n"),
                std::string::npos)
          << run.output;
    }
  }
  EXPECT_EQ(orvel::test::read_file(fs::path(application_dir) / "vantrel.exe"), "application 2.4.0");
  EXPECT_FALSE(fs::exists(fs::path(application_dir) / "in use.dll"));
  EXPECT_EQ(orvel::test::read_file(fs::path(app_staging) / "replaced" / N / "in use.dll"), "1.0.0");
  EXPECT_EQ(orvel::test::read_file(stage.installer_path()), "binaries 2.4.0");
  EXPECT_EQ(orvel::test::read_file(manager_staging / "replaced-2" / "installer.exe"), "binaries 1.0.0");
  EXPECT_EQ(orvel::test::read_file(manager_staging / "replaced" / "installer.exe"), "binaries 0.9.0");

  // The next run, with nothing in use any more, removes what was left.
  Updater again(nullptr);
  EXPECT_EQ(run_update(again).finished, N + " is already up-to-date!");
  EXPECT_FALSE(fs::exists(app_staging));
  EXPECT_FALSE(fs::exists(manager_staging));
  EXPECT_EQ(orvel::test::read_file(fs::path(application_dir) / "vantrel.exe"), "application 2.4.0");
  EXPECT_EQ(orvel::test::read_file(stage.installer_path()), "binaries 2.4.0");
}

// A scanner or indexer holding a file open makes Windows refuse to rename
// its folder. A lock that passes within ten seconds is waited out; one that
// lasts fails the update with the old application folder in its place.
TEST_F(WindowsUpdate, ALockThatPassesIsWaitedOutAndOneThatLastsLeavesTheOldFolder) {
  struct Case {
    const char* name;
    bool on_the_new_folder;  // else on the old one, as it is moved aside
    std::optional<std::chrono::milliseconds> lock;
    bool succeeds;
  };
  const std::string application_dir = table_path({stage.install_base.string(), N});
  const std::string staged =
      table_path({stage.install_base.string(), ".vantrel-staging-application"}) + "/content/" + N;
  const std::vector<Case> cases = {
      {"the old folder, for two seconds", false, std::chrono::seconds(2), true},
      {"the new folder, for two seconds", true, std::chrono::seconds(2), true},
      {"the old folder, for good", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stage.install("1.0.0", "1.0.0", "1.0.0");
    orvel::test::write_file(fs::path(application_dir) / "old.dll", "1.0.0");
    stage.publish("2.4.0", "1.0.0", "1.0.0");
    const std::string before = stage.config_text();
    const auto entry_before = registry.calls().size();
    ScriptedRenames renames;
    renames.refuse_from(c.on_the_new_folder ? fs::path(staged) : fs::path(application_dir),
                        ScriptedRenames::Status::Locked, c.lock);
    orvel::platform::ScopedService<orvel::platform::EntryRenames> scope(renames);
    const auto start = std::chrono::steady_clock::now();
    Updater engine(nullptr);
    const auto run = run_update(engine);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GT(renames.refusals(), 1);
    if (c.succeeds) {
      ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
      EXPECT_EQ(orvel::test::read_file(fs::path(application_dir) / "vantrel.exe"), "application 2.4.0");
      EXPECT_FALSE(fs::exists(fs::path(application_dir) / "old.dll"));
      EXPECT_LT(waited, std::chrono::seconds(10));
    } else {
      EXPECT_EQ(run.error, "Unable to remove the existing Vantrel installation.") << run.output;
      EXPECT_GE(waited, std::chrono::seconds(10));
      EXPECT_EQ(orvel::test::read_file(fs::path(application_dir) / "old.dll"), "1.0.0");
      EXPECT_EQ(stage.config_text(), before);
      EXPECT_EQ(registry.calls().size(), entry_before);  // nothing registered
    }
    EXPECT_FALSE(fs::exists(table_path({stage.install_base.string(), ".vantrel-staging-application"})));
  }
}

TEST_F(WindowsUpdate, ADesktopShortcutThatCannotBeWrittenStopsTheUpdate) {
  stage.publish("2.4.0", "2.4.0", "1.0.0");
  links.fail_with("Access is denied.");
  const std::string before = stage.config_text();

  const auto run = run_update(updater);
  EXPECT_EQ(run.error, "Unable to create shortcuts, Updater may not have the necessary permissions.");
  EXPECT_NE(run.output.find("[ERROR]: Error creating desktop shortcut: Access is denied.\n"
                            "[ERROR]: Error creating desktop shortcut.\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(links.saved().size(), 1u);  // the Start Menu shortcut was not attempted
  EXPECT_EQ(text_value("DisplayVersion"), "2.4.0");  // the entry written before stays
  EXPECT_EQ(stage.archive_requests().size(), 1u);    // the models were not attempted
  EXPECT_TRUE(runner.calls_of("icacls").empty());
  EXPECT_EQ(stage.config_text(), before);
}

// A models archive of four items (the folders added, extra and models, the
// file tokenizer.json) over an installed 1.0.0 without "added". On Windows
// each item moves by two renames: the old one aside, then the new one in.
class WindowsModelsUpdate : public WindowsUpdate {
 protected:
  const std::string components = OrvelPath::APP_COMPONENT_DIR;
  const std::vector<std::string> OLD = {"1.0.0", "1.0.0", "1.0.0", "missing"};
  const std::vector<std::string> NEW = {"2.4.0", "2.4.0", "2.4.0", "2.4.0"};

  fs::path item(const std::string& name) const { return table_path({components, name}); }

  void install() { stage.install_four_models_items(); }
  void publish() { stage.publish_four_models_items(); }
  std::vector<std::string> versions() const { return stage.four_models_items_versions(); }

  // Everything the update works on: on this system each Windows path below
  // the test root is one entry, beside the entries of the paths below it.
  orvel::test::KilledRunsDisk disk() const {
    std::vector<std::pair<fs::path, std::string>> named_from;
    for (const fs::path& path : {fs::path(components), fs::path(stage.config_path()), stage.temp_dir()}) {
      named_from.emplace_back(path.parent_path(), path.filename().string());
    }
    return orvel::test::KilledRunsDisk({}, named_from);
  }
};

// A run killed before or after any of its renames: the next run, whose
// download fails, brings the component back whole, every old item there
// unless the whole new component is; a plain run then completes the update.
TEST_F(WindowsModelsUpdate, ARunKilledAtAnyRenameLeavesTheNextRunAWholeComponent) {
  int renames = 0;
  {
    install();
    publish();
    ScriptedRenames counting;
    ScopedService<orvel::platform::EntryRenames> scope(counting);
    Updater engine(nullptr);
    ASSERT_EQ(run_update(engine).finished, N + " Updated Successfully!");
    renames = counting.calls();
  }
  ASSERT_EQ(renames, 7);
  for (int call = 1; call <= renames; ++call) {
    for (const bool after : {false, true}) {
      SCOPED_TRACE((after ? "after rename " : "before rename ") + std::to_string(call));
      install();
      publish();
      const std::string before = stage.config_text();
      auto killed = disk();
      {
        ScriptedRenames renames_until_killed;
        renames_until_killed.stop_at(call, after, [&killed] { killed.keep(); });
        ScopedService<orvel::platform::EntryRenames> scope(renames_until_killed);
        Updater engine(nullptr);
        run_update(engine);
        ASSERT_TRUE(renames_until_killed.stopped());
      }
      killed.put_back();

      stage.release.server.on(stage.release.archive_path("models", "2.4.0"), orvel::test::Reply::status_only(404));
      Updater next(nullptr);
      const auto run = run_update(next);
      EXPECT_EQ(run.statuses().back(), "Error downloading " + N + " Models.") << run.output;
      const auto found = versions();
      EXPECT_TRUE(found == OLD || found == NEW)
          << found[0] << " " << found[1] << " " << found[2] << " " << found[3] << "\n" << run.output;
      EXPECT_FALSE(fs::exists(item(".vantrel-staging-models"))) << run.output;
      EXPECT_EQ(stage.config_text(), before);

      publish();
      Updater plain(nullptr);
      const auto completed = run_update(plain);
      ASSERT_EQ(completed.finished, N + " Updated Successfully!") << completed.output;
      EXPECT_EQ(versions(), NEW);
    }
  }
}

}  // namespace
