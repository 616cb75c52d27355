// The update engine's own parts: reading the versions, telling what is out of
// date, its path table, the Kolvane removal after a successful flow and the
// single finishing signal of every run.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/updater.h"
#include "orvel/platform/platform.h"
#include "support/loopback_server.h"
#include "support/test_environment.h"
#include "support/update_harness.h"

namespace fs = std::filesystem;
using orvel::test::read_file;
using orvel::test::Reply;
using orvel::test::run_on_update_thread;
using orvel::test::run_update;
using orvel::test::UpdateStage;
using orvel::test::write_file;

namespace {

// The product name that every expected status, message and result below is built from.
const std::string N = "Corvantis Vantrel";
// Only a LINUX section, so a Linux stage reads 2.4.0 as the latest of each list, since the last
// entry is taken, as the next test shows.
const std::string MANIFEST = "LINUX:\n  APPLICATION: ['1.0.0', '2.4.0']\n  MODEL: ['2.4.0']\n  BINARIES: ['2.4.0']\n";

// --- reading the versions --------------------------------------------------------

TEST(UpdaterInitialize, ReadsTheRecordedAndTheLatestVersions) {
  UpdateStage stage;
  // The latest version is the last entry of a list, not the highest: '1.10' wins over '9.9.9'. The
  // WINDOWS section plays no part on this stage, and the bare m-3 is read as text.
  stage.release.publish_manifest("LINUX:\n  APPLICATION: ['9.9.9', '1.10']\n  MODEL: [m-3]\n  BINARIES: ['0.1', '2.0']\n"
                       "WINDOWS:\n  APPLICATION: ['7']\n");
  // The recorded versions keep their JSON kinds ("1.0" as text, 3 as a number), and a null
  // binaries_version leaves that version unset rather than failing.
  stage.write_config({{"application_version", "1.0"}, {"model_version", 3}, {"binaries_version", nullptr},
                      {"install_directory", stage.install_base.string()}});
  Updater updater(nullptr);
  bool ok = false;
  // The output and the status lines the run emits are captured, so a success can be checked to
  // have printed nothing.
  const auto run = run_on_update_thread(updater, [&] { ok = updater.initialize(); });
  ASSERT_TRUE(ok) << run.output;
  EXPECT_EQ(run.statuses(), (std::vector<std::string>{"Reading application configuration...",
                                                      "Fetching latest versions..."}));
  EXPECT_EQ(updater.latest_application_version, "1.10");
  EXPECT_EQ(updater.latest_model_version, "m-3");
  EXPECT_EQ(updater.latest_binaries_version, "2.0");
  EXPECT_EQ(updater.current_application_version, nlohmann::ordered_json("1.0"));
  EXPECT_EQ(updater.current_model_version, nlohmann::ordered_json(3));
  EXPECT_FALSE(updater.current_binaries_version.has_value());
  EXPECT_TRUE(run.output.empty()) << run.output;
}

// Each case makes initialize fail at a different point. The number of status lines shows how far
// it got, and the latest values show which of them were already read.
TEST(UpdaterInitialize, FailuresLeaveOnlyWhatWasReadBefore) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no file
    std::string manifest;
    int manifest_status;
    std::string output_start;
    // The count of '\n' characters in the whole output, so an error that carries a second line is
    // told apart from a one-line error.
    std::size_t lines;
    // True only where the manifest was read in full before the failure.
    bool latest_set;
    std::vector<std::string> statuses;
  };
  const std::string valid_config = R"({"application_version": "1", "model_version": "1", "binaries_version": "1"})";
  const std::vector<std::string> both = {"Reading application configuration...", "Fetching latest versions..."};
  // In "empty configuration" both statuses appear and the latest versions are set, so the missing
  // application_version is reported after the fetch. The pad of 4 << 20 = 4194304 'x' characters
  // alone reaches the bound that the manifest's message names.
  const std::vector<Case> cases = {
      {"no configuration file", std::nullopt, MANIFEST, 200, "[ERROR]: Error reading versions from file: ", 2, false,
       {"Reading application configuration..."}},
      {"configuration is null", "null", MANIFEST, 200, "[ERROR]: Application configuration could not be read.", 1,
       false, {"Reading application configuration..."}},
      {"empty configuration", "{}", MANIFEST, 200,
       "[ERROR]: Error getting the latest version: configuration.json has no application_version", 1, true, both},
      {"no manifest", valid_config, "", 404, "[ERROR]: Error getting the latest version: ", 2, false, both},
      {"platform section null", valid_config, "LINUX: ~\n", 200, "[ERROR]: Latest versions could not be retrieved.",
       1, false, both},
      {"list missing", valid_config, "LINUX:\n  APPLICATION: ['2']\n  BINARIES: ['2']\n", 200,
       "[ERROR]: Error getting the latest version: Missing list 'MODEL'", 1, false, both},
      // Both are small texts: past their bound neither is read whole.
      {"configuration past the bound",
       R"({"application_version": "1", "model_version": "1", "binaries_version": "1", "pad": ")" +
           std::string(std::size_t{4} << 20, 'x') + "\"}",
       MANIFEST, 200, "[ERROR]: Error reading versions from file: ", 2, false, {"Reading application configuration..."}},
      {"manifest past the bound", valid_config, MANIFEST + "# " + std::string(std::size_t{4} << 20, 'x') + "\n", 200,
       "[ERROR]: Error getting the latest version: The response body is larger than 4194304 bytes", 2, false, both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateStage stage;
    if (c.config) write_file(fs::path(OrvelPath::APP_USER_DATA_DIR) / "configuration.json", *c.config);
    // Publishing nothing is what gives the manifest path its 404.
    if (c.manifest_status == 200) stage.release.publish_manifest(c.manifest);
    Updater updater(nullptr);
    bool ok = true;
    const auto run = run_on_update_thread(updater, [&] { ok = updater.initialize(); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(run.output.starts_with(c.output_start)) << run.output;
    EXPECT_EQ(static_cast<std::size_t>(std::count(run.output.begin(), run.output.end(), '\n')), c.lines) << run.output;
    EXPECT_EQ(run.statuses(), c.statuses);
    // In no case is a current version kept after a failure, not even where the configuration
    // itself was read.
    EXPECT_FALSE(updater.current_application_version.has_value());
    if (c.latest_set) {
      // The last BINARIES entry of MANIFEST.
      EXPECT_EQ(updater.latest_binaries_version, "2.4.0");
    } else if (std::string(c.name) == "list missing") {
      // The lists are read in order: the application's before the failure.
      EXPECT_EQ(updater.latest_application_version, "2");
      EXPECT_FALSE(updater.latest_model_version.has_value());
    } else {
      EXPECT_FALSE(updater.latest_application_version.has_value());
    }
  }
}

// --- what is out of date -----------------------------------------------------------

struct Detection {
  // Each flag holds the answer of one of the three *_need_update calls, in the order detect asks
  // them.
  bool application;
  bool models;
  bool binaries;
  bool operator==(const Detection&) const = default;
};

// initialize runs on the update thread and must succeed silently. The three questions are then
// asked on the calling thread, using what initialize stored.
Detection detect(Updater& updater) {
  const auto run = run_on_update_thread(updater, [&] { EXPECT_TRUE(updater.initialize()); });
  EXPECT_TRUE(run.output.empty()) << run.output;
  return {updater.application_needs_update(), updater.models_need_update(), updater.binaries_need_update()};
}

TEST(UpdaterDetection, AComponentIsReplacedWhenItsVersionDiffersOrItsFilesAreGone) {
  struct Case {
    const char* name;
    std::function<void(UpdateStage&)> arrange;
    Detection expected;
  };
  // Builds an arrange step that rewrites one key of the installed configuration and keeps every
  // other key.
  const auto record = [](const char* key, nlohmann::ordered_json value) {
    return [key, value](UpdateStage& stage) {
      auto config = stage.config();
      config[key] = value;
      stage.write_config(config);
    };
  };
  // Any difference counts, not only an older version: a recorded 3.0 above the manifest's 2.4.0 is
  // replaced, and the number 2.4 is not equal to the text "2.4.0".
  const std::vector<Case> cases = {
      {"everything current", [](UpdateStage&) {}, {false, false, false}},
      {"AppImage gone", [](UpdateStage& s) { fs::remove(s.app_executable()); }, {true, false, false}},
      {"models folder gone", [](UpdateStage& s) { fs::remove_all(s.models_dir()); }, {false, true, false}},
      {"manager program gone", [](UpdateStage& s) { fs::remove(s.installer_path()); }, {false, false, true}},
      {"older application recorded", record("application_version", "1.0.0"), {true, false, false}},
      {"newer models recorded than the manifest's last", record("model_version", "3.0"), {false, true, false}},
      {"a number is not the version text", record("binaries_version", 2.4), {false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateStage stage;
    // Everything is installed and published at 2.4.0, so each case's arrange step is the only
    // thing that differs.
    stage.install("2.4.0", "2.4.0", "2.4.0");
    stage.release.publish_manifest(MANIFEST);
    c.arrange(stage);
    Updater updater(nullptr);
    EXPECT_EQ(detect(updater), c.expected);
  }
}

TEST(UpdaterDetection, MacBundleWithoutItsExecutableStillCountsAsInstalled) {
  UpdateStage stage("Darwin");
  stage.install("2.4.0", "2.4.0", "2.4.0");
  stage.release.publish_manifest("DARWIN:\n  APPLICATION: ['2.4.0']\n  MODEL: ['2.4.0']\n  BINARIES: ['2.4.0']\n");
  // On Darwin the bundle folder, not the executable inside it, decides whether the application is
  // installed.
  fs::remove(stage.app_executable());
  Updater updater(nullptr);
  EXPECT_EQ(detect(updater), (Detection{false, false, false}));
  fs::remove_all(stage.app_bundle());
  // This is asked again without a new initialize, so the files are looked at on each call while
  // the versions are reused.
  EXPECT_TRUE(updater.application_needs_update());
}

TEST(UpdaterDetection, UnsetVersionsAreErrorsNotResults) {
  UpdateStage stage;
  stage.install("2.4.0", "2.4.0", "2.4.0");
  stage.release.publish_manifest(MANIFEST);
  auto config = stage.config();
  config["model_version"] = nullptr;
  stage.write_config(config);
  Updater updater(nullptr);
  // Before initialize nothing has been read, so even the first question throws instead of
  // answering.
  EXPECT_THROW(updater.application_needs_update(), std::runtime_error);  // nothing read yet
  run_on_update_thread(updater, [&] { EXPECT_TRUE(updater.initialize()); });
  EXPECT_FALSE(updater.application_needs_update());
  try {
    updater.models_need_update();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Current model version is not set.");
  }
  // Unsetting a latest value shows that the latest side is checked too, with its own message.
  updater.latest_binaries_version.reset();
  try {
    updater.binaries_need_update();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Latest binaries version is not set.");
  }
}

// --- the path table ------------------------------------------------------------------

TEST(UpdaterPathTable, EveryPlatformHasItsKeysAndTheModelsFolder) {
  struct Case {
    const char* platform;
    std::size_t keys;
    std::string models_key_before;  // the key that follows app_models_dir ("" when it is last)
  };
  // Windows has 20 keys, with app_installed_ico_path right after app_models_dir. Darwin (12 keys)
  // and Linux (14 keys) put app_models_dir last.
  for (const auto& c : std::vector<Case>{{"Windows", 20, "app_installed_ico_path"}, {"Darwin", 12, ""},
                                         {"Linux", 14, ""}}) {
    SCOPED_TRACE(c.platform);
    UpdateStage stage(c.platform);
    stage.install("2.4.0", "2.4.0", "2.4.0");
    stage.publish("2.4.0", "2.4.0", "2.4.0");
    Updater updater(nullptr);
    run_on_update_thread(updater, [&] { EXPECT_TRUE(updater.initialize()); });
    const auto paths = updater.application_directories();
    EXPECT_EQ(paths.size(), c.keys);
    const auto keys = paths.keys();
    const auto models = std::find(keys.begin(), keys.end(), "app_models_dir");
    ASSERT_NE(models, keys.end());
    // An iterator one past app_models_dir that equals end means the key is last, which is compared
    // against "".
    EXPECT_EQ(models + 1 == keys.end() ? "" : *(models + 1), c.models_key_before);
    EXPECT_EQ(paths.at("app_models_dir"), stage.models_dir().string());
    EXPECT_EQ(paths.at("app_install_dir"), stage.install_base.string());
    EXPECT_EQ(paths.at("app_download_zip_path"),
              OrvelPath::join(c.platform, {OrvelPath::APP_USER_TEMP_DIR, "vantrel_2.4.0.zip"}));
  }
}

// --- the whole run ----------------------------------------------------------------------

TEST(UpdaterRun, AnUnsupportedPlatformEndsAtOnce) {
  UpdateStage stage;
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  // Only for this scope the platform reads as an unknown name. The run's single event is the
  // error, and the server is never asked for anything.
  orvel::platform::ScopedPlatformName other("Plan9");
  Updater updater(nullptr);
  const auto run = run_update(updater);
  EXPECT_EQ(run.events, (std::vector<std::string>{"error:Unsupported operating system."}));
  EXPECT_TRUE(stage.release.server.requests().empty());
}

TEST(UpdaterRun, AFailureRaisedInsideTheFlowEndsOnTheErrorPageWithItsText) {
  UpdateStage stage;
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  auto config = stage.config();
  // With the application version null, application_needs_update throws inside the flow, and its
  // text becomes the run's error.
  config["application_version"] = nullptr;
  stage.write_config(config);
  Updater updater(nullptr);
  const auto run = run_update(updater);
  EXPECT_EQ(run.error, "Current application version is not set.");
  EXPECT_EQ(run.count("error:Current application version is not set."), 1u);
  // A run ends on exactly one signal: an error leaves finished unset and is the last event.
  EXPECT_FALSE(run.finished.has_value());
  EXPECT_EQ(run.events.back(), "error:Current application version is not set.");
  // The update thread is released once the run ends.
  EXPECT_EQ(updater.current_thread, nullptr);
}

// A configuration.json that is not a file (a FIFO that no one ever writes)
// ends the run on its message at once, before anything is fetched.
TEST(UpdaterRun, AConfigurationThatIsNotAFileEndsTheRunAtOnce) {
  UpdateStage stage;
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  fs::remove(stage.config_path());
  // A read of this FIFO would wait forever. The three-second bound below shows that the file's
  // kind is checked before any read.
  orvel::test::FifoWithoutWriter fifo(stage.config_path());
  Updater updater(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const auto run = run_update(updater);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // The result carries the general message, while the output holds the detail about the file's
  // kind.
  EXPECT_EQ(run.error, "Error initializing updater.") << run.output;
  EXPECT_EQ(run.statuses().back(), "Error initializing updater.");
  EXPECT_NE(run.output.find("'" + stage.config_path() + "' is not a regular file"), std::string::npos) << run.output;
  EXPECT_TRUE(stage.release.server.requests().empty());
}

class KolvaneAfterUpdate : public testing::Test {
 protected:
  // The comma operator runs install before publish, so every run in this fixture finds nothing out
  // of date.
  void SetUp() override { stage.install("2.4.0", "2.4.0", "2.4.0"), stage.publish("2.4.0", "2.4.0", "2.4.0"); }
  void TearDown() override {
    // The Kolvane items are removed so that each test starts without them, whatever the run left.
    fs::remove_all(kolvane_data);
    fs::remove(kolvane_image);
  }

  UpdateStage stage;
  fs::path tools = orvel::test::make_temp_dir("tools");
  // For the fixture's lifetime PATH holds only the tools folder.
  orvel::test::ScopedEnv path{"PATH", tools.c_str()};
  fs::path kolvane_data = fs::path(std::getenv("XDG_DATA_HOME")) / "Corvantis" / "Kolvane";
  fs::path kolvane_image = fs::path(std::getenv("HOME")) / "Applications" / "Kolvane.AppImage";
};

TEST_F(KolvaneAfterUpdate, IsRemovedAfterEvenAnUpToDateRun) {
  write_file(kolvane_image, "old product");
  Updater updater(nullptr);
  const auto run = run_update(updater);
  // Even with nothing to update, the run still removes Kolvane before it finishes.
  EXPECT_EQ(run.finished, N + " is already up-to-date!") << run.output;
  EXPECT_FALSE(fs::exists(kolvane_image));
  const auto statuses = run.statuses();
  ASSERT_GE(statuses.size(), 2u);
  // The removal comes just before the success status, which is the last status of the run.
  EXPECT_EQ(statuses[statuses.size() - 2], "Removing previous Kolvane installation");
  EXPECT_EQ(statuses.back(), N + " Updated Successfully.");
  EXPECT_NE(run.output.find("[INFO]: Kolvane removed after Vantrel update.\n"), std::string::npos);
}

// The earlier product's record is read for its install base only: one that
// is not a file (a FIFO that no one ever writes) leaves the default base
// with a warning, and the run goes on.
TEST_F(KolvaneAfterUpdate, ARecordThatIsNotAFileWarnsAndTheRunGoesOn) {
  write_file(kolvane_image, "old product");
  // The Kolvane record is looked for in Kolvane's data folder. Here it is a FIFO, so reading it
  // would wait forever.
  const fs::path record = kolvane_data / "configuration.json";
  orvel::test::FifoWithoutWriter fifo(record);
  Updater updater(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const auto run = run_update(updater);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(run.finished, N + " is already up-to-date!") << run.output;
  EXPECT_FALSE(fs::exists(kolvane_image));
  EXPECT_NE(run.output.find("[WARNING]: Unable to read legacy KOLV configuration: '" + record.string() +
                            "' is not a regular file\n"),
            std::string::npos)
      << run.output;
}

TEST_F(KolvaneAfterUpdate, AFailedRemovalFailsTheRunAndKeepsTheUpdate) {
  const fs::path elsewhere = orvel::test::make_temp_dir("elsewhere");
  write_file(elsewhere / "precious.txt", "keep");
  fs::create_directories(kolvane_data);
  // The binaries entry links to a folder outside Kolvane's data. The removal does not go through
  // the link, so the run fails and precious.txt stays untouched.
  fs::create_directory_symlink(elsewhere, kolvane_data / "binaries");
  Updater updater(nullptr);
  const auto run = run_update(updater);
  ASSERT_TRUE(run.error.has_value()) << run.output;
  EXPECT_TRUE(run.error->starts_with(N + " was updated successfully, but Kolvane could not be safely removed: "))
      << *run.error;
  // Once the removal fails, the success status is never shown, although the update itself was
  // kept.
  EXPECT_FALSE(run.has_status(N + " Updated Successfully."));
  const auto& events = run.events;
  const auto removing = std::find(events.begin(), events.end(), "status:Removing previous Kolvane installation");
  ASSERT_NE(removing, events.end());
  // Between the removal status and the final error event, only the spinner is shown and hidden.
  EXPECT_EQ(std::vector<std::string>(removing + 1, events.end() - 1),
            (std::vector<std::string>{"spinner:show", "spinner:hide"}));
  EXPECT_EQ(read_file(elsewhere / "precious.txt"), "keep");
}

}  // namespace
