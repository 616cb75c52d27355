// Process helpers: liveness, waiting for a group of processes, and closing a
// whole process tree (POSIX signals or Windows process handles).

#include "orvel/utilities/app_ops_process.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "orvel/platform/platform.h"
#include "orvel/platform/process_table.h"
#include "orvel/platform/program_runner.h"
#include "orvel/utilities/log.h"
#include "orvel/utilities/utf8.h"

namespace orvel::app_ops {
namespace {

using platform::ProcessTable;
using platform::Signal;
using Clock = std::chrono::steady_clock;

// Chooses between the handle-based Windows path and the signal-based POSIX path, both in liveness
// tests and in termination.
bool on_windows() { return platform::platform_name() == "Windows"; }

// Liveness tests, access checks and the tree filter all exclude this id, so the manager never
// signals itself or waits on itself.
std::int64_t own_pid() { return platform::current_process_id(); }

// A time-out as a clock duration: NaN and negatives count as 0, and very long
// ones are capped so that the deadline stays representable.
Clock::duration to_duration(double seconds) {
  // The negated test also catches NaN, since every comparison with NaN is false; for example -3
  // and NaN both give a zero duration.
  if (!(seconds > 0.0)) return Clock::duration::zero();
  // For example, 30.5 stays 30.5 s, while 1e9 becomes 1e7 s.
  seconds = std::min(seconds, 1.0e7);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Closes one kernel handle when the scope ends, whatever the way out.
class ScopedHandle {
 public:
  ScopedHandle(ProcessTable& table, ProcessTable::Handle handle) : table_(table), handle_(handle) {}
  // Destructors are implicitly noexcept, so a throw from close_handle here would call
  // std::terminate; it is swallowed instead.
  ~ScopedHandle() {
    try {
      table_.close_handle(handle_);
    } catch (...) {
    }
  }
  // Not copyable, so each handle is closed exactly once.
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

 private:
  ProcessTable& table_;
  ProcessTable::Handle handle_;
};

// Keeps the pid next to its handle so that error lines can name the process.
struct OpenedProcess {
  std::int64_t pid;
  ProcessTable::Handle handle;
};

// The handles opened for one termination; all are closed when it ends.
class OpenedProcesses {
 public:
  // Reserving room up front means that an add within `capacity` never reallocates, so a handle
  // that has just been opened can always be recorded and later closed.
  OpenedProcesses(ProcessTable& table, std::size_t capacity) : table_(table) { list_.reserve(capacity); }
  // Runs on every way out of terminate_windows_tree, including its early `return false` paths, so
  // no opened handle is leaked.
  ~OpenedProcesses() {
    for (const auto& opened : list_) {
      try {
        table_.close_handle(opened.handle);
      } catch (...) {
      }
    }
  }
  OpenedProcesses(const OpenedProcesses&) = delete;
  OpenedProcesses& operator=(const OpenedProcesses&) = delete;

  void add(std::int64_t pid, ProcessTable::Handle handle) { list_.push_back({pid, handle}); }
  const std::vector<OpenedProcess>& list() const { return list_; }

 private:
  ProcessTable& table_;
  std::vector<OpenedProcess> list_;
};

// ---------------------------------------------------------------------------
// Tree walk

// Depth-first pre-order below `root_pid`, each id once (a table may hold
// cycles: reused ids, rows that name themselves as parent). `parent_of`, when
// given, receives the parent through which each id was reached.
std::vector<std::int64_t> walk(std::int64_t root_pid, const ParentMap& children_by_parent,
                               std::map<std::int64_t, std::int64_t>* parent_of) {
  std::vector<std::int64_t> descendants;
  // The root is marked as seen from the start, so a row that lists it below one of its own
  // descendants does not put it in the list; for example, rows {1:[2], 2:[1]} with root 1 give
  // [2].
  std::set<std::int64_t> seen{root_pid};
  // An explicit stack rather than recursion, so that a very deep chain of processes cannot exhaust
  // the call stack.
  std::vector<std::pair<std::int64_t, std::int64_t>> pending;  // id, parent
  const auto push_children = [&](std::int64_t parent) {
    const auto found = children_by_parent.find(parent);
    if (found == children_by_parent.end()) return;
    // Children are pushed in their listed order and popped from the back, so the last-listed
    // sibling is visited first; for root 10 with children [11, 12], 12 and everything below it
    // come before 11.
    for (const auto child : found->second) pending.emplace_back(child, parent);
  };
  push_children(root_pid);
  while (!pending.empty()) {
    const auto [pid, parent] = pending.back();
    pending.pop_back();
    // The first time an id is reached decides its place and its recorded parent; later paths to it
    // are ignored.
    if (!seen.insert(pid).second) continue;
    descendants.push_back(pid);
    // Each recorded parent was itself reached earlier, so every chain in parent_of leads back to
    // the root; the climbs in descendants_to_close depend on this.
    if (parent_of) (*parent_of)[pid] = parent;
    push_children(pid);
  }
  return descendants;
}

// The descendants of the root that may be signalled: ids that fit the pid
// type, without the calling process, the processes below it and its
// ancestors below the root. The manager may itself have been started from
// inside the tree it closes.
std::vector<std::int64_t> descendants_to_close(std::int64_t root_pid, const ParentMap& children_by_parent,
                                               bool windows) {
  std::map<std::int64_t, std::int64_t> parent_of;
  const auto descendants = walk(root_pid, children_by_parent, &parent_of);
  const std::int64_t self = own_pid();
  // parent_of holds only ids reached below the root, so this is true only when the caller runs
  // somewhere inside the tree.
  const bool self_inside = parent_of.count(self) > 0;
  std::set<std::int64_t> ancestors;
  if (self_inside) {
    // Climbs from the caller's parent up to the root. For example, with the chain root 100 → 200 →
    // 300 and self 300, the ancestors are {200}.
    for (auto at = parent_of.at(self); at != root_pid; at = parent_of.at(at)) ancestors.insert(at);
  }
  // True when `pid` is the caller or lies below it; for example, with self 300 and its child 400,
  // this returns true for 400 and false for 200.
  const auto below_self = [&](std::int64_t pid) {
    for (auto at = pid; at != root_pid;) {
      if (at == self) return true;
      at = parent_of.at(at);
    }
    return false;
  };
  std::vector<std::int64_t> result;
  for (const auto pid : descendants) {
    if (!usable_pid(pid, windows) || ancestors.count(pid) || (self_inside && below_self(pid))) continue;
    result.push_back(pid);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Process tables

std::int64_t parse_process_id(std::string_view field) {
  std::string_view digits = field;
  // std::from_chars does not accept a leading '+', so one is removed first; a '-' still parses,
  // and the negative id is dropped later by usable_pid.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Empty text, non-digits, trailing characters ("12x") and values outside int64 all throw; "+12"
  // gives 12.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw std::runtime_error("invalid process id '" + std::string(field) + "' in the output of ps");
  }
  return value;
}

std::optional<ParentMap> read_posix_table(std::int64_t root_pid) {
  try {
    // The empty headers after "pid=" and "ppid=" stop ps from printing its header line, so every
    // line is expected to read "pid ppid".
    const auto result = platform::program_runner().run("ps", {"-A", "-o", "pid=", "-o", "ppid="});
    if (!result.started) throw std::runtime_error("cannot run ps: " + result.error);
    if (result.timed_out || result.crashed) throw std::runtime_error("ps did not finish: " + result.error);
    if (result.exit_code != 0) throw std::runtime_error("ps exited with status " + std::to_string(result.exit_code));
    const std::string& output = result.standard_output;
    if (!utf8::is_valid(output)) throw std::runtime_error("the output of ps is not valid text");

    ParentMap children_by_parent;
    std::string_view rest = output;
    while (!rest.empty()) {
      const auto line_end = rest.find('\n');
      std::string_view line = rest.substr(0, line_end);
      rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);

      std::vector<std::string_view> fields;
      // Fields are runs of characters outside these blanks, so column padding and a trailing '\r'
      // are dropped.
      constexpr std::string_view blanks = " \t\r\v\f";
      for (auto start = line.find_first_not_of(blanks); start != std::string_view::npos;
           start = line.find_first_not_of(blanks, start)) {
        // find_first_of returns npos for the last field, which min turns into the end of the line.
        const auto stop = std::min(line.find_first_of(blanks, start), line.size());
        fields.push_back(line.substr(start, stop - start));
        start = stop;
      }
      // Lines without exactly two fields, such as a blank last line, are skipped; a bad number in
      // a two-field line instead throws and fails the whole read.
      if (fields.size() != 2) continue;
      const auto pid = parse_process_id(fields[0]);
      const auto parent = parse_process_id(fields[1]);
      children_by_parent[parent].push_back(pid);
    }
    return children_by_parent;
  } catch (const std::exception& error) {
    // Every failure, including a parse error, ends in one diagnostic line and std::nullopt rather
    // than a partial table.
    log::error("Unable to inspect process tree for PID " + std::to_string(root_pid), error.what());
  } catch (...) {
    log::error("Unable to inspect process tree for PID " + std::to_string(root_pid), "unknown error");
  }
  return std::nullopt;
}

// Throws when the process functions cannot be reached at all.
std::optional<ParentMap> read_windows_table(std::int64_t root_pid) {
  constexpr std::uint32_t snapshot_processes = 2;  // TH32CS_SNAPPROCESS
  auto& table = platform::process_table();
  const auto snapshot = table.create_toolhelp32_snapshot(snapshot_processes, 0);
  // Either the invalid or the null handle value counts as a failed snapshot.
  if (snapshot == ProcessTable::invalid_handle_value || snapshot == ProcessTable::null_handle) {
    log::error("Unable to inspect process tree for PID " + std::to_string(root_pid) + ".");
    return std::nullopt;
  }
  // Closes the snapshot on every way out, including an exception thrown while the entries are
  // read.
  ScopedHandle guard(table, snapshot);
  ParentMap children_by_parent;
  platform::ProcessEntry32 entry{};
  // The Toolhelp process functions require dwSize to be set before the first call.
  entry.dwSize = sizeof entry;
  for (bool has_entry = table.process32_first(snapshot, entry); has_entry;
       has_entry = table.process32_next(snapshot, entry)) {
    children_by_parent[entry.th32ParentProcessID].push_back(entry.th32ProcessID);
  }
  return children_by_parent;
}

// ---------------------------------------------------------------------------
// Liveness

bool posix_is_running(std::int64_t pid) {
  auto& sender = platform::process_signals();
  const auto error = sender.send(pid, Signal::probe);
  // A refusal that is not "operation not permitted" means no such process; "not permitted" still
  // proves the process exists, although it belongs to someone else.
  if (error && error != std::errc::operation_not_permitted) return false;
  // An exited child that its parent has not reaped yet still answers the probe.
  if (platform::platform_name() == "Linux") {
    const auto state = sender.state(pid);
    // On Linux the state letters Z and X mark a zombie or dead process, which is reported as not
    // running.
    if (state && (*state == 'Z' || *state == 'X')) return false;
  }
  return true;
}

enum class WindowsLiveness { running, gone, refused };

WindowsLiveness windows_liveness(std::int64_t pid) {
  // These are the Windows values SYNCHRONIZE, WAIT_TIMEOUT and ERROR_ACCESS_DENIED.
  constexpr std::uint32_t synchronize = 0x100000;
  constexpr std::uint32_t wait_timeout = 258;
  constexpr std::uint32_t error_access_denied = 5;
  auto& table = platform::process_table();
  // Callers check usable_pid first, so the id fits a DWORD and the cast keeps its value;
  // SYNCHRONIZE is the only right that the zero-time wait needs.
  const auto handle = table.open_process(synchronize, false, static_cast<std::uint32_t>(pid));
  if (handle == ProcessTable::null_handle) {
    // Only access denied means "exists but refuses"; any other open failure is treated as the
    // process being gone.
    return table.last_error() == error_access_denied ? WindowsLiveness::refused : WindowsLiveness::gone;
  }
  ScopedHandle guard(table, handle);
  // A zero-time wait that times out means the process has not been signalled yet; any other
  // result, failures included, counts as gone.
  return table.wait_for_single_object(handle, 0) == wait_timeout ? WindowsLiveness::running : WindowsLiveness::gone;
}

// The liveness test counts a process that refuses it access as not running.
// Termination must not take such a process for gone: it still runs, and we
// cannot close it.
bool windows_refuses_access(std::int64_t pid) {
  // on_windows() comes first, so on other systems this never opens anything and is always false.
  return on_windows() && usable_pid(pid, true) && pid != own_pid() &&
         windows_liveness(pid) == WindowsLiveness::refused;
}

// ---------------------------------------------------------------------------
// Termination

// Sends SIGCONT to a stopped root exactly once: explicitly, or when the scope
// is left any other way.
class ResumeOnExit {
 public:
  ResumeOnExit(platform::ProcessSignals& sender, std::int64_t pid) : signals_(sender), pid_(pid) {}
  // Resumes the root only when resume() was never called, for example when an exception leaves
  // terminate_posix_tree between the stop and the explicit resume.
  ~ResumeOnExit() {
    if (pending_) {
      try {
        signals_.send(pid_, Signal::resume);
      } catch (...) {
      }
    }
  }
  ResumeOnExit(const ResumeOnExit&) = delete;
  ResumeOnExit& operator=(const ResumeOnExit&) = delete;

  // False (after a line) when the root exists but could not be resumed.
  bool resume() {
    // Cleared before the send, so the destructor never sends a second resume, even when this one
    // fails.
    pending_ = false;
    const auto error = signals_.send(pid_, Signal::resume);
    // A root that no longer exists needs no resume, so that case counts as success.
    if (!error || error == std::errc::no_such_process) return true;
    log::error("Unable to resume PID " + std::to_string(pid_), error.message());
    return false;
  }

 private:
  platform::ProcessSignals& signals_;
  std::int64_t pid_;
  bool pending_ = true;
};

bool terminate_posix_tree(std::int64_t root_pid, double timeout_seconds) {
  auto& sender = platform::process_signals();
  const std::string root_text = std::to_string(root_pid);

  // The stopped root runs no code (and starts nothing) while its tree is read.
  if (const auto error = sender.send(root_pid, Signal::stop)) {
    // A root that has already exited leaves nothing to close.
    if (error == std::errc::no_such_process) return true;
    log::error("Unable to stop PID " + root_text + " before termination", error.message());
    return false;
  }
  ResumeOnExit root(sender, root_pid);

  const auto table = read_posix_table(root_pid);
  if (!table) {
    root.resume();
    return false;
  }
  // `false` applies the POSIX pid_t bounds in usable_pid.
  const auto descendants = descendants_to_close(root_pid, *table, false);
  // The wait list includes the root, but the kill order below decides who is signalled first.
  std::vector<std::int64_t> process_tree = descendants;
  process_tree.push_back(root_pid);
  // Pre-order lists parents before their children, so the reversed list puts children first; for
  // the chain root 10 → 11 → 12, [11, 12] becomes [12, 11], followed by 10.
  std::vector<std::int64_t> termination_order(descendants.rbegin(), descendants.rend());
  termination_order.push_back(root_pid);

  // Each failure other than "no such process" is only a warning; every remaining pid is still
  // signalled.
  for (const auto pid : termination_order) {
    const auto error = sender.send(pid, Signal::terminate);
    if (error && error != std::errc::no_such_process) {
      log::warning("Unable to terminate PID " + std::to_string(pid), error.message());
    }
  }
  // The root stayed stopped while its tree was read and signalled, so it could not start new
  // children in between; if it cannot be resumed, it is not waited for.
  if (!root.resume()) return false;

  // A short grace period: with a 5 s timeout, the processes get 2 s to exit before the kill round,
  // and then up to 5 s more.
  if (wait_for_processes_to_exit(process_tree, std::min(2.0, timeout_seconds))) return true;

  for (const auto pid : termination_order) {
    // Only processes that still run are killed, so exited ids are not signalled again.
    if (!is_process_running(pid)) continue;
    const auto error = sender.send(pid, Signal::kill);
    if (error && error != std::errc::no_such_process) {
      log::error("Unable to kill PID " + std::to_string(pid), error.message());
    }
  }
  return wait_for_processes_to_exit(process_tree, timeout_seconds);
}

bool terminate_windows_tree(std::int64_t root_pid, double timeout_seconds) {
  constexpr std::uint32_t terminate_access = 0x0001;  // PROCESS_TERMINATE
  constexpr std::uint32_t synchronize = 0x100000;
  constexpr std::uint32_t wait_object_0 = 0;
  // The exit code that each terminated process receives.
  constexpr std::uint32_t exit_code = 1;

  // read_windows_table may throw; terminate_process_tree catches and logs that.
  const auto table_map = read_windows_table(root_pid);
  if (!table_map) return false;
  const auto descendants = descendants_to_close(root_pid, *table_map, true);
  std::vector<std::int64_t> termination_order(descendants.rbegin(), descendants.rend());
  termination_order.push_back(root_pid);

  // Every handle is open before any process is terminated.
  auto& table = platform::process_table();
  // The capacity matches the order's length, so no add reallocates after a handle has been opened.
  OpenedProcesses process_handles(table, termination_order.size());
  for (const auto pid : termination_order) {
    const auto handle = table.open_process(terminate_access | synchronize, false, static_cast<std::uint32_t>(pid));
    if (handle == ProcessTable::null_handle) {
      // The open failed: a process that still runs, or that refuses access, makes the whole call
      // fail before any process has been terminated; otherwise it has exited and is skipped.
      if (is_process_running(pid) || windows_refuses_access(pid)) {
        log::error("Unable to open PID " + std::to_string(pid) + " for termination.");
        return false;
      }
      continue;  // it has exited meanwhile
    }
    process_handles.add(pid, handle);
  }

  // The root first, so it cannot start anything new; then the rest in order.
  std::vector<OpenedProcess> termination_handles = process_handles.list();
  // The key is false only for the root, so the root moves to the front while the others keep their
  // children-before-parents order; for example, [12, 11, 10] becomes [10, 12, 11].
  std::stable_sort(termination_handles.begin(), termination_handles.end(),
                   [root_pid](const OpenedProcess& a, const OpenedProcess& b) {
                     return (a.pid != root_pid) < (b.pid != root_pid);
                   });
  for (const auto& [pid, handle] : termination_handles) {
    // When termination fails, a zero-time wait checks whether the process has already exited; only
    // a process that is still alive fails the call.
    if (table.terminate_process(handle, exit_code)) continue;
    const auto wait_result = table.wait_for_single_object(handle, 0);
    if (wait_result != wait_object_0) {
      log::error("Unable to terminate PID " + std::to_string(pid) + ".");
      return false;
    }
  }

  // One deadline is shared by all waits, so the whole check takes at most `timeout_seconds`, not
  // that much per process.
  const auto deadline = Clock::now() + to_duration(timeout_seconds);
  for (const auto& [pid, handle] : process_handles.list()) {
    // Once the deadline has passed, `left` is negative and clamps to 0, so each remaining handle
    // is only polled.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never INFINITE (0xFFFFFFFF): the wait always ends.
    const auto remaining_ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 0, 0xFFFFFFFE));
    // Any result other than "signalled", a time-out or a failure, ends the call with false.
    if (table.wait_for_single_object(handle, remaining_ms) != wait_object_0) {
      log::error("PID " + std::to_string(pid) + " did not exit after termination.");
      return false;
    }
  }
  return true;
}

}  // namespace

bool usable_pid(std::int64_t pid, bool windows) {
  // For example, -1, 0 and 4 are refused on Windows, and 1 and 2147483648 (beyond the signed
  // 32-bit pid_t) are refused elsewhere.
  const std::int64_t largest = windows ? std::numeric_limits<std::uint32_t>::max()
                                       : std::numeric_limits<std::int32_t>::max();
  const std::int64_t system_process = windows ? 4 : 1;
  return pid > 0 && pid <= largest && pid != system_process;
}

// The raw walk, without the pid bounds and without excluding the caller, which
// descendants_to_close adds.
std::vector<std::int64_t> _descendants_from_parent_map(std::int64_t root_pid, const ParentMap& children_by_parent) {
  return walk(root_pid, children_by_parent, nullptr);
}

std::optional<std::vector<std::int64_t>> _get_posix_process_tree(std::int64_t root_pid) {
  const auto table = read_posix_table(root_pid);
  if (!table) return std::nullopt;
  return _descendants_from_parent_map(root_pid, *table);
}

std::optional<std::vector<std::int64_t>> _get_windows_process_tree(std::int64_t root_pid) {
  const auto table = read_windows_table(root_pid);
  if (!table) return std::nullopt;
  return _descendants_from_parent_map(root_pid, *table);
}

// Any exception counts as not running.
bool is_process_running(std::int64_t pid) {
  try {
    const bool windows = on_windows();
    // The excluded ids are reported as not running without being probed.
    if (!usable_pid(pid, windows) || pid == own_pid()) return false;
    return windows ? windows_liveness(pid) == WindowsLiveness::running : posix_is_running(pid);
  } catch (...) {
    return false;
  }
}

bool is_process_refusing_access(std::int64_t pid) {
  try {
    // Exceptions from the open are swallowed and reported as false.
    return windows_refuses_access(pid);
  } catch (...) {
    return false;
  }
}

bool wait_for_processes_to_exit(const std::vector<std::int64_t>& pids, double timeout_seconds) {
  constexpr auto poll_interval = std::chrono::milliseconds(50);
  try {
    std::set<std::int64_t> remaining_pids;
    for (const auto pid : pids) {
      // Ids of 0 or below are dropped, and duplicates collapse in the set.
      if (pid > 0) remaining_pids.insert(pid);
    }
    const auto deadline = Clock::now() + to_duration(timeout_seconds);
    // With a zero time-out the deadline has already passed, so the loop does not run; the final
    // check below still tests each id once.
    while (!remaining_pids.empty() && Clock::now() < deadline) {
      std::erase_if(remaining_pids, [](std::int64_t pid) { return !is_process_running(pid); });
      // The loop does not sleep once every process has exited.
      if (!remaining_pids.empty()) std::this_thread::sleep_for(poll_interval);
    }
    // A last check after the deadline, so that a process that exited during the final sleep still
    // counts as gone.
    return std::none_of(remaining_pids.begin(), remaining_pids.end(), is_process_running);
  } catch (...) {
    return false;
  }
}

bool terminate_process_tree(std::int64_t root_pid, double timeout_seconds) {
  try {
    // A root that is not running needs nothing, unless Windows refuses access to it, in which case
    // it still runs and cannot be closed.
    if (!is_process_running(root_pid)) {
      if (!windows_refuses_access(root_pid)) return true;
      log::error("Unable to open PID " + std::to_string(root_pid) + " for termination.");
      return false;
    }
    // Exceptions from either path reach the handlers below, which log one line and return false.
    return on_windows() ? terminate_windows_tree(root_pid, timeout_seconds)
                        : terminate_posix_tree(root_pid, timeout_seconds);
  } catch (const std::exception& error) {
    log::error("Unable to terminate the process tree of PID " + std::to_string(root_pid), error.what());
  } catch (...) {
    log::error("Unable to terminate the process tree of PID " + std::to_string(root_pid), "unknown error");
  }
  return false;
}

}  // namespace orvel::app_ops
