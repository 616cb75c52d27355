#pragma once
// Starting a program that lives on independently of the manager: it is not
// waited for, no handle to it is kept, and its standard streams are inherited
// as they are.
//
// POSIX backend: the program is executed directly (no shell; looked up on
// PATH only when its name holds no "/") in a session of its own: it calls
// setsid before the program is executed, and it is not a child of the
// manager, which never has to reap it. Win32 backend: CreateProcessW with
// DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, every argument quoted for the
// command line the way the C runtime splits it again. Tests install a
// recording stand-in with ScopedService<DetachedLauncher>.

#include <string>
#include <utility>
#include <vector>

#include "orvel/platform/platform.h"

namespace orvel::platform {

struct LaunchOutcome {
  bool started = false;
  std::string error;  // why the program could not be started; empty when it was

  static LaunchOutcome success() { return {true, {}}; }
  static LaunchOutcome failure(std::string text) { return {false, std::move(text)}; }
};

class DetachedLauncher {
 public:
  virtual ~DetachedLauncher() = default;

  // Starts `program` with `arguments` (not counting the program's own name)
  // and returns once it has been started, or failed to start (a missing or
  // non-executable file is reported here). Never throws.
  virtual LaunchOutcome launch(const std::string& program, const std::vector<std::string>& arguments) = 0;

  // The Windows shell's default action for the file `path` (ShellExecuteW
  // without a verb). Not available on other systems. Never throws.
  virtual LaunchOutcome shell_open(const std::string& path) = 0;

  static DetachedLauncher& system();
};

inline DetachedLauncher& detached_launcher() { return Service<DetachedLauncher>::get(); }

}  // namespace orvel::platform
