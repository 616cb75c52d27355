#pragma once
// Scripted stand-ins for the process services.
//
// ScriptedProcessTable plays the Windows kernel's process snapshot and
// process handles over a list of rows; it records every call and counts the
// handles still open. ScriptedProcessSignals records every signal and answers
// from a script, forwarding to the real system where the script is silent.
// Install them with ScopedService<ProcessTable> / ScopedService<ProcessSignals>.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "orvel/platform/process_table.h"

namespace orvel::test {

struct ScriptedProcess {
  enum class OnTerminate {
    exits,           // TerminateProcess succeeds and the process is gone
    fails,           // TerminateProcess fails, the process keeps running
    fails_exited,    // TerminateProcess fails because the process had already exited
    keeps_running,   // TerminateProcess succeeds but the process never exits
  };

  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  bool running = true;        // false: listed in the table, but gone by the time it is opened
  // OpenProcess fails although the process runs when the access asked for
  // holds any of these bits (0x1 PROCESS_TERMINATE, 0x100000 SYNCHRONIZE).
  std::uint32_t refused_access = 0;
  OnTerminate on_terminate = OnTerminate::exits;
};

class ScriptedProcessTable : public orvel::platform::ProcessTable {
 public:
  explicit ScriptedProcessTable(std::vector<ScriptedProcess> rows = {}) : rows_(std::move(rows)) {}

  bool snapshot_fails = false;
  bool first_fetch_fails = false;

  // Calls in order: "snapshot", "first", "next", "open <pid> <access>",
  // "terminate <pid> <exit code>", "wait <pid> <ms>", "close <pid>" ("close
  // snapshot" for the snapshot handle).
  const std::vector<std::string>& calls() const { return calls_; }
  // The calls whose text starts with `prefix` ("open ", "terminate ", "wait ").
  std::vector<std::string> calls_starting(const std::string& prefix) const;
  std::size_t open_handles() const { return handles_.size(); }

  Handle create_toolhelp32_snapshot(std::uint32_t flags, std::uint32_t process_id) override;
  bool process32_first(Handle snapshot, orvel::platform::ProcessEntry32& entry) override;
  bool process32_next(Handle snapshot, orvel::platform::ProcessEntry32& entry) override;
  Handle open_process(std::uint32_t desired_access, bool inherit_handle, std::uint32_t process_id) override;
  std::uint32_t wait_for_single_object(Handle handle, std::uint32_t milliseconds) override;
  bool terminate_process(Handle handle, std::uint32_t exit_code) override;
  bool close_handle(Handle handle) override;
  // After open_process: 5 (ERROR_ACCESS_DENIED) for a running process that
  // refused the access, 87 (ERROR_INVALID_PARAMETER) for one that is gone.
  std::uint32_t last_error() override { return last_error_; }

 private:
  static constexpr std::uint32_t snapshot_marker = 0xFFFFFFFF;
  ScriptedProcess* find(std::uint32_t pid);
  bool fill(orvel::platform::ProcessEntry32& entry);

  std::vector<ScriptedProcess> rows_;
  std::vector<std::string> calls_;
  std::map<Handle, std::uint32_t> handles_;  // handle -> pid (snapshot_marker for the snapshot)
  Handle next_handle_ = 0x100;
  std::size_t cursor_ = 0;
  std::uint32_t last_error_ = 0;
};

class ScriptedProcessSignals : public orvel::platform::ProcessSignals {
 public:
  using Script = std::function<std::optional<std::error_code>(std::int64_t pid, orvel::platform::Signal signal)>;

  // The script's answer wins; std::nullopt forwards the signal to the system.
  explicit ScriptedProcessSignals(Script script = {}) : script_(std::move(script)) {}

  std::error_code send(std::int64_t pid, orvel::platform::Signal signal) override;
  std::optional<char> state(std::int64_t pid) override;

  // Every signal asked for, probes included, in order.
  std::vector<std::pair<std::int64_t, orvel::platform::Signal>> sent() const;
  // The same without the probes.
  std::vector<std::pair<std::int64_t, orvel::platform::Signal>> delivered() const;

 private:
  Script script_;
  std::vector<std::pair<std::int64_t, orvel::platform::Signal>> sent_;
};

}  // namespace orvel::test
