// The Linux update against the loopback release server: an installed copy in
// the test root, archives built with libzip, the whole flow on a real update
// thread.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/updater.h"
#include "orvel/engine/run_lock.h"
#include "support/run_locks.h"
#include "support/scripted_renames.h"
#include "support/test_environment.h"
#include "support/uninstall_harness.h"
#include "support/update_harness.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using orvel::test::listing;
using orvel::test::mode_of;
using orvel::test::read_file;
using orvel::test::Reply;
using orvel::test::run_update;
using orvel::test::ScriptedRenames;
using orvel::test::UpdateStage;
using orvel::test::write_file;
using orvel::test::ZipBuilder;

namespace {

const std::string N = "Corvantis Vantrel";
const std::string MODELS_FAILED = "Unable to update " + N + " Models, Updater may not have the necessary permissions.";
using RenamesScope = orvel::platform::ScopedService<orvel::platform::EntryRenames>;

// The disk as a run left it when it was killed: the files and folders it
// works on are moved away at that moment, entries and their identities as
// they are, and moved back over whatever the run did afterwards.
class KilledRunsDisk {
 public:
  explicit KilledRunsDisk(std::vector<fs::path> paths) : paths_(std::move(paths)) {}

  void keep() {
    folder_ = orvel::test::make_temp_dir("killed");
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (fs::exists(fs::symlink_status(paths_[i]))) fs::rename(paths_[i], folder_ / std::to_string(i));
    }
  }

  void put_back() const {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      fs::remove_all(paths_[i]);
      const fs::path kept = folder_ / std::to_string(i);
      if (fs::exists(fs::symlink_status(kept))) fs::rename(kept, paths_[i]);
    }
  }

 private:
  std::vector<fs::path> paths_;
  fs::path folder_;
};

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

// A models archive of three items (the folders extra and models, the file
// tokenizer.json), installed at 1.0.0 and published at 2.4.0.
class LinuxModelsUpdate : public LinuxUpdate {
 protected:
  const fs::path components = OrvelPath::APP_COMPONENT_DIR;
  const fs::path staging = components / ".vantrel-staging-models";
  const std::vector<std::string> OLD = {"1.0.0", "1.0.0", "1.0.0"};
  const std::vector<std::string> NEW = {"2.4.0", "2.4.0", "2.4.0"};

  void install() {
    stage.install("1.0.0", "1.0.0", "1.0.0");
    for (const char* item : {"extra", "added", "tokenizer.json"}) fs::remove_all(components / item);
    write_file(components / "extra" / "data.bin", "extra 1.0.0");
    write_file(components / "tokenizer.json", "tokenizer 1.0.0");
  }

  void publish(const std::string& extra = "extra") {
    stage.publish("1.0.0", "2.4.0", "1.0.0");
    stage.release.publish_archive("models", "2.4.0",
                                  ZipBuilder()
                                      .file(extra + "/data.bin", "extra 2.4.0")
                                      .file("models/model.bin", "models 2.4.0")
                                      .file("tokenizer.json", "tokenizer 2.4.0"));
  }

  void refuse_models_download() {
    stage.release.server.on(stage.release.archive_path("models", "2.4.0"), Reply::status_only(404));
  }

  // The version that each item holds: extra (or another folder named so),
  // models, tokenizer.json; "missing" for one that is not there.
  std::vector<std::string> versions(const std::string& extra = "extra") const {
    const auto version = [](const fs::path& file) -> std::string {
      if (!fs::exists(file)) return "missing";
      const std::string text = read_file(file);
      return text.substr(text.rfind(' ') + 1);
    };
    return {version(components / extra / "data.bin"), version(stage.models_dir() / "model.bin"),
            version(components / "tokenizer.json")};
  }
};

// A run killed at any rename of a component with several items, before or
// after it (the disk as the run left it at that moment is what the next run
// finds): the next run, whose download fails, brings the component back
// whole before anything else, every old item there unless the whole new
// component is; a plain run after it completes the update.
TEST_F(LinuxModelsUpdate, ARunKilledAtAnyRenameLeavesTheNextRunAWholeComponent) {
  for (const bool exchanges : {true, false}) {
    SCOPED_TRACE(exchanges ? "one-step exchanges" : "no exchanges");
    install();
    publish();
    int renames = 0;
    {
      ScriptedRenames counting;
      counting.refuse_exchanges = !exchanges;
      RenamesScope scope(counting);
      Updater engine(nullptr);
      ASSERT_EQ(run_update(engine).finished, N + " Updated Successfully!");
      renames = counting.calls();
    }
    ASSERT_GE(renames, 5);
    for (int call = 1; call <= renames; ++call) {
      for (const bool after : {false, true}) {
        SCOPED_TRACE((after ? "after rename " : "before rename ") + std::to_string(call));
        install();
        publish();
        const std::string before = stage.config_text();
        KilledRunsDisk disk({components, stage.config_path(), stage.temp_dir()});
        {
          ScriptedRenames renames_until_killed;
          renames_until_killed.refuse_exchanges = !exchanges;
          renames_until_killed.stop_at(call, after, [&disk] { disk.keep(); });
          RenamesScope scope(renames_until_killed);
          Updater engine(nullptr);
          run_update(engine);
          ASSERT_TRUE(renames_until_killed.stopped());
        }
        disk.put_back();

        refuse_models_download();
        ScriptedRenames renames;
        renames.refuse_exchanges = !exchanges;
        RenamesScope scope(renames);
        Updater next(nullptr);
        const auto run = run_update(next);
        EXPECT_EQ(run.error, "Unable to download " + N +
                                 " Models, please check your internet connection. If the problem persists, please "
                                 "try again later, it may be a temporary issue on our end.")
            << run.output;
        const auto found = versions();
        EXPECT_TRUE(found == OLD || found == NEW) << found[0] << " " << found[1] << " " << found[2] << "\n"
                                                  << run.output;
        EXPECT_FALSE(fs::exists(staging)) << run.output;
        EXPECT_EQ(stage.config_text(), before);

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
}

// The models cannot go in, and the item that went in before them cannot be
// taken back out: the step fails with its message and keeps what the next
// run needs. That run, whatever its download does, first takes the new item
// out and puts the old one back (a name that was free is freed again).
TEST_F(LinuxModelsUpdate, ATakeBackThatIsRefusedIsFinishedByTheNextRun) {
  struct Case {
    const char* name;
    const char* item;
    bool replaced_an_old_one;
  };
  for (const auto& c : std::vector<Case>{{"a folder that replaced an old one", "extra", true},
                                         {"a folder whose name was free", "added", false}}) {
    SCOPED_TRACE(c.name);
    install();
    if (!c.replaced_an_old_one) fs::remove_all(components / "extra");
    publish(c.item);
    const std::string before = stage.config_text();
    const std::vector<std::string> old_versions = {c.replaced_an_old_one ? "1.0.0" : "missing", "1.0.0", "1.0.0"};
    {
      ScriptedRenames renames;
      renames.refuse_exchanges = true;
      renames.refuse_from(staging / "content" / "models", ScriptedRenames::Status::Failed);
      renames.refuse_to(staging / "withdrawn" / c.item, ScriptedRenames::Status::Failed);
      RenamesScope scope(renames);
      Updater engine(nullptr);
      const auto run = run_update(engine);
      EXPECT_EQ(run.error, MODELS_FAILED) << run.output;
      const std::string refusal = std::string("[ERROR]: Unable to ") +
                                  (c.replaced_an_old_one ? "put back " : "take back ") +
                                  (components / c.item).string() + ": Permission denied";
      EXPECT_NE(run.output.find(refusal), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("[WARNING]: Keeping " + staging.string() + ": "), std::string::npos) << run.output;
    }
    EXPECT_EQ(read_file(components / c.item / "data.bin"), "extra 2.4.0");
    EXPECT_EQ(stage.config_text(), before);

    refuse_models_download();
    Updater next(nullptr);
    const auto run = run_update(next);
    EXPECT_EQ(run.statuses().back(), "Error downloading " + N + " Models.") << run.output;
    EXPECT_EQ(versions(c.item), old_versions) << run.output;
    EXPECT_FALSE(fs::exists(staging));

    publish(c.item);
    Updater plain(nullptr);
    ASSERT_EQ(run_update(plain).finished, N + " Updated Successfully!");
    EXPECT_EQ(versions(c.item), NEW);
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
