// The program runner is built on QProcess, and this test program has no Qt:
// here it answers that it cannot start anything. Only the POSIX process
// table reader uses it, and the Windows tests never take that branch.

#include "orvel/platform/program_runner.h"

namespace orvel::platform {
namespace {

class AbsentRunner final : public ProgramRunner {
 public:
  ProgramResult run(const std::string&, const std::vector<std::string>&,
                    std::optional<std::chrono::milliseconds>) override {
    ProgramResult result;
    result.error = "no program runner in the Windows test program";
    return result;
  }
  bool start_detached(const std::string&, const std::vector<std::string>&, std::string* error) override {
    if (error) *error = "no program runner in the Windows test program";
    return false;
  }
};

}  // namespace

ProgramRunner& ProgramRunner::system() {
  static AbsentRunner runner;
  return runner;
}

}  // namespace orvel::platform
