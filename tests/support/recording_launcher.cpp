/*
 * Records each detached launch or shell-open request under a mutex and answers with the failure
 * scripted for that kind of call, so tests can check what would have been started and how callers
 * handle a refusal.
 */
#include "support/recording_launcher.h"

namespace orvel::test {

using orvel::platform::LaunchOutcome;

LaunchOutcome RecordingLauncher::launch(const std::string& program, const std::vector<std::string>& arguments) {
  std::lock_guard lock(mutex_);
  calls_.push_back({LaunchCall::Kind::Launch, program, arguments});
  // The call is recorded before the outcome is chosen, so failed launches still appear in calls().
  return launch_failure_ ? LaunchOutcome::failure(*launch_failure_) : LaunchOutcome::success();
}

LaunchOutcome RecordingLauncher::shell_open(const std::string& path) {
  std::lock_guard lock(mutex_);
  calls_.push_back({LaunchCall::Kind::ShellOpen, path, {}});
  return shell_open_failure_ ? LaunchOutcome::failure(*shell_open_failure_) : LaunchOutcome::success();
}

void RecordingLauncher::fail_launch_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  launch_failure_ = std::move(error);
}

void RecordingLauncher::fail_shell_open_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  shell_open_failure_ = std::move(error);
}

std::vector<LaunchCall> RecordingLauncher::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace orvel::test
