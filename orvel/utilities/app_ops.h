#pragma once
// File, folder, process and Qt helpers.
//
// Everything below lives in `namespace orvel::app_ops` and keeps no state
// between calls. Failure style:
//   - `save_json_atomically` and `copy_os_agnostic` throw (std::exception
//     subclasses: std::filesystem::filesystem_error, std::system_error,
//     std::runtime_error, JsonValueError) and print nothing;
//   - every other function reports by its result, with at most one
//     diagnostic line, and never throws.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvel/utilities/app_ops_qt.h"

namespace orvel::app_ops {

// ---------------------------------------------------------------------------
// Files and folders

// Path texts of a platform ("Windows": backslash and slash both separate and
// a drive letter may lead; elsewhere only the slash separates).

// The file-system path of a UTF-8 path text (never through a code page).
std::filesystem::path path_from_utf8(const std::string& text);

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

// Removes the tree at `directory_path`, retrying for up to 10 seconds
// (monotonic clock) while something is still there. Never follows a symbolic
// link: a link at the top is removed as a link, links inside are removed, not
// their targets. True when nothing is left at the path.
bool delete_directory(const std::string& directory_path);

// Creates the folder with every missing parent. True when something exists
// at the path afterwards (an existing file counts and is left alone).
bool create_directory(const std::string& path);

// Thrown for a value that has no JSON text: NaN, infinities, invalid UTF-8,
// binary values.
class JsonValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one-line ASCII JSON text written by `save_json_atomically`: members in
// insertion order, ", " and ": " separators, no indentation, no line end,
// every character outside space..tilde escaped as a lower-case \uXXXX (a
// surrogate pair beyond U+FFFF). Throws JsonValueError.
std::string json_text(const nlohmann::ordered_json& data);

// Writes `json_text(data)` to `json_path` so that the file is either wholly
// replaced or left untouched: a hidden, owner-only temporary file
// ".<name>.<random>.tmp" in the target's folder (created with its parents),
// flushed to disk, then renamed over the target. On failure the temporary
// file is removed and the error is thrown; the target is untouched. After a
// save, temporary files of the same target older than a minute (left by a
// killed save) are removed; nothing else is touched.
void save_json_atomically(const std::string& json_path, const nlohmann::ordered_json& data);

// ---------------------------------------------------------------------------
// Processes
//
// Process ids are signed 64-bit values. An id of 0 or below, one that does not
// fit the platform's pid type, or the calling process's own id never names a
// running process and never receives a signal.

// True when the process runs (an exited but unreaped process does not, on
// Linux). Never probes the ids above.
bool is_process_running(std::int64_t pid);

// True on Windows when the process exists but refuses to be opened for the
// liveness test (access denied), which `is_process_running` reports as not
// running. Always false elsewhere and for the ids above. Never throws.
bool is_process_refusing_access(std::int64_t pid);

// Polls every 0.05 s until none of `pids` runs or `timeout_seconds` passed
// (monotonic clock). True when none of them runs any more.
bool wait_for_processes_to_exit(const std::vector<std::int64_t>& pids, double timeout_seconds);

// Stops the process `root_pid` and every process below it, children before
// parents, then verifies that they exited. The calling process, its own
// descendants and its ancestors below the root are left alone. True when the
// root and every captured process are gone, also when the root was not
// running at the start. On Windows a process that refuses to be opened (the
// root included) still runs: it makes the result false, although
// `is_process_running` reports it as not running. Prints diagnostic lines;
// never throws.
bool terminate_process_tree(std::int64_t root_pid, double timeout_seconds = 5.0);

// Internal steps of the tree walk, exposed for tests.
using ParentMap = std::map<std::int64_t, std::vector<std::int64_t>>;

// Depth-first pre-order list of everything below `root_pid`: parents before
// children, the last-listed sibling first, each id once, the root never.
std::vector<std::int64_t> _descendants_from_parent_map(std::int64_t root_pid, const ParentMap& children_by_parent);

// The descendants of `root_pid` read from `ps` (non-Windows) or from the
// Windows process snapshot; std::nullopt (after one diagnostic line) when the
// table could not be read. The Windows reader throws when the process
// functions cannot be reached at all.
std::optional<std::vector<std::int64_t>> _get_posix_process_tree(std::int64_t root_pid);
std::optional<std::vector<std::int64_t>> _get_windows_process_tree(std::int64_t root_pid);

}  // namespace orvel::app_ops
