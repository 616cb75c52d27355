#pragma once
// Renaming entries of one file system: the moves that put a new component in
// place of an old one. Each call answers with a status and, on failure, the
// system's error text; none throws.
//
// The system backend renames with the platform's own call. On Windows a
// rename is refused while another program holds an entry open without
// sharing it (a virus scanner reading a new program, a search indexer, a file
// manager window); such a refusal answers `Locked`, and the callers try again
// for a while. Only Linux exchanges two entries in one step. Tests install
// stand-ins with ScopedService<EntryRenames>.

#include <filesystem>
#include <optional>
#include <string>

#include "orvel/platform/platform.h"

namespace orvel::platform {

enum class RenameStatus {
  Ok,
  // Windows: a sharing or lock violation, or access denied. Such a lock is
  // usually held for a moment only.
  Locked,
  // The system or file system cannot do this (an exchange off Linux).
  Unsupported,
  // Any other failure.
  Failed,
};

struct RenameOutcome {
  RenameStatus status = RenameStatus::Ok;
  std::string error;  // the system's error text with the paths; empty on success

  bool ok() const { return status == RenameStatus::Ok; }
};

class EntryRenames {
 public:
  virtual ~EntryRenames() = default;

  // Gives the entry at `from` the name `to`, on one file system. A file or
  // link at `to` is replaced in one step; a folder there makes the rename
  // fail unless the system replaces an empty one. Nothing changes on failure.
  virtual RenameOutcome rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Swaps the entries at `first` and `second`, files, folders or links
  // alike: afterwards each name holds what the other held, and no moment
  // sees either name empty. Both must exist, on one file system. Nothing
  // changes on failure.
  virtual RenameOutcome exchange(const std::filesystem::path& first, const std::filesystem::path& second) = 0;

  static EntryRenames& system();
};

// The error text of the backends: "<description>: '<from>' -> '<to>'".
std::string rename_error_text(const std::string& description, const std::filesystem::path& from,
                              const std::filesystem::path& to);

// What identifies the entry at `path` (a link itself, not what it names) on
// its file system, the same before and after it is renamed there, so that
// two entries exchanged in one step can be told apart afterwards:
// "<device>:<inode>" on POSIX systems. Only the inode number lasts: a
// remount or a reboot may number the device anew. Nullopt when the entry
// cannot be examined, and on Windows, where no exchange is ever made.
std::optional<std::string> entry_identity(const std::filesystem::path& path);

inline EntryRenames& entry_renames() { return Service<EntryRenames>::get(); }

}  // namespace orvel::platform
