#pragma once
// Process helpers: liveness, waiting, and closing a whole process tree. No
// Qt: this unit also builds for Windows on its own.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvel::app_ops {

// Process ids are signed 64-bit values. An id of 0 or below, one that does not
// fit the platform's pid type, the id of the system's own first process, or
// the calling process's own id never names a running process and never
// receives a signal.

// True when `pid` may name another program's process: it is above 0 and
// within the platform's pid type (DWORD on Windows, a signed 32-bit pid_t
// elsewhere), so that no value can turn into a group or "all" target, and it
// is not the system's own first process (1, init or launchd, on POSIX
// systems; 4, System, on Windows, where 0 is the idle process).
bool usable_pid(std::int64_t pid, bool windows);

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
