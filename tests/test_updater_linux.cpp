// The Linux update against the loopback release server: an installed copy in
// the test root, archives built with libzip, the whole flow on a real update
// thread.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/updater.h"
#include "orvel/engine/run_lock.h"
#include "support/killed_runs.h"
#include "support/run_locks.h"
#include "support/scripted_renames.h"
#include "support/test_environment.h"
#include "support/uninstall_harness.h"
#include "support/update_harness.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using orvel::test::Comeback;
using orvel::test::comeback_name;
using orvel::test::KilledRunsDisk;
using orvel::test::listing;
using orvel::test::mode_of;
using orvel::test::read_file;
using orvel::test::Reply;
using orvel::test::run_update;
using orvel::test::ScriptedRenames;
using orvel::test::UpdateRun;
using orvel::test::UpdateStage;
using orvel::test::write_file;
using orvel::test::ZipBuilder;

namespace {

const std::string N = "Corvantis Vantrel";
const std::string MODELS_FAILED = "Unable to update " + N + " Models, Updater may not have the necessary permissions.";
using RenamesScope = orvel::platform::ScopedService<orvel::platform::EntryRenames>;

class LinuxUpdate : public testing::Test {
 protected:
  UpdateStage stage{"Linux"};
  // No desktop cache program runs in these tests.
  fs::path tools = orvel::test::make_temp_dir("tools");
  orvel::test::ScopedEnv path{"PATH", tools.c_str()};
  Updater updater{nullptr};

  fs::path data_home() const { return fs::path(std::getenv("XDG_DATA_HOME")); }
  fs::path desktop_entry() const { return data_home() / "applications" / "corvantis.vantrel.desktop"; }
  fs::path installed_icon() const { return data_home() / "icons/hicolor/512x512/apps/vantrel.png"; }

  void SetUp() override {
    fs::remove(desktop_entry());
    fs::remove(installed_icon());
  }

};

TEST_F(LinuxUpdate, ReplacesEveryOutdatedComponentAndRecordsTheNewVersions) {
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  orvel::test::write_file(stage.models_dir() / "stale.bin", "from 1.0.0");

  const auto run = run_update(updater);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(run.events.back(), "finished:" + N + " Updated Successfully!");
  EXPECT_EQ(run.count("error:" + N), 0u);
  EXPECT_EQ(run.statuses(), (std::vector<std::string>{
                                "Reading application configuration...",
                                "Fetching latest versions...",
                                "Downloading " + N + " - 2.4.0",
                                "Updating " + N + " to 2.4.0",
                                "Downloading " + N + " - Models [2.4.0]",
                                "Updating " + N + " Models to 2.4.0",
                                "Downloading " + N + " - Binaries [2.4.0]",
                                "Updating " + N + " Binaries to 2.4.0",
                                "Cleaning up temporary files...",
                                N + " Updated Successfully.",
                            }));

  EXPECT_EQ(read_file(stage.app_executable()), "application 2.4.0");
  EXPECT_EQ(mode_of(stage.app_executable()), 0755u);
  EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models 2.4.0");
  EXPECT_FALSE(fs::exists(stage.models_dir() / "stale.bin"));
  EXPECT_EQ(read_file(stage.installer_path()), "binaries 2.4.0");
  EXPECT_EQ(mode_of(stage.installer_path()), 0755u);

  // The versions are recorded; every other member keeps its value and place.
  EXPECT_EQ(stage.config_text(),
            R"({"application_version": "2.4.0", "model_version": "2.4.0", "binaries_version": "2.4.0", )"
            R"("install_directory": ")" + stage.install_base.string() + R"(", "telemetry": true})");

  const std::string entry = read_file(desktop_entry());
  EXPECT_NE(entry.find("\nExec=\"" + stage.app_executable() + "\" %F\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=" + installed_icon().string() + "\n"), std::string::npos) << entry;
  EXPECT_EQ(read_file(installed_icon()), read_file(OrvelIcons::VANTREL));
  EXPECT_TRUE(fs::is_empty(stage.temp_dir()));
  EXPECT_NE(run.output.find("[INFO]: Binaries are outdated, updating to version 2.4.0.\n"), std::string::npos);
  EXPECT_NE(run.output.find("[INFO]: " + N + " updated successfully.\n"), std::string::npos);
}

// The update rewrites the desktop entry and the icon as new files: links
// planted at their names are replaced, and their targets keep their content
// and mode.
TEST_F(LinuxUpdate, LinksPlantedAtTheDesktopEntryAndIconAreReplacedNotFollowed) {
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "1.0.0", "1.0.0");
  const fs::path outside = orvel::test::make_temp_dir("outside");
  const fs::path notes = outside / "notes.txt";
  const fs::path photo = outside / "photo.png";
  orvel::test::write_file(notes, "private notes");
  orvel::test::write_file(photo, "holiday photo");
  fs::permissions(notes, fs::perms(0600), fs::perm_options::replace);
  fs::create_directories(desktop_entry().parent_path());
  fs::create_directories(installed_icon().parent_path());
  fs::create_symlink(notes, desktop_entry());
  fs::create_symlink(photo, installed_icon());

  const auto run = run_update(updater);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;

  EXPECT_EQ(read_file(notes), "private notes");
  EXPECT_EQ(mode_of(notes), 0600u);
  EXPECT_EQ(read_file(photo), "holiday photo");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(desktop_entry())));
  EXPECT_EQ(mode_of(desktop_entry()), 0644u);
  EXPECT_NE(read_file(desktop_entry()).find("\nExec=\"" + stage.app_executable() + "\" %F\n"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installed_icon())));
  EXPECT_EQ(read_file(installed_icon()), read_file(OrvelIcons::VANTREL));
}

TEST_F(LinuxUpdate, NothingOutdatedDownloadsNothingAndLeavesTheConfigurationAlone) {
  stage.install("2.4.0", "2.4.0", "2.4.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  const std::string before = stage.config_text();

  const auto run = run_update(updater);
  EXPECT_EQ(run.finished, N + " is already up-to-date!") << run.output;
  EXPECT_TRUE(run.has_status(N + " is already up-to-date."));
  EXPECT_FALSE(run.has_status("Cleaning up temporary files..."));
  // The removal of the earlier product still ran and said so.
  EXPECT_EQ(run.statuses().back(), N + " Updated Successfully.");
  EXPECT_TRUE(stage.archive_requests().empty());
  EXPECT_EQ(stage.config_text(), before);
  EXPECT_FALSE(fs::exists(desktop_entry()));
  EXPECT_TRUE(fs::is_directory(stage.temp_dir()));
}

TEST_F(LinuxUpdate, MissingFilesAndNewBinariesAreFetchedWhileTheApplicationStays) {
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("1.0.0", "1.0.0", "2.4.0");
  fs::remove_all(stage.models_dir());

  const auto run = run_update(updater);
  EXPECT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(stage.archive_requests(),
            (std::vector<std::string>{stage.release.archive_path("models", "1.0.0"), stage.release.archive_path("binaries", "2.4.0")}));
  EXPECT_EQ(read_file(stage.app_executable()), "application 1.0.0");
  EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models 1.0.0");
  EXPECT_EQ(read_file(stage.installer_path()), "binaries 2.4.0");
  EXPECT_FALSE(fs::exists(desktop_entry()));
  const auto config = stage.config();
  EXPECT_EQ(config["application_version"], "1.0.0");
  EXPECT_EQ(config["model_version"], "1.0.0");
  EXPECT_EQ(config["binaries_version"], "2.4.0");
}

TEST_F(LinuxUpdate, MissingAppImageMeansNotInstalledAndNothingIsCreated) {
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  fs::remove(stage.app_executable());

  const auto run = run_update(updater);
  EXPECT_EQ(run.error, N + " is not installed.");
  EXPECT_EQ(run.statuses().back(), N + " is not installed.");
  EXPECT_TRUE(stage.archive_requests().empty());
  EXPECT_FALSE(fs::exists(stage.temp_dir()));
}

TEST_F(LinuxUpdate, FailedBinariesDownloadKeepsTheManagerProgram) {
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("1.0.0", "1.0.0", "2.4.0");
  stage.release.server.on(stage.release.archive_path("binaries", "2.4.0"), Reply::status_only(404));
  const std::string before = stage.config_text();

  const auto run = run_update(updater);
  EXPECT_EQ(run.error, "Unable to download " + N +
                           " Binaries, please check your internet connection. If the problem persists, please try "
                           "again later, it may be a temporary issue on our end.");
  EXPECT_EQ(run.statuses().back(), "Error downloading " + N + " Binaries.");
  EXPECT_EQ(read_file(stage.installer_path()), "binaries 1.0.0");
  EXPECT_EQ(stage.config_text(), before);
}

// Archives that cannot replace what is installed, each component in turn: the
// update fails with that component's message and leaves everything as it was,
// the user's items beside the AppImage included; then sound archives succeed.
TEST_F(LinuxUpdate, AnArchiveThatCannotReplaceItsComponentLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    const char* kind;
    ZipBuilder archive;
    std::function<void(const fs::path&)> damage;  // applied to the published file
    std::string component;                        // in the failed result's message
  };
  const auto appimage = [](const std::string& content) {
    return ZipBuilder().stored().file(N + ".AppImage", content);
  };
  const std::vector<Case> cases = {
      {"truncated", "application", appimage(std::string(4096, 'a')), orvel::test::cut_in_half, N},
      {"checksum error", "application", appimage("#!/bin/sh\necho new\n"),
       [](const fs::path& file) { orvel::test::flip_a_byte_of(file, "echo new"); }, N},
      {"a link member before the program", "application",
       ZipBuilder().symlink("lib", "/usr/lib").file("lib/libvantrel.so", "x").file(N + ".AppImage", "new"), {}, N},
      {"no AppImage", "application", ZipBuilder().file("README.txt", "no AppImage here"), {}, N},
      {"a user's folder name", "application",
       ZipBuilder().file(N + ".AppImage", "new").file("Games/save.dat", "the archive's"), {}, N},
      {"models at the top level", "models", ZipBuilder().file("model.bin", "models 2.4.0"), {}, N + " Models"},
      {"no manager program", "binaries", ZipBuilder().file("installer", "binaries 2.4.0"), {}, N + " Binaries"},
  };
  write_file(stage.install_base / "Games" / "save.dat", "the user's");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stage.install("1.0.0", "1.0.0", "1.0.0");
    fs::permissions(stage.app_executable(), fs::perms(0755));
    // Only the component under test is out of date.
    const auto version = [&c](const char* kind) { return std::string(c.kind) == kind ? "2.4.0" : "1.0.0"; };
    stage.publish(version("application"), version("models"), version("binaries"));
    const fs::path published = stage.release.publish_archive(c.kind, "2.4.0", c.archive);
    if (c.damage) c.damage(published);
    const std::string before = stage.config_text();
    Updater engine(nullptr);
    const auto run = run_update(engine);
    EXPECT_EQ(run.error, "Unable to update " + c.component + ", Updater may not have the necessary permissions.")
        << run.output;

    EXPECT_EQ(read_file(stage.app_executable()), "application 1.0.0");
    EXPECT_EQ(mode_of(stage.app_executable()), 0755u);
    EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models 1.0.0");
    EXPECT_EQ(read_file(stage.installer_path()), "binaries 1.0.0");
    EXPECT_EQ(read_file(stage.install_base / "Games" / "save.dat"), "the user's");
    EXPECT_EQ(stage.config_text(), before);
    EXPECT_FALSE(fs::exists(stage.install_base / "lib"));
    // Nothing staged or downloaded is left behind.
    for (const auto& folder : {stage.install_base, fs::path(OrvelPath::APP_COMPONENT_DIR),
                               fs::path(OrvelPath::APP_BINARIES_DIR)}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".vantrel-staging", 0), std::string::npos) << entry.path();
      }
    }
    EXPECT_TRUE(fs::is_empty(stage.temp_dir()));
  }

  stage.publish("2.4.0", "2.4.0", "2.4.0");
  Updater engine(nullptr);
  const auto run = run_update(engine);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(read_file(stage.app_executable()), "application 2.4.0");
  EXPECT_EQ(mode_of(stage.app_executable()), 0755u);
  EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models 2.4.0");
  EXPECT_EQ(read_file(stage.installer_path()), "binaries 2.4.0");
  EXPECT_EQ(read_file(stage.install_base / "Games" / "save.dat"), "the user's");
  EXPECT_EQ(stage.config()["application_version"], "2.4.0");
}

// What an interrupted update left: a staging folder, and the old AppImage
// moved aside with nothing in its place. The next run puts it back, clears
// the staging folder and completes the update. A link that leads nowhere is
// no AppImage.
TEST_F(LinuxUpdate, TheNextRunSettlesWhatAnInterruptedReplacementLeft) {
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "1.0.0", "1.0.0");
  const fs::path staging = stage.install_base / ".vantrel-staging-application";
  write_file(staging / "content" / (N + ".AppImage"), "half written");
  fs::create_directories(staging / "replaced");
  fs::rename(stage.app_executable(), staging / "replaced" / (N + ".AppImage"));

  const auto run = run_update(updater);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(read_file(stage.app_executable()), "application 2.4.0");
  EXPECT_FALSE(fs::exists(staging));

  fs::remove(stage.app_executable());
  fs::create_symlink(stage.install_base / "gone", stage.app_executable());
  Updater again(nullptr);
  EXPECT_EQ(run_update(again).error, N + " is not installed.");
}

// The old models, moved aside, cannot go back into their place: the update
// fails with the models' message and the old models wait whole in the
// staging folder; the next run, once the place can be written, puts them
// back and completes the update.
TEST_F(LinuxUpdate, OldModelsThatCannotGoBackWaitInTheStagingFolderForTheNextRun) {
  struct Case {
    const char* name;
    bool interrupted;  // an earlier run left the old models aside
    bool exchanges;    // the file system exchanges two entries in one step
  };
  const fs::path components = OrvelPath::APP_COMPONENT_DIR;
  const fs::path staging = components / ".vantrel-staging-models";
  const fs::path aside = staging / "replaced" / "models";
  for (const auto& c : std::vector<Case>{{"the put-back of an interrupted run", true, true},
                                         {"the move in, then the move back", false, false}}) {
    SCOPED_TRACE(c.name);
    stage.install("1.0.0", "1.0.0", "1.0.0");
    write_file(stage.models_dir() / "voices" / "en.bin", "voice 1.0.0");
    if (c.interrupted) {
      fs::create_directories(aside.parent_path());
      fs::rename(stage.models_dir(), aside);
    }
    stage.publish("1.0.0", "2.4.0", "1.0.0");
    const std::string before = stage.config_text();
    ScriptedRenames renames;
    renames.refuse_exchanges = !c.exchanges;
    renames.refuse_to(stage.models_dir(), ScriptedRenames::Status::Failed);
    {
      orvel::platform::ScopedService<orvel::platform::EntryRenames> scope(renames);
      Updater engine(nullptr);
      const auto run = run_update(engine);
      EXPECT_EQ(run.error, "Unable to update " + N + " Models, Updater may not have the necessary permissions.")
          << run.output;
      EXPECT_NE(run.output.find("[ERROR]: Unable to put back " + stage.models_dir().string() + ": Permission denied"),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("[WARNING]: Keeping " + staging.string() + ": "), std::string::npos) << run.output;
    }
    EXPECT_FALSE(fs::exists(stage.models_dir()));
    EXPECT_EQ(read_file(aside / "model.bin"), "models 1.0.0");
    EXPECT_EQ(read_file(aside / "voices" / "en.bin"), "voice 1.0.0");
    EXPECT_EQ(stage.config_text(), before);
    EXPECT_EQ(read_file(stage.app_executable()), "application 1.0.0");

    Updater again(nullptr);
    const auto run = run_update(again);
    ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
    EXPECT_NE(run.output.find("[INFO]: Put back " + stage.models_dir().string()), std::string::npos) << run.output;
    EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models 2.4.0");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(stage.config()["model_version"], "2.4.0");
  }
}

// A component with several items whose own item cannot go in: the items
// already in go back to their old versions (a new name goes again), so the
// component is old, not half new; the next run replaces it whole.
TEST_F(LinuxUpdate, AComponentWhoseLastItemCannotGoInKeepsAllItsOldItems) {
  const fs::path components = OrvelPath::APP_COMPONENT_DIR;
  const fs::path staged_models = components / ".vantrel-staging-models" / "content" / "models";
  for (const bool exchanges : {true, false}) {
    SCOPED_TRACE(exchanges ? "one-step exchanges" : "no exchanges");
    stage.install("1.0.0", "1.0.0", "1.0.0");
    write_file(components / "tokenizer.json", "tokenizer 1.0.0");
    write_file(components / "voices" / "en.bin", "voice 1.0.0");
    fs::remove(components / "added.txt");
    stage.publish("1.0.0", "2.4.0", "1.0.0");
    stage.release.publish_archive("models", "2.4.0",
                                  ZipBuilder()
                                      .file("models/model.bin", "models 2.4.0")
                                      .file("tokenizer.json", "tokenizer 2.4.0")
                                      .file("voices/en.bin", "voice 2.4.0")
                                      .file("added.txt", "new in 2.4.0"));
    const std::string before = stage.config_text();
    ScriptedRenames renames;
    renames.refuse_exchanges = !exchanges;
    renames.refuse_from(staged_models, ScriptedRenames::Status::Failed);
    {
      orvel::platform::ScopedService<orvel::platform::EntryRenames> scope(renames);
      Updater engine(nullptr);
      const auto run = run_update(engine);
      EXPECT_EQ(run.error, "Unable to update " + N + " Models, Updater may not have the necessary permissions.")
          << run.output;
    }
    EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models 1.0.0");
    EXPECT_EQ(read_file(components / "tokenizer.json"), "tokenizer 1.0.0");
    EXPECT_EQ(read_file(components / "voices" / "en.bin"), "voice 1.0.0");
    EXPECT_FALSE(fs::exists(components / "added.txt"));
    EXPECT_FALSE(fs::exists(components / ".vantrel-staging-models"));
    EXPECT_EQ(stage.config_text(), before);

    Updater again(nullptr);
    const auto run = run_update(again);
    ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
    EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models 2.4.0");
    EXPECT_EQ(read_file(components / "tokenizer.json"), "tokenizer 2.4.0");
    EXPECT_EQ(read_file(components / "voices" / "en.bin"), "voice 2.4.0");
    EXPECT_EQ(read_file(components / "added.txt"), "new in 2.4.0");
    EXPECT_FALSE(fs::exists(components / ".vantrel-staging-models"));
  }
}

namespace {

// Whether the system here exchanges two entries in one step.
bool system_exchanges() {
  const fs::path folder = orvel::test::make_temp_dir("exchange");
  write_file(folder / "a", "a");
  write_file(folder / "b", "b");
  return orvel::platform::EntryRenames::system().exchange(folder / "a", folder / "b").ok();
}

}  // namespace

// A models archive of four items (the folders added, extra and models, the
// file tokenizer.json), published at 2.4.0 over an installed 1.0.0 without
// "added", whose name is free.
class LinuxModelsUpdate : public LinuxUpdate {
 protected:
  const fs::path components = OrvelPath::APP_COMPONENT_DIR;
  const fs::path staging = components / ".vantrel-staging-models";
  // versions(): extra, models, tokenizer.json, added.
  const std::vector<std::string> OLD = {"1.0.0", "1.0.0", "1.0.0", "missing"};
  const std::vector<std::string> NEW = {"2.4.0", "2.4.0", "2.4.0", "2.4.0"};

  void install() { stage.install_four_models_items(); }
  void publish() { stage.publish_four_models_items(); }
  std::vector<std::string> versions() const { return stage.four_models_items_versions(); }

  void refuse_models_download() {
    stage.release.server.on(stage.release.archive_path("models", "2.4.0"), Reply::status_only(404));
  }

  // Whether every old file lies somewhere below the components folder, in
  // its place or in the staging folder.
  bool old_files_kept() const {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(components)) {
      if (fs::is_regular_file(fs::symlink_status(entry.path()))) {
        found.insert(entry.path().filename().string() + " = " + read_file(entry.path()));
      }
    }
    for (const char* old : {"data.bin = extra 1.0.0", "model.bin = models 1.0.0", "tokenizer.json = tokenizer 1.0.0"}) {
      if (!found.count(old)) return false;
    }
    return true;
  }

  // The renames and exchanges of a whole update.
  int renames_of_an_update(bool exchanges) {
    install();
    publish();
    ScriptedRenames counting;
    counting.refuse_exchanges = !exchanges;
    RenamesScope scope(counting);
    Updater engine(nullptr);
    EXPECT_EQ(run_update(engine).finished, N + " Updated Successfully!");
    return counting.calls();
  }

  // The disk as an update of the installed 1.0.0 left it when it was killed
  // before (or after) its `call`-th rename. With `names_never_empty`, each
  // item that was installed must have an entry at its name at that moment.
  KilledRunsDisk killed_update(int call, bool after, bool exchanges, bool names_never_empty = false) {
    install();
    publish();
    KilledRunsDisk disk({components, stage.config_path(), stage.temp_dir()});
    ScriptedRenames renames;
    renames.refuse_exchanges = !exchanges;
    renames.stop_at(call, after, [&] {
      if (names_never_empty) {
        for (const char* item : {"extra", "models", "tokenizer.json"}) {
          EXPECT_TRUE(fs::exists(components / item)) << item << " has no entry";
        }
      }
      disk.keep();
    });
    RenamesScope scope(renames);
    Updater engine(nullptr);
    run_update(engine);
    EXPECT_TRUE(renames.stopped());
    return disk;
  }

  // A run whose models download fails: it settles what the disk holds, and
  // ends at the download.
  UpdateRun run_with_failing_download(ScriptedRenames& renames) {
    refuse_models_download();
    RenamesScope scope(renames);
    Updater engine(nullptr);
    const auto run = run_update(engine);
    EXPECT_EQ(run.error, "Unable to download " + N +
                             " Models, please check your internet connection. If the problem persists, please "
                             "try again later, it may be a temporary issue on our end.")
        << run.output;
    return run;
  }

  // A run killed at any rename of the update, before or after it, whose disk
  // the next run finds as `comeback` says: the next run, whose download
  // fails, brings the component back whole before anything else, every old
  // item there unless the whole new component is; a plain run after it
  // completes the update. Only where the names cannot tell which entry is
  // old (around an exchange, in a copy) does it keep the staging folder,
  // every old file in it, and fail the step. Where the system exchanges, no
  // item's name is ever empty during the update.
  void check_every_killed_run(bool exchanges, Comeback comeback) {
    const bool names_never_empty = exchanges && system_exchanges();
    const int renames = renames_of_an_update(exchanges);
    ASSERT_GE(renames, 6);
    for (int call = 1; call <= renames; ++call) {
      for (const bool after : {false, true}) {
        SCOPED_TRACE(std::string(exchanges ? "one-step exchanges, " : "no exchanges, ") + comeback_name(comeback) +
                     ", " + (after ? "after rename " : "before rename ") + std::to_string(call));
        killed_update(call, after, exchanges, names_never_empty).put_back(comeback);
        const std::string before = stage.config_text();

        ScriptedRenames renames_of_next;
        renames_of_next.refuse_exchanges = !exchanges;
        const auto run = run_with_failing_download(renames_of_next);
        EXPECT_EQ(stage.config_text(), before);
        if (fs::exists(staging)) {
          // Only a copy made around an exchange can leave entries that
          // cannot be told apart: all of them stay.
          EXPECT_TRUE(exchanges && comeback == Comeback::Copied) << run.output;
          EXPECT_TRUE(old_files_kept()) << run.output;
          EXPECT_NE(run.output.find("[ERROR]: Unable to settle " + staging.string() + ": "), std::string::npos)
              << run.output;
          publish();
          Updater plain(nullptr);
          EXPECT_EQ(run_update(plain).error, MODELS_FAILED);
          EXPECT_TRUE(old_files_kept());
          continue;
        }
        const auto found = versions();
        EXPECT_TRUE(found == OLD || found == NEW) << found[0] << " " << found[1] << " " << found[2] << " "
                                                  << found[3] << "\n"
                                                  << run.output;

        publish();
        Updater plain(nullptr);
        const auto completed = run_update(plain);
        ASSERT_EQ(completed.finished, N + " Updated Successfully!") << completed.output;
        EXPECT_EQ(versions(), NEW);
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_EQ(stage.config()["model_version"], "2.4.0");
      }
    }
  }
};

TEST_F(LinuxModelsUpdate, ARunKilledAtAnyRenameLeavesTheNextRunAWholeComponent) {
  check_every_killed_run(true, Comeback::AsItWas);
  check_every_killed_run(false, Comeback::AsItWas);
}

// A remount or a reboot may number the device anew: the identities of an
// exchange still tell its entries apart.
TEST_F(LinuxModelsUpdate, ARunKilledAtAnyRenameOfADeviceNumberedAnewLeavesAWholeComponent) {
  check_every_killed_run(true, Comeback::Remounted);
}

// A home restored from a copy holds the same names in new entries.
TEST_F(LinuxModelsUpdate, ARunKilledAtAnyRenameAndCopiedToNewEntriesLosesNothingOld) {
  check_every_killed_run(true, Comeback::Copied);
  check_every_killed_run(false, Comeback::Copied);
}

// A run killed where its items went in by two renames (the system refused
// to exchange), and the next run killed in turn at any rename of its settle,
// now on a system that exchanges: the run after them finds from the names
// which entry is old and puts the whole old component back.
TEST_F(LinuxModelsUpdate, ASettleKilledAtAnyRenameIsReadRightByTheNextRun) {
  const int renames = renames_of_an_update(false);
  for (int call = 1; call <= renames; ++call) {
    int settle_renames = 0;
    {
      killed_update(call, true, false).put_back();
      ScriptedRenames counting;
      run_with_failing_download(counting);
      settle_renames = counting.calls();
    }
    // Between two renames of the settle nothing else changes: a stop after
    // each one sees every state it passes through.
    for (int settle_call = 1; settle_call <= settle_renames; ++settle_call) {
      SCOPED_TRACE("killed after rename " + std::to_string(call) + ", then after rename " +
                   std::to_string(settle_call) + " of the settle");
      killed_update(call, true, false).put_back();
      KilledRunsDisk disk({components, stage.config_path(), stage.temp_dir()});
      {
        ScriptedRenames renames_until_killed;
        renames_until_killed.stop_at(settle_call, true, [&disk] { disk.keep(); });
        run_with_failing_download(renames_until_killed);
        ASSERT_TRUE(renames_until_killed.stopped());
      }
      disk.put_back();

      ScriptedRenames renames_of_next;
      const auto run = run_with_failing_download(renames_of_next);
      EXPECT_EQ(versions(), OLD) << run.output;
      EXPECT_FALSE(fs::exists(staging)) << run.output;
    }
  }
}

// The models cannot go in, and one item that went in before them cannot be
// taken back out or its old entry put back: the step fails with its message
// and keeps what the next run needs, every other item taken back all the
// same, and the place of a folder never left empty. That run, whatever its
// download does, puts the whole old component back first.
TEST_F(LinuxModelsUpdate, ATakeBackThatIsRefusedIsFinishedByTheNextRun) {
  struct Case {
    const char* name;
    fs::path refused;      // in the staging folder
    bool as_source;        // the rename from it is refused, else the rename to it
    const char* item;      // the one whose take-back fails
    const char* what;      // its error line's verb
    std::vector<std::string> after_failure;
  };
  const std::vector<Case> cases = {
      {"a folder that replaced an old one cannot go out", "withdrawn/extra", false, "extra", "put back",
       {"2.4.0", "1.0.0", "1.0.0", "missing"}},
      {"a folder whose name was free cannot go out", "withdrawn/added", false, "added", "take back",
       {"1.0.0", "1.0.0", "1.0.0", "2.4.0"}},
      {"an old folder cannot go back in", "replaced/extra", true, "extra", "put back",
       {"2.4.0", "1.0.0", "1.0.0", "missing"}},
      {"an old file cannot go back in before the folders that can", "replaced/tokenizer.json", true,
       "tokenizer.json", "put back", {"1.0.0", "1.0.0", "2.4.0", "missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install();
    publish();
    const std::string before = stage.config_text();
    {
      ScriptedRenames renames;
      renames.refuse_exchanges = true;
      renames.refuse_from(staging / "content" / "models", ScriptedRenames::Status::Failed);
      if (c.as_source) {
        renames.refuse_from(staging / c.refused, ScriptedRenames::Status::Failed);
      } else {
        renames.refuse_to(staging / c.refused, ScriptedRenames::Status::Failed);
      }
      RenamesScope scope(renames);
      Updater engine(nullptr);
      const auto run = run_update(engine);
      EXPECT_EQ(run.error, MODELS_FAILED) << run.output;
      const std::string refusal = std::string("[ERROR]: Unable to ") + c.what + " " + (components / c.item).string() +
                                  ": Permission denied";
      EXPECT_NE(run.output.find(refusal), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("[WARNING]: Keeping " + staging.string() + ": "), std::string::npos) << run.output;
    }
    EXPECT_EQ(versions(), c.after_failure);
    EXPECT_EQ(stage.config_text(), before);

    ScriptedRenames renames;
    const auto run = run_with_failing_download(renames);
    EXPECT_EQ(versions(), OLD) << run.output;
    EXPECT_FALSE(fs::exists(staging));

    publish();
    Updater plain(nullptr);
    ASSERT_EQ(run_update(plain).finished, N + " Updated Successfully!");
    EXPECT_EQ(versions(), NEW);
  }
}

// Old copies that earlier runs left aside with their place empty: the one
// moved aside last goes back, and the older one goes with the staging folder.
TEST_F(LinuxUpdate, TheCopyMovedAsideLastIsTheOneThatGoesBack) {
  const fs::path staging = fs::path(OrvelPath::APP_BINARIES_DIR) / ".vantrel-staging-binaries";
  for (const auto& [older, current] : std::vector<std::pair<std::string, std::string>>{
           {"replaced", "replaced-2"}, {"replaced-9", "replaced-10"}}) {
    SCOPED_TRACE(current);
    stage.install("1.0.0", "1.0.0", "1.0.0");
    stage.publish("1.0.0", "1.0.0", "1.0.0");
    fs::remove(stage.installer_path());
    write_file(staging / older / "installer.AppImage", "binaries 0.9.0");
    write_file(staging / current / "installer.AppImage", "binaries 1.0.0");

    Updater engine(nullptr);
    const auto run = run_update(engine);
    EXPECT_EQ(run.finished, N + " is already up-to-date!") << run.output;
    EXPECT_EQ(read_file(stage.installer_path()), "binaries 1.0.0");
    EXPECT_TRUE(stage.archive_requests().empty());
    EXPECT_FALSE(fs::exists(staging));
  }
}

// An old AppImage that waits in its staging folder and cannot be put back
// yet is still the installed application: the update fails at the
// application's step with the copy whole where it waits; once its place can
// be written again, the next run puts it back and completes the update.
TEST_F(LinuxUpdate, AnAppImageThatCannotGoBackYetIsStillInstalled) {
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "1.0.0", "1.0.0");
  const fs::path staging = stage.install_base / ".vantrel-staging-application";
  const fs::path aside = staging / "replaced" / (N + ".AppImage");
  fs::create_directories(aside.parent_path());
  fs::rename(stage.app_executable(), aside);
  const std::string before = stage.config_text();
  {
    ScriptedRenames renames;
    renames.refuse_to(stage.app_executable(), ScriptedRenames::Status::Failed);
    RenamesScope scope(renames);
    Updater engine(nullptr);
    const auto run = run_update(engine);
    EXPECT_EQ(run.error, "Unable to update " + N + ", Updater may not have the necessary permissions.")
        << run.output;
    EXPECT_FALSE(run.has_status(N + " is not installed."));
  }
  EXPECT_EQ(read_file(aside), "application 1.0.0");
  EXPECT_FALSE(fs::exists(stage.app_executable()));
  EXPECT_EQ(stage.config_text(), before);

  Updater again(nullptr);
  const auto run = run_update(again);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(read_file(stage.app_executable()), "application 2.4.0");
  EXPECT_FALSE(fs::exists(staging));
}

// A name in the staging folder that the system cannot examine (it runs past
// the longest path the system takes) ends the replacement at once with the
// step's message, the old application in place, rather than a search for a
// free name that never ends.
TEST_F(LinuxUpdate, AStagingNameTheSystemCannotExamineFailsTheStep) {
  // An install base so deep that an archive item's name fits in the staging
  // folder's content (4095 bytes, the longest path) but not in its
  // "withdrawn" folder, two bytes longer.
  const std::string item(200, 'n');
  const std::size_t length = 4095 - std::string("/.vantrel-staging-application/content/").size() - item.size();
  fs::path base = orvel::test::make_temp_dir("deep");
  while (base.string().size() + 201 < length) base /= std::string(200, 'd');
  base /= std::string(length - base.string().size() - 1, 'd');
  ASSERT_EQ(base.string().size(), length);
  stage.install_base = base;
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "1.0.0", "1.0.0");
  stage.release.publish_archive("application", "2.4.0",
                                ZipBuilder().file(N + ".AppImage", "application 2.4.0").file(item, "new"));

  Updater engine(nullptr);
  const auto run = run_update(engine, std::chrono::seconds(60));
  EXPECT_EQ(run.error, "Unable to update " + N + ", Updater may not have the necessary permissions.") << run.output;
  EXPECT_NE(run.output.find("[ERROR]: Unable to replace the application: File name too long: '" + base.string() +
                            "/.vantrel-staging-application/withdrawn/" + item + "'"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(read_file(stage.app_executable()), "application 1.0.0");
  EXPECT_FALSE(fs::exists(base / item));
  EXPECT_FALSE(fs::exists(base / ".vantrel-staging-application")) << run.output;
}

// One run at a time: while another run holds the lock, an update ends at
// once with the error and touches nothing, not even what an earlier run left
// to settle; a lock left behind by a run that was killed stops nobody.
TEST_F(LinuxUpdate, WhileAnotherRunHoldsTheLockAnUpdateTouchesNothing) {
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  const fs::path aside = stage.install_base / ".vantrel-staging-application" / "replaced" / (N + ".AppImage");
  fs::create_directories(aside.parent_path());
  fs::rename(stage.app_executable(), aside);
  const std::string refusal = "Another installation, update or uninstallation of " + N +
                              " is in progress. Please wait until it has finished, then try again.";
  {
    orvel::test::HeldRunLock other_run;
    const auto before = listing(orvel::test::test_root());
    Updater engine(nullptr);
    const auto run = run_update(engine);
    EXPECT_EQ(run.error, refusal);
    EXPECT_EQ(run.statuses(), std::vector<std::string>{refusal});
    EXPECT_NE(run.output.find("[ERROR]: Another installation, update or uninstallation of " + N +
                              " is in progress: '" + OrvelRunLock::lock_file_path() +
                              "' is held by process " + std::to_string(getpid()) + "\n"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(stage.release.server.requests().empty());
    EXPECT_EQ(listing(orvel::test::test_root()), before);
  }

  orvel::test::leave_lock_of_killed_run();
  Updater next(nullptr);
  const auto run = run_update(next);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(read_file(stage.app_executable()), "application 2.4.0");
  EXPECT_FALSE(fs::exists(OrvelRunLock::lock_file_path()));
}

TEST_F(LinuxUpdate, UnusableInstallDirectoryFailsBeforeAnythingIsTouched) {
  struct Case {
    const char* name;
    nlohmann::ordered_json value;  // null: the member is left out
    std::string fault;
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, "configuration.json has no install_directory"},
      {"not text", 42, "install_directory in configuration.json is not a text"},
      {"empty", "", "install_directory in configuration.json is empty"},
      {"relative", "Applications", "install_directory in configuration.json is not an absolute path: 'Applications'"},
  };
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = stage.config();
    if (c.value.is_null()) {
      config.erase("install_directory");
    } else {
      config["install_directory"] = c.value;
    }
    stage.write_config(config);
    Updater engine(nullptr);
    const auto run = run_update(engine);
    EXPECT_EQ(run.error, "Unable to update " + N + ": " + c.fault) << run.output;
    EXPECT_TRUE(stage.archive_requests().empty());
    EXPECT_FALSE(fs::exists(stage.temp_dir()));
    EXPECT_FALSE(fs::exists("Applications"));
    EXPECT_EQ(read_file(stage.installer_path()), "binaries 1.0.0");
  }
}

}  // namespace
