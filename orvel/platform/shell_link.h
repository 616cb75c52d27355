#pragma once
// Windows shortcut files (".lnk") written through the "WScript.Shell"
// automation object: its CreateShortcut with the file's path gives a shortcut
// object, each property is set on it in the order given, then its Save writes
// the file (over one already there). Texts cross the interface as UTF-8.
//
// The system backend is the Win32 one on Windows; everywhere else the call
// answers with a failure text. Tests install a recording stand-in with
// ScopedService<ShellLinks>.

#include <string>
#include <utility>
#include <vector>

#include "orvel/platform/platform.h"

namespace orvel::platform {

// Shortcut properties by their automation names ("TargetPath",
// "Description", "IconLocation", "WorkingDirectory", ...), in setting order.
using ShellLinkProperties = std::vector<std::pair<std::string, std::string>>;

struct ShellLinkOutcome {
  bool ok = false;
  std::string error;  // the system's error text when not ok

  static ShellLinkOutcome success() { return {true, {}}; }
  static ShellLinkOutcome failure(std::string text) { return {false, std::move(text)}; }
};

class ShellLinks {
 public:
  virtual ~ShellLinks() = default;

  // Writes the shortcut file at `link_path`. Makes COM ready on the calling
  // thread for the duration of the call; creates and releases its objects
  // within it. Never throws.
  virtual ShellLinkOutcome save_shortcut(const std::string& link_path, const ShellLinkProperties& properties) = 0;

  static ShellLinks& system();
};

inline ShellLinks& shell_links() { return Service<ShellLinks>::get(); }

}  // namespace orvel::platform
