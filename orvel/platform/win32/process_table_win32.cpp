// Win32 backend of the process table (Windows builds only; plain Win32, no
// Qt). Each operation is one kernel call; handles are owned by the caller.

#include "orvel/platform/win32/win32_api.h"
#include <tlhelp32.h>

#include <cstddef>
#include <cstring>

#include "orvel/platform/process_table.h"

namespace orvel::platform {
namespace {

static_assert(sizeof(ProcessEntry32) == sizeof(PROCESSENTRY32W), "record layout differs from PROCESSENTRY32W");
static_assert(offsetof(ProcessEntry32, th32ProcessID) == offsetof(PROCESSENTRY32W, th32ProcessID));
static_assert(offsetof(ProcessEntry32, th32DefaultHeapID) == offsetof(PROCESSENTRY32W, th32DefaultHeapID));
static_assert(offsetof(ProcessEntry32, th32ParentProcessID) == offsetof(PROCESSENTRY32W, th32ParentProcessID));
static_assert(offsetof(ProcessEntry32, szExeFile) == offsetof(PROCESSENTRY32W, szExeFile));

HANDLE to_native(ProcessTable::Handle handle) { return reinterpret_cast<HANDLE>(handle); }
ProcessTable::Handle from_native(HANDLE handle) { return reinterpret_cast<ProcessTable::Handle>(handle); }

// The kernel fills its own record; ours is copied in and out so that no
// pointer of one type ever aliases the other.
bool fetch(BOOL(WINAPI* call)(HANDLE, LPPROCESSENTRY32W), ProcessTable::Handle snapshot, ProcessEntry32& entry) {
  PROCESSENTRY32W native;
  std::memcpy(&native, &entry, sizeof native);
  const BOOL result = call(to_native(snapshot), &native);
  std::memcpy(&entry, &native, sizeof native);
  return result != FALSE;
}

class Win32ProcessTable final : public ProcessTable {
 public:
  Handle create_toolhelp32_snapshot(std::uint32_t flags, std::uint32_t process_id) override {
    return from_native(CreateToolhelp32Snapshot(flags, process_id));
  }
  bool process32_first(Handle snapshot, ProcessEntry32& entry) override {
    return fetch(&Process32FirstW, snapshot, entry);
  }
  bool process32_next(Handle snapshot, ProcessEntry32& entry) override {
    return fetch(&Process32NextW, snapshot, entry);
  }
  Handle open_process(std::uint32_t desired_access, bool inherit_handle, std::uint32_t process_id) override {
    return from_native(OpenProcess(desired_access, inherit_handle ? TRUE : FALSE, process_id));
  }
  std::uint32_t wait_for_single_object(Handle handle, std::uint32_t milliseconds) override {
    return WaitForSingleObject(to_native(handle), milliseconds);
  }
  bool terminate_process(Handle handle, std::uint32_t exit_code) override {
    return TerminateProcess(to_native(handle), exit_code) != FALSE;
  }
  bool close_handle(Handle handle) override { return CloseHandle(to_native(handle)) != FALSE; }
  std::uint32_t last_error() override { return GetLastError(); }
};

}  // namespace

ProcessTable& win32_process_table() {
  static Win32ProcessTable table;
  return table;
}

}  // namespace orvel::platform
