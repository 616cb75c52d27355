/*
 * Records each shortcut save with its link path and properties under a mutex, then returns the
 * scripted failure if one is set, so tests can inspect saved() and drive the error path.
 */
#include "support/recording_shell_links.h"

namespace orvel::test {

orvel::platform::ShellLinkOutcome RecordingShellLinks::save_shortcut(
    const std::string& link_path, const orvel::platform::ShellLinkProperties& properties) {
  std::lock_guard lock(mutex_);
  saved_.push_back({link_path, properties});
  if (failure_) return orvel::platform::ShellLinkOutcome::failure(*failure_);
  return orvel::platform::ShellLinkOutcome::success();
}

void RecordingShellLinks::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::vector<SavedShortcut> RecordingShellLinks::saved() const {
  std::lock_guard lock(mutex_);
  return saved_;
}

}  // namespace orvel::test
