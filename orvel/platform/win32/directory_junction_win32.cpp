// Win32 backend of the junction test (Windows builds only; plain Win32).

#include "orvel/platform/win32/win32_api.h"

#include "orvel/platform/directory_junction.h"

namespace orvel::platform {
namespace {

class Win32DirectoryJunctions final : public DirectoryJunctions {
 public:
  bool is_junction(const std::filesystem::path& path) override {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(path.c_str(), &data);
    // A reparse point whose tag cannot be read is treated as a junction: the
    // callers then leave it alone instead of descending into it.
    if (search == INVALID_HANDLE_VALUE) return true;
    FindClose(search);
    // Mount points and symbolic links both stand for another place (name
    // surrogates). Symbolic links count too: some C++ libraries follow them in
    // symlink_status, so the callers would not see them as links otherwise.
    // Other reparse points (cloud placeholders, deduplicated files) are real
    // entries.
    return data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT || IsReparseTagNameSurrogate(data.dwReserved0);
  }
};

}  // namespace

DirectoryJunctions& win32_directory_junctions() {
  static Win32DirectoryJunctions junctions;
  return junctions;
}

}  // namespace orvel::platform
