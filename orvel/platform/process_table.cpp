#include "orvel/platform/process_table.h"

#include <stdexcept>

// POSIX signals are sent here; the Windows kernel's process functions are in
// win32/process_table_win32.cpp.
#if !defined(_WIN32)
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#endif

namespace orvel::platform {
namespace {

[[maybe_unused]] constexpr const char* unavailable_table_text =
    "The Windows process functions are not available on this system.";

class [[maybe_unused]] UnavailableProcessTable final : public ProcessTable {
 public:
  // fail is noreturn, so none of these overrides needs a return statement.
  Handle create_toolhelp32_snapshot(std::uint32_t, std::uint32_t) override { fail(); }
  bool process32_first(Handle, ProcessEntry32&) override { fail(); }
  bool process32_next(Handle, ProcessEntry32&) override { fail(); }
  Handle open_process(std::uint32_t, bool, std::uint32_t) override { fail(); }
  std::uint32_t wait_for_single_object(Handle, std::uint32_t) override { fail(); }
  bool terminate_process(Handle, std::uint32_t) override { fail(); }
  bool close_handle(Handle) override { fail(); }
  std::uint32_t last_error() override { fail(); }

 private:
  [[noreturn]] static void fail() { throw std::runtime_error(unavailable_table_text); }
};

#if defined(_WIN32)

class UnavailableSignals final : public ProcessSignals {
 public:
  std::error_code send(std::int64_t, Signal) override {
    return std::make_error_code(std::errc::function_not_supported);
  }
  std::optional<char> state(std::int64_t) override { return std::nullopt; }
};

#else

class PosixSignals final : public ProcessSignals {
 public:
  std::error_code send(std::int64_t pid, Signal signal) override {
    // Ids of 0 or below are refused because kill treats them as process groups or every process;
    // ids above INT32_MAX would not fit pid_t.
    if (pid <= 0 || pid > static_cast<std::int64_t>(INT32_MAX)) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    // With probe the signal number is 0, so kill only checks that the process exists and may be
    // signalled.
    if (::kill(static_cast<pid_t>(pid), number(signal)) == 0) return {};
    return {errno, std::generic_category()};
  }

  std::optional<char> state(std::int64_t pid) override {
    if (pid <= 0) return std::nullopt;
    // /proc/<pid>/stat exists only on Linux; elsewhere the stream fails to open and the answer is
    // nullopt.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    if (!file) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // "pid (command) S ...": the command may itself hold ") ", so look for the last one.
    const auto close = text.rfind(')');
    // Example: in "42 (a) b) S 1 ..." the last ')' follows b, and the letter two places further is
    // S; text ending within two characters of that ')' yields nullopt.
    if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
    return text[close + 2];
  }

 private:
  static int number(Signal signal) {
    switch (signal) {
      case Signal::probe: return 0;
      case Signal::stop: return SIGSTOP;
      case Signal::resume: return SIGCONT;
      case Signal::terminate: return SIGTERM;
      case Signal::kill: return SIGKILL;
    }
    // Reached only with a value outside the enum; 0 then probes instead of signalling.
    return 0;
  }
};

#endif

}  // namespace

// The Win32 backend lives in win32/process_table_win32.cpp, which only
// Windows builds compile; this is the one place that picks it.
#if defined(_WIN32)
ProcessTable& win32_process_table();
#endif

ProcessTable& ProcessTable::system() {
#if defined(_WIN32)
  return win32_process_table();
#else
  // Function-local statics are built once, on first call and thread-safely, and shared by every
  // caller.
  static UnavailableProcessTable table;
  return table;
#endif
}

ProcessSignals& ProcessSignals::system() {
#if defined(_WIN32)
  static UnavailableSignals signals;
#else
  static PosixSignals signals;
#endif
  return signals;
}

}  // namespace orvel::platform
