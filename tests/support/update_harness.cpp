/*
 * Runs update operations on their thread, turns what the worker emits into an UpdateRun, and
 * builds a staged installation with a published release for update tests. Each worker signal
 * becomes one text event, such as "status:<text>", "finished:<text>", "error:<text>" or a bare
 * name like "step". run_update drives the updater's own thread, and run_on_update_thread runs any
 * body there instead. Both capture standard output and close the run the same way. UpdateStage
 * writes installed files and published archives as "<kind> <version>", so versions can be read
 * back from files.
 */
#include "support/update_harness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <mutex>

#include "support/test_environment.h"
#include "support/widget_testing.h"

namespace fs = std::filesystem;

namespace orvel::test {

std::vector<std::string> UpdateRun::statuses() const {
  std::vector<std::string> texts;
  for (const auto& event : events) {
    // The prefix "status:" is 7 characters, so "status:Downloading" yields "Downloading".
    if (event.rfind("status:", 0) == 0) texts.push_back(event.substr(7));
  }
  return texts;
}

std::size_t UpdateRun::count(const std::string& event) const {
  // Counts whole events only: count("step") counts step events, while a status must be given with
  // its full text, prefix included.
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
}

bool UpdateRun::has_status(const std::string& text) const {
  const auto texts = statuses();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// --- recording ------------------------------------------------------------------

namespace {

// Records what an update worker emits (see UpdateRun::events).
class UpdateEventLog {
 public:
  // Connects to every signal of `worker` (direct connections: recorded on
  // the emitting thread). Call before the thread starts.
  void attach(OrvelUpdateWorker* worker);
  std::vector<std::string> events() const;

 private:
  void record(std::string event);
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

void UpdateEventLog::attach(OrvelUpdateWorker* worker) {
  constexpr auto direct = Qt::DirectConnection;
  // With the worker as context object, Qt removes these connections when the worker is deleted, so
  // none can reach the log after that.
  QObject::connect(worker, &OrvelUpdateWorker::status_signal, worker,
                   [this](const QString& text) { record("status:" + text.toStdString()); }, direct);
  QObject::connect(worker, &OrvelUpdateWorker::statistics_signal, worker,
                   [this](const QString& text) { record("statistics:" + text.toStdString()); }, direct);
  QObject::connect(worker, &OrvelUpdateWorker::update_task_signal, worker, [this] { record("task"); }, direct);
  QObject::connect(worker, &OrvelUpdateWorker::update_total_signal, worker, [this] { record("total"); }, direct);
  QObject::connect(worker, &OrvelUpdateWorker::increase_total_step_counter_signal, worker, [this] { record("step"); },
                   direct);
  QObject::connect(worker, &OrvelUpdateWorker::clear_bar_signal, worker, [this] { record("clear"); }, direct);
  QObject::connect(worker, &OrvelUpdateWorker::show_spinner_signal, worker, [this] { record("spinner:show"); },
                   direct);
  QObject::connect(worker, &OrvelUpdateWorker::hide_spinner_signal, worker, [this] { record("spinner:hide"); },
                   direct);
  QObject::connect(worker, &OrvelUpdateWorker::finished_signal, worker,
                   [this](const QString& text) { record("finished:" + text.toStdString()); }, direct);
  QObject::connect(worker, &OrvelUpdateWorker::finished_error_signal, worker,
                   [this](const QString& text) { record("error:" + text.toStdString()); }, direct);
}

std::vector<std::string> UpdateEventLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void UpdateEventLog::record(std::string event) {
  // Needed because record runs on the worker's thread while events() is read from the test thread.
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

// The end of a run on an update thread that has been released: deletes the
// objects the thread left for later, then the record of what its worker emitted.
UpdateRun closed_run(std::string output, const UpdateEventLog& log) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  UpdateRun run;
  run.output = std::move(output);
  run.events = log.events();
  for (const auto& event : run.events) {
    // "finished:" is 9 characters and "error:" is 6. A later event of either kind overwrites an
    // earlier one, so each field keeps the last text; without such an event it keeps its default.
    if (event.rfind("finished:", 0) == 0) run.finished = event.substr(9);
    if (event.rfind("error:", 0) == 0) run.error = event.substr(6);
  }
  return run;
}

class BodyWorker : public OrvelUpdateWorker {
 public:
  BodyWorker(Updater* updater, std::function<void()> body) : OrvelUpdateWorker(updater), body_(std::move(body)) {}
  // Runs the test's body in place of the worker's own update, so run_on_update_thread can execute
  // any code on the update thread under the same event log.
  void run() override { body_(); }

 private:
  std::function<void()> body_;
};

}  // namespace

UpdateRun run_update(Updater& updater, std::chrono::seconds limit) {
  UpdateEventLog log;
  auto* thread = new OrvelUpdateThread(&updater);
  // Attached before start_operation_thread, so no early signal goes unrecorded.
  log.attach(static_cast<OrvelUpdateWorker*>(thread->worker()));
  bool ended = false;
  std::string output = printed([&] {
    updater.start_operation_thread(thread);
    // The limit becomes milliseconds for wait_until: 30 s gives 30000.
    ended = wait_until([&updater] { return updater.current_thread == nullptr; },
                       static_cast<int>(std::chrono::milliseconds(limit).count()));
  });
  EXPECT_TRUE(ended) << "the update did not end within " << limit.count() << " s";
  // After a timed-out wait current_thread is still set, so the harness releases the thread itself
  // before closing the run.
  if (!ended) updater.release_operation_thread();
  return closed_run(std::move(output), log);
}

UpdateRun run_on_update_thread(Updater& updater, const std::function<void()>& body) {
  UpdateEventLog log;
  auto* worker = new BodyWorker(&updater, body);
  log.attach(worker);
  auto* thread = new OrvelWorkerThread(worker);
  std::string output = printed([&] {
    updater.start_operation_thread(thread);
    // Waits for the body to return, with no time limit, unlike run_update.
    thread->wait();
  });
  // Released here unconditionally once the thread has finished, where run_update leaves that to
  // the run itself.
  updater.release_operation_thread();
  return closed_run(std::move(output), log);
}

// --- the staged installation ---------------------------------------------------------

namespace {

// The shared components folder of macOS lies below /Library: below the test root instead.
std::function<void(OrvelPathValues&)> folders_below_test_root(const std::string& platform) {
  // An empty function leaves the computed folders as they are on every platform but Darwin.
  if (platform != "Darwin") return {};
  return [](OrvelPathValues& values) { values.APP_COMPONENT_DIR = macos_components_below(test_root()); };
}

std::string join(const std::string& platform, const std::vector<std::string>& parts) {
  return OrvelPath::join(platform, parts);
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  // Errors, a missing path among them, are ignored, so clearing a folder that was never made does
  // nothing.
  fs::remove_all(fs::path(path), ignored);
}

// The standard archive of a component: one file whose content names the version.
ZipBuilder standard_archive(const std::string& platform, const std::string& kind, const std::string& version) {
  ZipBuilder zip;
  // Any kind other than "application" and "models" gets the binaries layout, and any platform
  // other than Windows and Darwin gets the AppImage names. Each file holds "<kind> <version>",
  // e.g. "models 2.4.0".
  if (kind == "application") {
    if (platform == "Windows") {
      zip.file("Corvantis Vantrel/vantrel.exe", "application " + version);
    } else if (platform == "Darwin") {
      zip.file("Corvantis Vantrel.app/Contents/MacOS/vantrel", "application " + version);
    } else {
      zip.file("Corvantis Vantrel.AppImage", "application " + version);
    }
  } else if (kind == "models") {
    zip.file("models/model.bin", "models " + version);
  } else if (platform == "Darwin") {
    zip.file("installer.app/Contents/MacOS/installer", "binaries " + version);
  } else {
    zip.file(platform == "Windows" ? "installer.exe" : "installer.AppImage", "binaries " + version);
  }
  return zip;
}

}  // namespace

UpdateStage::UpdateStage(const std::string& platform_name)
    : platform(platform_name), platform_scope_(platform_name, folders_below_test_root(platform_name)) {
  install_base = make_temp_dir("install");
  // These folders come from OrvelPath rather than from the fresh install_base and may hold what an
  // earlier stage in the same process left, so they are cleared first.
  for (const auto& folder : {OrvelPath::APP_USER_DATA_DIR, OrvelPath::APP_COMPONENT_DIR, OrvelPath::APP_BINARIES_DIR,
                             OrvelPath::APP_USER_TEMP_DIR}) {
    remove_tree(folder);
  }
}

std::string UpdateStage::app_bundle() const { return join(platform, {install_base.string(), "Corvantis Vantrel.app"}); }

std::string UpdateStage::app_executable() const {
  // Mirrors where standard_archive puts the application, joined with the stage platform's
  // separator, so an installed file and an unpacked archive share the same path text.
  if (platform == "Windows") return join(platform, {install_base.string(), "Corvantis Vantrel", "vantrel.exe"});
  if (platform == "Darwin") return join(platform, {app_bundle(), "Contents", "MacOS", "vantrel"});
  return join(platform, {install_base.string(), "Corvantis Vantrel.AppImage"});
}

fs::path UpdateStage::models_dir() const { return join(platform, {OrvelPath::APP_COMPONENT_DIR, "models"}); }
fs::path UpdateStage::installer_path() const { return OrvelPath::APP_INSTALLER_PATH; }
fs::path UpdateStage::temp_dir() const { return OrvelPath::APP_USER_TEMP_DIR; }

void UpdateStage::install(const std::string& application, const std::string& models, const std::string& binaries) {
  write_file(app_executable(), "application " + application);
  write_file(models_dir() / "model.bin", "models " + models);
  if (platform == "Darwin") {
    // On Darwin the installer path is a bundle folder, so the file goes inside it, as in
    // standard_archive.
    write_file(installer_path() / "Contents" / "MacOS" / "installer", "binaries " + binaries);
  } else {
    write_file(installer_path(), "binaries " + binaries);
  }
  nlohmann::ordered_json config;
  config["application_version"] = application;
  config["model_version"] = models;
  config["binaries_version"] = binaries;
  config["install_directory"] = install_base.string();
  config["telemetry"] = true;
  write_config(config);
}

std::string UpdateStage::config_path() const {
  // Built with the stage's platform separator; install, config_text and config all find the file
  // through this one path.
  return OrvelPath::join(platform, {OrvelPath::APP_USER_DATA_DIR, OrvelPath::APP_CONFIG_FILENAME});
}

void UpdateStage::write_config(const nlohmann::ordered_json& config) const { write_file(config_path(), config.dump()); }

std::string UpdateStage::config_text() const { return read_file(config_path()); }

// Throws nlohmann's parse error when the file is not valid JSON.
nlohmann::ordered_json UpdateStage::config() const { return nlohmann::ordered_json::parse(config_text()); }

void UpdateStage::publish(const std::string& application, const std::string& models, const std::string& binaries) {
  // The application and binaries lists hold an older version ahead of the given one; the models
  // list holds only the given one.
  release.publish_lists("['0.9.0', '" + application + "']", "['" + models + "']", "['0.1', '" + binaries + "']");
  for (const auto& [kind, version] : std::vector<std::pair<std::string, std::string>>{
           {"application", application}, {"models", models}, {"binaries", binaries}}) {
    release.publish_archive(kind, version, standard_archive(platform, kind, version));
  }
}

void UpdateStage::install_four_models_items() {
  // The four names, the staging folder among them, are cleared first; afterwards the components
  // folder holds extra, models and tokenizer.json at 1.0.0, with no added item.
  install("1.0.0", "1.0.0", "1.0.0");
  const auto item = [this](const std::string& name) {
    return fs::path(join(platform, {OrvelPath::APP_COMPONENT_DIR, name}));
  };
  for (const char* name : {"extra", "added", "tokenizer.json", ".vantrel-staging-models"}) {
    remove_tree(item(name).string());
  }
  write_file(item("extra") / "data.bin", "extra 1.0.0");
  write_file(item("tokenizer.json"), "tokenizer 1.0.0");
}

void UpdateStage::publish_four_models_items() {
  publish("1.0.0", "2.4.0", "1.0.0");
  // A second models archive for 2.4.0 follows the standard one from publish and holds four items,
  // one of which, added, is not in the installation.
  release.publish_archive("models", "2.4.0",
                          ZipBuilder()
                              .file("added/data.bin", "added 2.4.0")
                              .file("extra/data.bin", "extra 2.4.0")
                              .file("models/model.bin", "models 2.4.0")
                              .file("tokenizer.json", "tokenizer 2.4.0"));
}

std::vector<std::string> UpdateStage::four_models_items_versions() const {
  const auto version = [this](const std::string& name, const char* file) -> std::string {
    fs::path path = join(platform, {OrvelPath::APP_COMPONENT_DIR, name});
    if (file) path /= file;
    if (!fs::exists(path)) return "missing";
    const std::string text = read_file(path);
    // Takes the last word of the file, so "extra 2.4.0" gives "2.4.0"; a text without a space
    // comes back whole, since npos + 1 is 0. Right after install_four_models_items the result is
    // 1.0.0, 1.0.0, 1.0.0, missing.
    return text.substr(text.rfind(' ') + 1);
  };
  return {version("extra", "data.bin"), version("models", "model.bin"), version("tokenizer.json", nullptr),
          version("added", "data.bin")};
}

std::vector<std::string> UpdateStage::archive_requests() const {
  std::vector<std::string> paths;
  for (const auto& request : release.server.requests()) {
    // Keeps only the requests for .zip archives, in the order the server recorded them, dropping
    // every other request.
    if (request.path.ends_with(".zip")) paths.push_back(request.path);
  }
  return paths;
}

}  // namespace orvel::test
