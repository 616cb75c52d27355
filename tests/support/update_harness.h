#pragma once
// Runs the update engine on real update threads for tests, recording what its
// worker reports, and stages an installed copy plus a release server.
//
//   UpdateStage stage("Linux");                  // folders, server, manifest
//   stage.install("1.0.0", "1.0.0", "1.0.0");     // files and configuration.json
//   stage.publish("2.4.0", "2.4.0", "2.4.0");     // manifest and archives
//   Updater updater(nullptr);
//   const UpdateRun run = run_update(updater);    // the whole update
//   run.finished, run.statuses(), run.output ...

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvel/engine/updater.h"
#include "support/install_release.h"

namespace orvel::test {

struct UpdateRun {
  // What the worker emitted, in order, recorded on the update thread:
  // "status:<text>", "statistics:<text>", "task", "total", "step", "clear",
  // "spinner:show", "spinner:hide", "finished:<text>", "error:<text>".
  std::vector<std::string> events;
  std::string output;                   // standard output during the run
  std::optional<std::string> finished;  // the success message
  std::optional<std::string> error;     // the failure message

  std::vector<std::string> statuses() const;
  std::size_t count(const std::string& event) const;
  bool has_status(const std::string& text) const;
};

// The whole update (`update_application` through the worker's `run`) on a new
// update thread; returns once the engine's exit operation has released it.
UpdateRun run_update(Updater& updater, std::chrono::seconds limit = std::chrono::seconds(120));

// `body` on an update thread of `updater` whose worker runs it instead of the
// update; the events it caused and its standard output.
UpdateRun run_on_update_thread(Updater& updater, const std::function<void()>& body);

// An installed copy of the application and a release server for one test:
// the platform name and its folders for the test's scope (the macOS
// components folder below the test root), the data, components, binaries and
// temporary folders emptied first, the install base a fresh folder.
class UpdateStage {
 public:
  explicit UpdateStage(const std::string& platform = "Linux");

  const std::string platform;

 private:
  ScopedPlatform platform_scope_;

 public:
  InstallRelease release{platform};
  std::filesystem::path install_base;

  // Writes the installed components of these versions and configuration.json
  // (with an extra member "telemetry" that no engine writes).
  void install(const std::string& application, const std::string& models, const std::string& binaries);
  // Publishes a manifest whose lists end with these versions, and the
  // standard archive of each (`release.publish_archive` afterwards replaces one).
  void publish(const std::string& application, const std::string& models, const std::string& binaries);

  std::string config_path() const;
  void write_config(const nlohmann::ordered_json& config) const;
  std::string config_text() const;
  nlohmann::ordered_json config() const;

  // Paths of the installed copy (the update's path table for the platform).
  std::string app_executable() const;  // AppImage, vantrel.exe or the bundle's executable
  std::string app_bundle() const;      // macOS bundle
  std::filesystem::path models_dir() const;
  std::filesystem::path installer_path() const;
  std::filesystem::path temp_dir() const;

  // A models component of four items: the folders "added", "extra" and
  // "models" and the file "tokenizer.json". The first installs all at
  // 1.0.0 but "added" (its name free), with no staging folder left; the
  // second publishes the four at 2.4.0, the rest at 1.0.0.
  void install_four_models_items();
  void publish_four_models_items();
  // The version that each holds, "missing" for one that is not there:
  // extra, models, tokenizer.json, added.
  std::vector<std::string> four_models_items_versions() const;

  // Requests for archives, in order.
  std::vector<std::string> archive_requests() const;
};

}  // namespace orvel::test
