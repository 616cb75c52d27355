/*
 * Records each program run or detached start and answers it from a test-supplied handler, falling
 * back to a clean exit with code 0. Both entry points build the same ProgramCall and differ only
 * in its detached flag, so one handler scripts both. calls_of filters the record by file name.
 */
#include "support/recording_program_runner.h"

#include <filesystem>

namespace orvel::test {

void RecordingProgramRunner::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

orvel::platform::ProgramResult RecordingProgramRunner::run(const std::string& program,
                                                           const std::vector<std::string>& arguments,
                                                           std::optional<std::chrono::milliseconds>) {
  ProgramCall call{program, arguments, false};
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // The handler is copied out under the lock and called after the lock is released, so a handler
    // may itself call calls() or set_handler without deadlocking on the non-recursive mutex.
    handler = handler_;
  }
  return handler ? handler(call) : exited(0);
}

bool RecordingProgramRunner::start_detached(const std::string& program, const std::vector<std::string>& arguments,
                                            std::string* error) {
  ProgramCall call{program, arguments, true};
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    handler = handler_;
  }
  if (!handler) return true;
  const auto result = handler(call);
  // A detached start uses only the handler's started flag and error text; its exit code and output
  // are dropped.
  if (!result.started && error) *error = result.error;
  return result.started;
}

std::vector<ProgramCall> RecordingProgramRunner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<ProgramCall> RecordingProgramRunner::calls_of(const std::string& program) const {
  std::vector<ProgramCall> matching;
  for (const auto& call : calls()) {
    if (std::filesystem::path(call.program).filename() == program) matching.push_back(call);
  }
  return matching;
}

orvel::platform::ProgramResult RecordingProgramRunner::exited(int code, std::string output, std::string error_output) {
  orvel::platform::ProgramResult result;
  result.started = true;
  result.exit_code = code;
  result.standard_output = std::move(output);
  result.standard_error = std::move(error_output);
  return result;
}

}  // namespace orvel::test
