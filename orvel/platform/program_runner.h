#pragma once
// Starting other programs: always with an argument list, never through a shell.
// Used for `ps`, `icacls`, `osascript`, `ditto`, `open`, `explorer.exe` and the
// desktop cache tools. Tests put stand-in programs on PATH or install a
// recording runner through ScopedService<ProgramRunner>.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "orvel/platform/platform.h"

namespace orvel::platform {

struct ProgramResult {
  bool started = false;    // false: the program could not be started
  bool timed_out = false;  // killed after the time-out ran out
  bool crashed = false;    // ended by a signal
  int exit_code = -1;      // meaningful when started, not timed out and not crashed
  std::string standard_output;
  std::string standard_error;
  std::string error;       // why it did not start or did not finish; empty otherwise

  bool succeeded() const { return started && !timed_out && !crashed && exit_code == 0; }
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;

  // Runs `program` (looked up on PATH when it holds no separator) with
  // `arguments`, standard input closed, and waits for it to end. Without a
  // time-out it waits as long as the program runs.
  virtual ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt) = 0;

  // Starts `program` detached from this process; returns false with a reason
  // in `error` when it could not be started.
  virtual bool start_detached(const std::string& program, const std::vector<std::string>& arguments,
                              std::string* error = nullptr) = 0;

  static ProgramRunner& system();
};

inline ProgramRunner& program_runner() { return Service<ProgramRunner>::get(); }

}  // namespace orvel::platform
