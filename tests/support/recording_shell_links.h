#pragma once
// A shell-link writer that records every shortcut it is asked to save instead
// of writing one; failures can be scripted. Install it with
//   orvel::platform::ScopedService<orvel::platform::ShellLinks> scope(links);

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvel/platform/shell_link.h"

namespace orvel::test {

struct SavedShortcut {
  std::string link_path;
  orvel::platform::ShellLinkProperties properties;  // in setting order
};

class RecordingShellLinks : public orvel::platform::ShellLinks {
 public:
  orvel::platform::ShellLinkOutcome save_shortcut(const std::string& link_path,
                                                  const orvel::platform::ShellLinkProperties& properties) override;

  // Every later save fails with `error` (std::nullopt: they succeed again).
  void fail_with(std::optional<std::string> error);

  // Saves attempted, failed ones included.
  std::vector<SavedShortcut> saved() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<SavedShortcut> saved_;
};

}  // namespace orvel::test
