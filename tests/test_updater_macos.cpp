// The macOS update on this system: `osascript` is played by a stand-in that
// runs the decoded administrator script with the real /bin/sh; `ditto`
// (unpacking with unzip) and `chown` (recording its words, since this system
// has no "admin" group) are stand-ins first on PATH; everything else runs for
// real. The install base's name holds quotes, a dollar sign, backquotes and a
// letter outside ASCII.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/updater.h"
#include "support/recording_program_runner.h"
#include "support/shell_osascript.h"
#include "support/test_environment.h"
#include "support/uninstall_harness.h"
#include "support/update_harness.h"

namespace fs = std::filesystem;
using orvel::platform::ProgramResult;
using orvel::test::read_file;
using orvel::test::RecordingProgramRunner;
using orvel::test::run_update;
using orvel::test::UpdateStage;
using orvel::test::write_file;
using orvel::test::ZipBuilder;

namespace {

const std::string N = "Corvantis Vantrel";

class MacUpdate : public testing::Test {
 protected:
  void SetUp() override {
    stage.install_base = orvel::test::make_temp_dir("install") / "Apps 'n' \"$HOME\" `id` é";
    fs::create_directories(stage.install_base);
    stage.install("1.0.0", "1.0.0", "1.0.0");
    osascript.run_other_programs = true;
    write_file(tools / "ditto", "#!/bin/sh\n"
                                "while [ \"$1\" != --rsrc ]; do shift; done; shift\n"
                                "exec unzip -q -o \"$1\" -d \"$2\"\n");
    write_file(tools / "chown", "#!/bin/sh\nfor word in \"$@\"; do printf '<%s>' \"$word\"; done >> "
                                "\"$(dirname \"$0\")/chown.log\"\necho >> \"$(dirname \"$0\")/chown.log\"\n");
    fs::permissions(tools / "ditto", fs::perms(0755));
    fs::permissions(tools / "chown", fs::perms(0755));
  }

  fs::path components() const { return OrvelPath::APP_COMPONENT_DIR; }
  fs::path app_staging() const { return stage.install_base / ".vantrel-staging-application"; }
  fs::path models_staging() const { return components().parent_path() / ".vantrel-staging-models"; }
  std::string chown_log() const { return fs::exists(tools / "chown.log") ? read_file(tools / "chown.log") : ""; }

  UpdateStage stage{"Darwin"};
  fs::path tools = orvel::test::make_temp_dir("tools");
  orvel::test::ScopedEnv path{"PATH", (tools.string() + ":" + std::getenv("PATH")).c_str()};
  orvel::test::ShellOsascript osascript;
  Updater updater{nullptr};
};

TEST_F(MacUpdate, OneAdministratorScriptReplacesTheApplicationTheModelsOrBoth) {
  struct Case {
    const char* name;
    std::string application;
    std::string models;
  };
  for (const auto& c : std::vector<Case>{{"application only", "2.4.0", "1.0.0"},
                                         {"models only", "1.0.0", "2.4.0"},
                                         {"both", "2.4.0", "2.4.0"}}) {
    SCOPED_TRACE(c.name);
    stage.install("1.0.0", "1.0.0", "1.0.0");
    write_file(components() / "other" / "kept-until-replaced.bin", "older");
    fs::remove(tools / "chown.log");
    stage.publish(c.application, c.models, "1.0.0");
    const std::size_t scripts_before = osascript.scripts().size();
    Updater engine(nullptr);
    const auto run = run_update(engine);
    ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
    // The application's version names the step even when only the models change.
    EXPECT_TRUE(run.has_status("Updating " + N + " to " + c.application));
    ASSERT_EQ(osascript.scripts().size(), scripts_before + 1);
    EXPECT_TRUE(osascript.scripts().back().starts_with("set -e\n"));
    EXPECT_EQ(osascript.prompts().back(), N + " Updater needs administrator privileges to update the application.");

    // Root was given each new item while it was staged beside its place.
    std::string owned;
    if (c.application == "2.4.0") {
      owned += "<-R><root:admin><" + (app_staging() / "content" / (N + ".app")).string() + ">\n";
    }
    if (c.models == "2.4.0") owned += "<-R><root:admin><" + (models_staging() / "content" / "components").string() + ">\n";
    EXPECT_EQ(chown_log(), owned);
    EXPECT_EQ(read_file(stage.app_executable()), "application " + c.application);
    EXPECT_TRUE(orvel::test::mode_of(stage.app_executable()) & 0100);
    EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models " + c.models);
    // The models replace the whole components folder.
    EXPECT_EQ(fs::exists(components() / "other"), c.models != "2.4.0");
    EXPECT_FALSE(fs::exists(app_staging()));
    EXPECT_FALSE(fs::exists(models_staging()));
    EXPECT_TRUE(fs::is_empty(stage.temp_dir()));
    EXPECT_EQ(stage.config()["application_version"], c.application);
    EXPECT_EQ(stage.config()["model_version"], c.models);
  }
}

TEST_F(MacUpdate, ACancelledPromptChangesNothing) {
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  osascript.answer = [](const orvel::test::AppleScriptStatement&) {
    return std::optional<ProgramResult>(
        RecordingProgramRunner::exited(1, "", "0:88: execution error: User canceled. (-128)\n"));
  };
  const std::string before = stage.config_text();

  const auto run = run_update(updater);
  EXPECT_EQ(run.error, "Update was cancelled. Administrator privileges are required to update the application.");
  EXPECT_EQ(run.statuses().back(), "Error during update.");
  EXPECT_NE(run.output.find("[ERROR]: Admin update failed: 0:88: execution error: User canceled. (-128)\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(stage.config_text(), before);
  EXPECT_EQ(read_file(stage.app_executable()), "application 1.0.0");
  EXPECT_TRUE(fs::exists(stage.installer_path()));
  // The binaries were not begun, and the downloaded archives are gone.
  EXPECT_EQ(stage.archive_requests().size(), 2u);
  EXPECT_TRUE(fs::is_empty(stage.temp_dir()));
}

// Archives that cannot replace what is installed: the script stops before
// anything in place changed; a later update with sound archives succeeds.
TEST_F(MacUpdate, AnArchiveThatCannotReplaceTheComponentLeavesItAsItWas) {
  struct Case {
    const char* name;
    const char* kind;
    ZipBuilder archive;
    std::string reason;
  };
  const std::string games = (stage.install_base / "Games").string();
  const std::vector<Case> cases = {
      {"bundle without its executable", "application",
       ZipBuilder().file(N + ".app/Contents/Info.plist", "plist"),
       "The application archive does not provide " + N + ".app/Contents/MacOS/vantrel"},
      {"models at the top level", "models", ZipBuilder().file("model.bin", "models 2.4.0"),
       "The models archive does not provide components/models"},
      {"another program's name in the install base", "application",
       ZipBuilder().file(N + ".app/Contents/MacOS/vantrel", "application 2.4.0").file("Games/save.dat", "archive's"),
       "Refusing to replace " + games + ": it is not part of " + N},
  };
  write_file(stage.install_base / "Games" / "save.dat", "the user's");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stage.install("1.0.0", "1.0.0", "1.0.0");
    stage.publish("2.4.0", "2.4.0", "1.0.0");
    stage.release.publish_archive(c.kind, "2.4.0", c.archive);
    const std::string before = stage.config_text();
    Updater engine(nullptr);
    const auto run = run_update(engine);
    EXPECT_EQ(run.error, "Update failed: " + c.reason) << run.output;
    EXPECT_EQ(run.statuses().back(), "Error during update.");
    EXPECT_EQ(read_file(stage.app_executable()), "application 1.0.0");
    EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models 1.0.0");
    EXPECT_EQ(orvel::test::listing(stage.install_base / "Games"), (std::set<std::string>{"save.dat = the user's"}));
    EXPECT_EQ(stage.config_text(), before);
    EXPECT_FALSE(fs::exists(app_staging()));
    EXPECT_FALSE(fs::exists(models_staging()));
    EXPECT_TRUE(fs::is_empty(stage.temp_dir()));
  }

  stage.publish("2.4.0", "2.4.0", "1.0.0");
  Updater engine(nullptr);
  const auto run = run_update(engine);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(read_file(stage.app_executable()), "application 2.4.0");
  EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models 2.4.0");
}

// An administrator script that ended between moving the old bundle aside
// and moving the new one in: the bundle still counts as installed, and the
// next script puts it back before it replaces it.
TEST_F(MacUpdate, ABundleLeftAsideByAnInterruptedScriptIsPutBackAndReplaced) {
  const fs::path aside = app_staging() / "replaced" / (N + ".app");
  fs::create_directories(aside.parent_path());
  fs::rename(stage.app_bundle(), aside);
  write_file(app_staging() / "content" / (N + ".app") / "Contents" / "MacOS" / "vantrel", "half moved");
  stage.publish("2.4.0", "1.0.0", "1.0.0");

  const auto run = run_update(updater);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(read_file(stage.app_executable()), "application 2.4.0");
  EXPECT_FALSE(fs::exists(app_staging()));
}

// A move into place that fails inside the administrator script: the old
// item, already moved aside, goes back before the script stops, so neither
// the bundle nor the models are ever left missing; a component the script
// had not reached is untouched, one it had finished is new. The application's
// archive holds a second top-level item, which goes in before the bundle: a
// failed bundle takes it back out, a finished one keeps it.
TEST_F(MacUpdate, AMoveIntoPlaceThatFailsPutsTheOldOneBackBeforeTheScriptStops) {
  struct Case {
    const char* name;
    fs::path refused;  // the staged item whose move into place fails
    std::string application_after;
  };
  // `mv` refuses to move the one entry named in mv.refused, as a full or
  // failing disk would.
  write_file(tools / "mv", "#!/bin/sh\n"
                           "if [ \"$1\" = -- ] && [ \"$2\" = \"$(cat \"$(dirname \"$0\")/mv.refused\")\" ]; then\n"
                           "  echo \"mv: cannot move $2: No space left on device\" >&2; exit 1\n"
                           "fi\n"
                           "exec /bin/mv \"$@\"\n");
  fs::permissions(tools / "mv", fs::perms(0755));
  const std::vector<Case> cases = {
      {"the bundle", app_staging() / "content" / (N + ".app"), "application 1.0.0"},
      {"the components folder", models_staging() / "content" / "components", "application 2.4.0"},
  };
  const fs::path second_item = stage.install_base / "Vantrel Tools";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stage.install("1.0.0", "1.0.0", "1.0.0");
    write_file(stage.app_bundle() + "/Contents/Resources/icon.icns", "icon 1.0.0");
    stage.publish("2.4.0", "2.4.0", "1.0.0");
    stage.release.publish_archive("application", "2.4.0",
                                  ZipBuilder()
                                      .file(N + ".app/Contents/MacOS/vantrel", "application 2.4.0")
                                      .file("Vantrel Tools/convert", "tools 2.4.0"));
    write_file(tools / "mv.refused", c.refused.string());
    const std::string before = stage.config_text();
    const auto install_base_before = orvel::test::listing(stage.install_base);
    Updater engine(nullptr);
    const auto run = run_update(engine);
    EXPECT_EQ(run.error, "Update failed: mv: cannot move " + c.refused.string() + ": No space left on device")
        << run.output;
    EXPECT_EQ(read_file(stage.app_executable()), c.application_after);
    if (c.application_after == "application 1.0.0") {
      // The old bundle whole, and nothing of the new application beside it.
      EXPECT_EQ(orvel::test::listing(stage.install_base), install_base_before);
    } else {
      EXPECT_EQ(read_file(second_item / "convert"), "tools 2.4.0");
    }
    EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models 1.0.0");
    EXPECT_EQ(stage.config_text(), before);
    EXPECT_FALSE(fs::exists(models_staging()));
    fs::remove_all(second_item);
  }

  // The next run replaces both.
  fs::remove(tools / "mv.refused");
  Updater engine(nullptr);
  const auto run = run_update(engine);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(read_file(stage.app_executable()), "application 2.4.0");
  EXPECT_EQ(read_file(stage.models_dir() / "model.bin"), "models 2.4.0");
  EXPECT_FALSE(fs::exists(app_staging()));
  EXPECT_FALSE(fs::exists(models_staging()));
}

TEST_F(MacUpdate, NewBinariesAloneNeedNoAdministratorAndReplaceTheBundleOnlyOnceDownloaded) {
  const fs::path bundle = stage.installer_path();
  write_file(bundle / "Contents" / "Resources" / "old.png", "older");
  stage.publish("1.0.0", "1.0.0", "2.4.0");
  const auto run = run_update(updater);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_TRUE(osascript.scripts().empty());
  // ditto unpacked beside the bundle; the bundle was replaced whole and its
  // executable made runnable where it now lies.
  const auto dittos = osascript.runner.calls_of("ditto");
  ASSERT_EQ(dittos.size(), 1u);
  EXPECT_EQ(dittos[0].arguments.back(), OrvelPath::APP_BINARIES_DIR + "/.vantrel-staging-binaries/content");
  const auto chmods = osascript.runner.calls_of("chmod");
  ASSERT_EQ(chmods.size(), 1u);
  EXPECT_EQ(chmods[0].arguments, (std::vector<std::string>{"+x", bundle.string() + "/Contents/MacOS/installer"}));
  EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "installer"), "binaries 2.4.0");
  EXPECT_FALSE(fs::exists(bundle / "Contents" / "Resources"));
  EXPECT_FALSE(fs::exists(fs::path(OrvelPath::APP_BINARIES_DIR) / ".vantrel-staging-binaries"));
  EXPECT_EQ(stage.config()["binaries_version"], "2.4.0");

  // Neither a download that fails nor an archive without the executable
  // touches the bundle in use.
  for (const bool sound_download : {false, true}) {
    SCOPED_TRACE(sound_download ? "no executable in the archive" : "failed download");
    UpdateStage again("Darwin");
    again.install("1.0.0", "1.0.0", "1.0.0");
    again.publish("1.0.0", "1.0.0", "2.5.0");
    if (sound_download) {
      again.release.publish_archive("binaries", "2.5.0", ZipBuilder().file("installer.app/Contents/Info.plist", "x"));
    } else {
      again.release.server.on(again.release.archive_path("binaries", "2.5.0"), orvel::test::Reply::status_only(404));
    }
    Updater engine(nullptr);
    const auto failed = run_update(engine);
    EXPECT_EQ(failed.error.has_value(), true);
    EXPECT_EQ(read_file(again.installer_path() / "Contents/MacOS/installer"), "binaries 1.0.0");
    EXPECT_EQ(again.config()["binaries_version"], "1.0.0");
    EXPECT_TRUE(fs::is_empty(again.temp_dir()));
  }
}

}  // namespace
