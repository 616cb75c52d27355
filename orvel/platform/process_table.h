#pragma once
// Process services used by the process helpers.
//
// ProcessTable: the Windows kernel's process snapshot and process handles
// (snapshot, open, wait, terminate, close), one call per kernel function with
// the kernel's own argument and result values. The Windows build provides the
// real backend; elsewhere the system backend throws a std::runtime_error that
// says the functions are not available.
//
// ProcessSignals: POSIX signals and the process state, for every other
// system. Both are reached through the service provider, so tests install
// scripted stand-ins with ScopedService.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "orvel/platform/platform.h"

namespace orvel::platform {

constexpr std::size_t process_entry_max_path = 260;

// Our own declaration of the kernel's PROCESSENTRY32W record, field for field
// (568 bytes in a 64-bit process, 556 in a 32-bit one).
struct ProcessEntry32 {
  std::uint32_t dwSize;
  std::uint32_t cntUsage;
  std::uint32_t th32ProcessID;
  std::uintptr_t th32DefaultHeapID;
  std::uint32_t th32ModuleID;
  std::uint32_t cntThreads;
  std::uint32_t th32ParentProcessID;
  std::int32_t pcPriClassBase;
  std::uint32_t dwFlags;
  char16_t szExeFile[process_entry_max_path];
};

class ProcessTable {
 public:
  // A kernel HANDLE as a number; 0 is the null handle.
  using Handle = std::uintptr_t;
  static constexpr Handle null_handle = 0;
  static constexpr Handle invalid_handle_value = ~Handle{0};

  virtual ~ProcessTable() = default;

  virtual Handle create_toolhelp32_snapshot(std::uint32_t flags, std::uint32_t process_id) = 0;
  // Non-zero results of the kernel functions as true.
  virtual bool process32_first(Handle snapshot, ProcessEntry32& entry) = 0;
  virtual bool process32_next(Handle snapshot, ProcessEntry32& entry) = 0;
  virtual Handle open_process(std::uint32_t desired_access, bool inherit_handle, std::uint32_t process_id) = 0;
  virtual std::uint32_t wait_for_single_object(Handle handle, std::uint32_t milliseconds) = 0;
  virtual bool terminate_process(Handle handle, std::uint32_t exit_code) = 0;
  virtual bool close_handle(Handle handle) = 0;
  // The calling thread's last error code (GetLastError), read right after a
  // call that failed: 5 (ERROR_ACCESS_DENIED) after a failed open_process
  // means the process exists but refuses the access asked for.
  virtual std::uint32_t last_error() = 0;

  static ProcessTable& system();
};

inline ProcessTable& process_table() { return Service<ProcessTable>::get(); }

enum class Signal { probe, stop, resume, terminate, kill };

class ProcessSignals {
 public:
  virtual ~ProcessSignals() = default;

  // Sends `signal` (`probe` is signal 0: nothing is delivered) to one process.
  // An empty error code on success; otherwise the system's error, e.g.
  // std::errc::no_such_process or std::errc::operation_not_permitted. Callers
  // pass only ids that fit the platform's pid type and are above 0.
  virtual std::error_code send(std::int64_t pid, Signal signal) = 0;

  // The one-letter state the system reports for the process (Linux: the
  // third field of /proc/<pid>/stat, 'Z' for an exited, unreaped one);
  // std::nullopt when it cannot be read.
  virtual std::optional<char> state(std::int64_t pid) = 0;

  static ProcessSignals& system();
};

inline ProcessSignals& process_signals() { return Service<ProcessSignals>::get(); }

}  // namespace orvel::platform
