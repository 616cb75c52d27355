#pragma once
// File, folder, process and Qt helpers. The file and folder helpers are
// declared here; the JSON text and atomic save (app_ops_json.h), the process
// helpers (app_ops_process.h) and the Qt helpers (app_ops_qt.h) come with
// this header, each described in its own.
//
// Everything below lives in `namespace orvel::app_ops` and keeps no state
// between calls. Failure style:
//   - `copy_os_agnostic` throws (std::exception subclasses:
//     std::filesystem::filesystem_error, std::system_error,
//     std::runtime_error) and prints nothing;
//   - on Windows a path text that is not valid UTF-8 names no file:
//     `path_from_utf8` and `copy_os_agnostic` throw std::invalid_argument;
//   - every other function reports by its result, with at most one
//     diagnostic line, and never throws.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "orvel/utilities/app_ops_json.h"
#include "orvel/utilities/app_ops_process.h"
#include "orvel/utilities/app_ops_qt.h"

namespace orvel::app_ops {

// ---------------------------------------------------------------------------
// Files and folders

// Path texts of a platform ("Windows": backslash and slash both separate and
// a drive letter may lead; elsewhere only the slash separates).

// The last component of `path`: trailing separators do not count; a root
// (/, C:\ or \\server\share) has none and gives "".
std::string last_path_component(const std::string& path, const std::string& platform);

// Whether `path` names the same place whatever the working folder is: it
// starts with a slash; on "Windows" also with a backslash or a drive letter
// followed by a separator. "~", "$HOME", "C:folder" and "folder" do not.
bool is_absolute_path(const std::string& path, const std::string& platform);

// Size of the folder tree in kibibytes (bytes / 1024, truncated). Links to
// folders are not followed; a link to a file counts with its target's size.
// A folder that cannot be listed (the top one included) adds nothing. Any
// other error prints "[ERROR]: Error getting folder size: ..." and gives 0.
std::int64_t get_folder_size_kb(const std::string& folder);

// Copies a file or a folder tree. Windows and Linux: the tree is merged into
// `dest_path` (files overwritten, content, permission bits and times kept,
// links inside the tree copied as what they point to); a single file lands
// inside `dest_path` when that is an existing folder. macOS: `ditto source
// dest`. Throws on any failure, a non-zero exit of `ditto` included.
void copy_os_agnostic(const std::string& source_path, const std::string& dest_path);

// Puts a copy of the file `source_path` in place of `dest_path` as a new
// file (see `write_file_atomically`): a symbolic link at `dest_path` is
// replaced, never followed, and a folder there (a real one) makes the copy
// fail instead of receiving it. The copy keeps the source's permission bits
// and times. Throws on any failure; `dest_path` is then untouched.
void copy_file_atomically(const std::string& source_path, const std::string& dest_path);

// The content of the regular file at `path` (a link is followed), which must
// hold at most `max_bytes`: a larger file is refused before anything is read,
// and one that grows meanwhile once `max_bytes` + 1 bytes have been read.
// Anything else at the name (a FIFO, a device, a socket, a folder) is refused
// without waiting: the open cannot block. Throws std::runtime_error when the
// file cannot be opened or read, is not a regular file, or is larger.
std::string read_file_with_bound(const std::string& path, std::int64_t max_bytes);

// The bound on the small records the program reads from files
// (configuration.json): 4 MiB, far above the few members they hold.
inline constexpr std::int64_t MAX_RECORD_FILE_BYTES = std::int64_t{4} << 20;

// Removes the tree at `directory_path`, retrying for up to 10 seconds
// (monotonic clock) while something is still there. Never follows a symbolic
// link: a link at the top is removed as a link, links inside are removed, not
// their targets. True when nothing is left at the path.
bool delete_directory(const std::string& directory_path);

// Removes the tree at `path` without a line: a link at the top goes as a
// link, nothing below a link is entered. Whatever cannot be removed (a
// running program on Windows) stays; with a `patience`, the removal is tried
// again every 100 ms until nothing is left or that time (monotonic clock) has
// passed. True when nothing is left at the path.
bool remove_tree_quietly(const std::string& path, std::chrono::milliseconds patience = {});

// "<description>: '<path>'[ -> '<path>']" for a file-system error, the plain
// text of any other.
std::string describe_error(const std::exception& error);

// Creates the folder with every missing parent. True when something exists
// at the path afterwards (an existing file counts and is left alone).
bool create_directory(const std::string& path);

}  // namespace orvel::app_ops
