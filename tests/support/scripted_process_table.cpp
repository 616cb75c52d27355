/*
 * Simulates the Windows process snapshot and handle calls over a fixed list of rows. It also
 * records signals, forwarding them to the real system unless a script answers. Snapshots and
 * opened processes draw increasing handle numbers from one shared map, enumeration uses a single
 * cursor, and most calls append a text line to calls_ so tests can check the order of calls and
 * any handles left open.
 */
#include "support/scripted_process_table.h"

namespace orvel::test {

using orvel::platform::ProcessEntry32;
using orvel::platform::Signal;

std::vector<std::string> ScriptedProcessTable::calls_starting(const std::string& prefix) const {
  std::vector<std::string> result;
  for (const auto& call : calls_) {
    // rfind at position 0 matches only at the start, so "open " selects "open 42 1" but not
    // "reopen".
    if (call.rfind(prefix, 0) == 0) result.push_back(call);
  }
  return result;
}

ScriptedProcess* ScriptedProcessTable::find(std::uint32_t pid) {
  for (auto& row : rows_) {
    if (row.pid == pid) return &row;
  }
  return nullptr;
}

ScriptedProcessTable::Handle ScriptedProcessTable::create_toolhelp32_snapshot(std::uint32_t flags,
                                                                             std::uint32_t process_id) {
  calls_.push_back("snapshot " + std::to_string(flags) + " " + std::to_string(process_id));
  if (snapshot_fails) return invalid_handle_value;
  const Handle handle = next_handle_++;
  // The value snapshot_marker lets close_handle tell a snapshot handle from a process handle.
  handles_[handle] = snapshot_marker;
  cursor_ = 0;
  return handle;
}

bool ScriptedProcessTable::fill(ProcessEntry32& entry) {
  // Enumeration needs an entry whose dwSize is set, as with the real API. Past the last row, fill
  // returns false, which ends the walk.
  if (entry.dwSize != sizeof(ProcessEntry32) || cursor_ >= rows_.size()) return false;
  entry.th32ProcessID = rows_[cursor_].pid;
  entry.th32ParentProcessID = rows_[cursor_].parent;
  ++cursor_;
  return true;
}

bool ScriptedProcessTable::process32_first(Handle snapshot, ProcessEntry32& entry) {
  calls_.push_back("first");
  // The cursor is reset, so a new walk over the same snapshot restarts at row 0.
  if (!handles_.count(snapshot) || first_fetch_fails) return false;
  cursor_ = 0;
  return fill(entry);
}

bool ScriptedProcessTable::process32_next(Handle snapshot, ProcessEntry32& entry) {
  calls_.push_back("next");
  return handles_.count(snapshot) && fill(entry);
}

ScriptedProcessTable::Handle ScriptedProcessTable::open_process(std::uint32_t desired_access, bool,
                                                               std::uint32_t process_id) {
  calls_.push_back("open " + std::to_string(process_id) + " " + std::to_string(desired_access));
  const auto* row = find(process_id);
  // A row marked not running behaves like a process that exited between the snapshot and the open.
  if (!row || !row->running) {
    last_error_ = 87;  // ERROR_INVALID_PARAMETER: no such process
    return null_handle;
  }
  // Access is refused if any requested bit is in refused_access. For example, asking for 0x100001
  // when 0x100000 is refused fails with 5.
  if ((desired_access & row->refused_access) != 0) {
    last_error_ = 5;  // ERROR_ACCESS_DENIED
    return null_handle;
  }
  last_error_ = 0;
  const Handle handle = next_handle_++;
  handles_[handle] = process_id;
  return handle;
}

std::uint32_t ScriptedProcessTable::wait_for_single_object(Handle handle, std::uint32_t milliseconds) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return 0xFFFFFFFF;  // WAIT_FAILED
  calls_.push_back("wait " + std::to_string(found->second) + " " + std::to_string(milliseconds));
  const auto* row = find(found->second);
  // A running process never finishes waiting, whatever the timeout. Only a row whose running flag
  // is false reports signalled.
  return row && row->running ? 258 : 0;  // WAIT_TIMEOUT : WAIT_OBJECT_0
}

bool ScriptedProcessTable::terminate_process(Handle handle, std::uint32_t exit_code) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return false;
  calls_.push_back("terminate " + std::to_string(found->second) + " " + std::to_string(exit_code));
  auto* row = find(found->second);
  if (!row) return false;
  switch (row->on_terminate) {
    case ScriptedProcess::OnTerminate::exits: row->running = false; return true;
    case ScriptedProcess::OnTerminate::fails: return false;
    case ScriptedProcess::OnTerminate::fails_exited: row->running = false; return false;
    case ScriptedProcess::OnTerminate::keeps_running: return true;
  }
  return false;
}

bool ScriptedProcessTable::close_handle(Handle handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) {
    calls_.push_back("close unknown");
    return false;
  }
  // Closing removes the handle, so open_handles() counts only handles not yet closed. A second
  // close of the same handle logs "close unknown".
  calls_.push_back(found->second == snapshot_marker ? "close snapshot" : "close " + std::to_string(found->second));
  handles_.erase(found);
  return true;
}

std::error_code ScriptedProcessSignals::send(std::int64_t pid, Signal signal) {
  sent_.emplace_back(pid, signal);
  if (script_) {
    // When the script returns std::nullopt, the signal goes on to the real system.
    if (auto answer = script_(pid, signal)) return *answer;
  }
  return orvel::platform::ProcessSignals::system().send(pid, signal);
}

std::optional<char> ScriptedProcessSignals::state(std::int64_t pid) {
  return orvel::platform::ProcessSignals::system().state(pid);
}

std::vector<std::pair<std::int64_t, Signal>> ScriptedProcessSignals::sent() const { return sent_; }

std::vector<std::pair<std::int64_t, Signal>> ScriptedProcessSignals::delivered() const {
  std::vector<std::pair<std::int64_t, Signal>> result;
  for (const auto& entry : sent_) {
    // Dropping the probes leaves only the signals meant to act on the process.
    if (entry.second != Signal::probe) result.push_back(entry);
  }
  return result;
}

}  // namespace orvel::test
