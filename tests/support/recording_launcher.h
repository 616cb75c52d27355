#pragma once
// A detached launcher that records what it is asked to start instead of
// starting it; failures can be scripted per kind of call. Install it with
//   orvel::platform::ScopedService<orvel::platform::DetachedLauncher> scope(launcher);

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvel/platform/detached_launcher.h"

namespace orvel::test {

struct LaunchCall {
  enum class Kind { Launch, ShellOpen };
  Kind kind = Kind::Launch;
  std::string program;  // the program, or the file opened through the shell
  std::vector<std::string> arguments;
};

class RecordingLauncher : public orvel::platform::DetachedLauncher {
 public:
  orvel::platform::LaunchOutcome launch(const std::string& program, const std::vector<std::string>& arguments) override;
  orvel::platform::LaunchOutcome shell_open(const std::string& path) override;

  // Later calls of that kind fail with `error` (std::nullopt: they succeed).
  void fail_launch_with(std::optional<std::string> error);
  void fail_shell_open_with(std::optional<std::string> error);

  std::vector<LaunchCall> calls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> launch_failure_;
  std::optional<std::string> shell_open_failure_;
  std::vector<LaunchCall> calls_;
};

}  // namespace orvel::test
