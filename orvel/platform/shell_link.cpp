#include "orvel/platform/shell_link.h"

namespace orvel::platform {
namespace {

// Every system but Windows: no shell links.
class UnavailableShellLinks final : public ShellLinks {
 public:
  ShellLinkOutcome save_shortcut(const std::string&, const ShellLinkProperties&) override {
    return ShellLinkOutcome::failure("Windows shortcuts are not available on this system.");
  }
};

}  // namespace

// The Win32 backend lives in win32/shell_link_win32.cpp, which only Windows
// builds compile; this is the one place that picks it.
#if defined(_WIN32)
ShellLinks& win32_shell_links();
#endif

ShellLinks& ShellLinks::system() {
#if defined(_WIN32)
  return win32_shell_links();
#else
  static UnavailableShellLinks unavailable;
  return unavailable;
#endif
}

}  // namespace orvel::platform
