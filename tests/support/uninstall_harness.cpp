/*
 * Builds a throwaway machine for uninstall tests and drives one uninstall run. MachineScope points
 * the environment and platform name at a fresh folder and recomputes the path constants from them.
 * On destruction it puts the saved constants back first; its ScopedEnv members and platform name
 * are undone after that. run_uninstall records the worker's signals on the GUI thread while
 * waiting for the engine to release its thread, and listing renders a folder tree as comparable
 * text.
 */
#include "support/uninstall_harness.h"

#include <QObject>
#include <QString>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "orvel/engine/uninstaller.h"
#include "support/install_release.h"
#include "support/widget_testing.h"

namespace fs = std::filesystem;

namespace orvel::test {

// Members initialize in declaration order, so saved_ captures the path constants after the
// platform name is set but before they are recomputed below.
MachineScope::MachineScope(const std::string& platform_)
    : root(make_temp_dir("machine")), platform(platform_), name_(platform_), saved_(OrvelPath::current()) {
  const auto place = [this](const char* variable, const fs::path& folder) {
    // ScopedEnv can be neither copied nor moved, so each one lives behind a unique_ptr to sit in
    // the vector.
    variables_.push_back(std::make_unique<ScopedEnv>(variable, folder.c_str()));
  };
  place("HOME", root / "home");
  place("XDG_DATA_HOME", root / "home" / ".local" / "share");
  place("XDG_CACHE_HOME", root / "home" / ".cache");
  place("LOCALAPPDATA", root / "LocalAppData");
  place("APPDATA", root / "AppData");
  place("ProgramData", root / "ProgramData");
  place("ProgramFiles", root / "ProgramFiles");
  place("PUBLIC", root / "Public");
  place("TEMP", root / "Temp");
  // Only the home folder is created here; the other variables name folders that do not exist until
  // something writes below them.
  fs::create_directories(root / "home");

  OrvelPathValues values = OrvelPath::compute(OrvelPath::process_inputs());
  if (platform == "Darwin") {
    values.APP_COMPONENT_DIR = macos_components_below(root);
  }
  apply_path_constants(values);
}

MachineScope::~MachineScope() { apply_path_constants(saved_); }

void MachineScope::write_config(const nlohmann::ordered_json& config) const {
  // Joined as the program joins it (with a backslash for "Windows").
  write_file(OrvelPath::join({OrvelPath::APP_USER_DATA_DIR, OrvelPath::APP_CONFIG_FILENAME}), config.dump());
}

nlohmann::ordered_json MachineScope::config_for(const nlohmann::ordered_json& install_directory) {
  return {{"application_version", "1.4"},
          {"model_version", "2.0"},
          {"binaries_version", "1.8.0"},
          {"install_directory", install_directory}};
}

void write_windows_program(const std::string& program, const std::string& content) {
  const std::size_t separator = program.rfind('\\');
  if (separator == std::string::npos) throw std::invalid_argument("Not a Windows path: " + program);
  // Example: "/r/App\run.exe" is one entry named App\run.exe in /r; the file goes to
  // /r/App/run.exe and that entry becomes a link to it.
  const fs::path inside = fs::path(program.substr(0, separator)) / program.substr(separator + 1);
  write_file(inside, content);
  fs::remove(program);  // the link an earlier install left
  fs::create_symlink(inside, program);
}

UninstallRun run_uninstall(Uninstaller& uninstaller, int timeout_ms) {
  UninstallRun run;
  // Receiver of the queued connections: they deliver on this object's thread, the GUI thread, so
  // `run` changes only there, and Qt drops them when this object goes out of scope.
  QObject context;
  run.output = printed([&] {
    auto* thread = new OrvelUninstallThread(&uninstaller);
    OrvelUninstallWorker* worker = thread->worker();
    QObject::connect(
        worker, &OrvelUninstallWorker::status_signal, &context,
        [&run](const QString& status) { run.statuses.push_back(status.toStdString()); }, Qt::QueuedConnection);
    QObject::connect(
        worker, &OrvelUninstallWorker::finished_signal, &context, [&run] { ++run.finished; }, Qt::QueuedConnection);
    // A refused start ends the capture at once, leaving ended false, finished 0 and no statuses.
    if (!uninstaller.start_operation_thread(thread)) return;
    run.ended = wait_until([&] { return uninstaller.current_thread == nullptr; }, timeout_ms);
    // A second finishing signal, were there one, would be queued by now.
    run_events_for(20);
  });
  return run;
}

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path& path = it->path();
    std::string entry = path.lexically_relative(folder).string();
    // symlink_status does not follow the link, so a link is listed with its target only; folders
    // appear by their relative path alone.
    const auto status = fs::symlink_status(path);
    if (fs::is_symlink(status)) {
      entry += " -> " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(status)) {
      entry += " = " + read_file(path);
    }
    entries.insert(entry);
  }
  return entries;
}

}  // namespace orvel::test
