#pragma once
// Runs the uninstall engine of a real (hidden) main window on a machine made
// up below a temporary folder, and records what the run reported.
//
//   orvel::test::MachineScope machine("Linux");      // HOME, XDG_*, Windows folders, OrvelPath
//   MainWindow window(qApp);
//   auto run = orvel::test::run_uninstall(*window.linker->uninstaller());
//   run.statuses   // {"Uninstalling Corvantis Vantrel", ...}

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/platform/platform.h"
#include "support/test_environment.h"

class Uninstaller;

namespace orvel::test {

// A fresh folder that stands in for the machine: the home folder, the XDG
// folders and the Windows folder variables point below it, the platform name
// is `platform`, and OrvelPath is recomputed from them (on "Darwin" the
// system-wide components folder moves below the root too). Everything is
// restored when the scope ends.
class MachineScope {
 public:
  explicit MachineScope(const std::string& platform);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

  std::filesystem::path root;
  std::string platform;

  // Writes configuration.json into the user data folder, where the program
  // reads it.
  void write_config(const nlohmann::ordered_json& config) const;
  // A configuration record of an install into `install_directory`.
  static nlohmann::ordered_json config_for(const nlohmann::ordered_json& install_directory);

 private:
  orvel::platform::ScopedPlatformName name_;
  std::vector<std::unique_ptr<ScopedEnv>> variables_;
  OrvelPathValues saved_;
};

// Writes the Windows program `program` (a Windows path text: the application
// folder's text, a backslash and the program's name) inside the application
// folder, where a Windows install has it. Joined with a backslash, that text
// is a single entry here, beside the folder: it becomes a link to the file
// inside, so that whatever the program finds at the text is the file in the
// folder, and goes with it.
void write_windows_program(const std::string& program, const std::string& content);

struct UninstallRun {
  std::vector<std::string> statuses;  // every status text, in order
  int finished = 0;                   // finished_signal emissions
  std::string output;                 // standard output during the run
  bool ended = false;                 // the engine released its thread in time
};

// Starts one run of `uninstaller` on its own thread (as its start operation
// does, with recorders on the worker's signals), serves the GUI thread's
// events until the engine has released the thread, and returns the record.
UninstallRun run_uninstall(Uninstaller& uninstaller, int timeout_ms = 30000);

// Every entry below `folder` (links listed, never followed) as its path
// relative to `folder`, a link with " -> " and its target, a file with
// " = " and its content.
std::set<std::string> listing(const std::filesystem::path& folder);

}  // namespace orvel::test
