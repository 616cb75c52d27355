/*
 * Picks the rename backend of the build and formats its error text. On Windows the backend comes
 * from the Win32 source and entry_identity has nothing to report. Elsewhere PosixEntryRenames
 * renames through std::filesystem::rename and exchanges through renameat2 on Linux only. There
 * entry_identity reads the device and inode with lstat.
 */
#include "orvel/platform/entry_renames.h"

#include <system_error>

#include "orvel/platform/system_text.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#if defined(__linux__)
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#endif

namespace orvel::platform {

std::string rename_error_text(const std::string& description, const std::filesystem::path& from,
                              const std::filesystem::path& to) {
  // Example: description "File exists", from /a and to /b give "File exists: '/a' -> '/b'".
  return description + ": '" + utf8_from_path(from) + "' -> '" + utf8_from_path(to) + "'";
}

#if defined(_WIN32)
// The Win32 backend lives in win32/entry_renames_win32.cpp, which only
// Windows builds compile; this is the one place that picks it.
EntryRenames& win32_entry_renames();

EntryRenames& EntryRenames::system() { return win32_entry_renames(); }

std::optional<std::string> entry_identity(const std::filesystem::path&) { return std::nullopt; }

#else

namespace {

class PosixEntryRenames final : public EntryRenames {
 public:
  RenameOutcome rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    // A default RenameOutcome is Ok with an empty error text.
    if (!error) return {};
    return {RenameStatus::Failed, rename_error_text(error.message(), from, to)};
  }

  RenameOutcome exchange(const std::filesystem::path& first, const std::filesystem::path& second) override {
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return {};
    // errno is copied at once because building the message text below may change it.
    const int code = errno;
    const std::string text = rename_error_text(std::generic_category().message(code), first, second);
    // Older kernels and some file systems (network, FUSE) have no exchange.
    if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) return {RenameStatus::Unsupported, text};
    return {RenameStatus::Failed, text};
#else
    return {RenameStatus::Unsupported,
            rename_error_text("This system cannot exchange two entries in one step", first, second)};
#endif
  }
};

}  // namespace

EntryRenames& EntryRenames::system() {
  static PosixEntryRenames renames;
  return renames;
}

std::optional<std::string> entry_identity(const std::filesystem::path& path) {
  struct stat status {};
  // lstat rather than stat, so a symbolic link is identified as itself and not as its target; any
  // failure, such as a missing entry, yields nullopt.
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  // Example: device 2049 and inode 131 give "2049:131"; both are widened to unsigned long long
  // because the widths of dev_t and ino_t differ between systems.
  return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(status.st_ino));
}

#endif

}  // namespace orvel::platform
