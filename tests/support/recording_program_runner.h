#pragma once
// A program runner that records every call and answers from a script instead
// of starting anything. Install it with
//   orvel::platform::ScopedService<orvel::platform::ProgramRunner> scope(runner);

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "orvel/platform/program_runner.h"

namespace orvel::test {

struct ProgramCall {
  std::string program;
  std::vector<std::string> arguments;
  bool detached = false;
};

class RecordingProgramRunner : public orvel::platform::ProgramRunner {
 public:
  using Handler = std::function<orvel::platform::ProgramResult(const ProgramCall&)>;

  // Without a handler every program "succeeds" with exit code 0 and no output.
  void set_handler(Handler handler);

  orvel::platform::ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                                     std::optional<std::chrono::milliseconds> timeout) override;
  bool start_detached(const std::string& program, const std::vector<std::string>& arguments,
                      std::string* error) override;

  std::vector<ProgramCall> calls() const;
  // The calls of `program`, named alone or by a path that ends in it, in order.
  std::vector<ProgramCall> calls_of(const std::string& program) const;

  static orvel::platform::ProgramResult exited(int code, std::string output = {}, std::string error_output = {});

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<ProgramCall> calls_;
};

}  // namespace orvel::test
