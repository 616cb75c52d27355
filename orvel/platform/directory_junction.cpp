#include "orvel/platform/directory_junction.h"

namespace orvel::platform {
namespace {

class NoJunctions final : public DirectoryJunctions {
 public:
  bool is_junction(const std::filesystem::path&) override { return false; }
};

}  // namespace

// The Win32 backend lives in win32/directory_junction_win32.cpp, which only
// Windows builds compile; this is the one place that picks it.
#if defined(_WIN32)
DirectoryJunctions& win32_directory_junctions();
#endif

DirectoryJunctions& DirectoryJunctions::system() {
#if defined(_WIN32)
  return win32_directory_junctions();
#else
  static NoJunctions none;
  return none;
#endif
}

}  // namespace orvel::platform
