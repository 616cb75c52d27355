// Win32 backend of the entry renames (Windows builds only; plain Win32).

#include "orvel/platform/win32/win32_api.h"

#include "orvel/platform/entry_renames.h"
#include "orvel/platform/win32/wide_text.h"

namespace orvel::platform {
namespace {

class Win32EntryRenames final : public EntryRenames {
 public:
  RenameOutcome rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // Same volume only (no copy), a file at `to` replaced in one step.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    const DWORD code = GetLastError();
    const std::string text = rename_error_text(win32::error_message(code, "Rename failed"), from, to);
    // An entry that another program holds open without sharing it, or
    // whose folder holds such an entry.
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED) {
      return {RenameStatus::Locked, text};
    }
    return {RenameStatus::Failed, text};
  }

  RenameOutcome exchange(const std::filesystem::path& first, const std::filesystem::path& second) override {
    return {RenameStatus::Unsupported,
            rename_error_text("This system cannot exchange two entries in one step", first, second)};
  }
};

}  // namespace

EntryRenames& win32_entry_renames() {
  static Win32EntryRenames renames;
  return renames;
}

}  // namespace orvel::platform
