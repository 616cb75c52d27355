#include "orvel/platform/detached_launcher.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace orvel::platform {

#if defined(_WIN32)
// The Win32 backend lives in win32/detached_launcher_win32.cpp, which only
// Windows builds compile; this is the one place that picks it.
DetachedLauncher& win32_detached_launcher();

DetachedLauncher& DetachedLauncher::system() { return win32_detached_launcher(); }

#else

namespace {

// The file that execv would run for `program`: itself when it holds a "/",
// else the first executable match on PATH (an empty PATH entry is the
// current folder, as for execvp).
std::string resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  const std::string search = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= search.size()) {
    const std::size_t end = std::min(search.find(':', start), search.size());
    const std::string folder = end > start ? search.substr(start, end - start) : std::string(".");
    const std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Writes all of `size` bytes, retrying after interruptions. Safe between
// fork and exec.
void write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// A pipe whose two ends close on exec, made in two steps since pipe2 is not
// on every POSIX system. A program that another thread started between the
// steps would inherit the ends and hold back the report until it exits; the
// launches come from the finish pages on the GUI thread, once the
// operation's worker thread (the only other thread that starts programs) has
// ended. On failure errno holds the cause and no descriptor is left open.
bool open_report_pipe(int (&ends)[2]) {
  if (::pipe(ends) != 0) return false;
  for (const int end : ends) {
    if (::fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      errno = error;
      return false;
    }
  }
  return true;
}

class PosixDetachedLauncher final : public DetachedLauncher {
 public:
  // Double fork: the intermediate child exits at once and is reaped here; the
  // grandchild, adopted by the system, becomes the leader of a new session
  // and executes the program. A close-on-exec pipe carries the errno of a
  // failed setsid or exec back, so a program that cannot start is reported.
  LaunchOutcome launch(const std::string& program, const std::vector<std::string>& arguments) override {
    const std::string file = resolve_program(program);
    if (file.empty()) return LaunchOutcome::failure(std::string(std::strerror(ENOENT)) + ": '" + program + "'");

    // Everything the children use is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int report[2];
    if (!open_report_pipe(report)) return LaunchOutcome::failure(std::strerror(errno));

    const pid_t child = ::fork();
    if (child < 0) {
      const int error = errno;
      ::close(report[0]);
      ::close(report[1]);
      return LaunchOutcome::failure(std::string("fork: ") + std::strerror(error));
    }
    if (child == 0) {
      ::close(report[0]);
      const pid_t grandchild = ::fork();
      if (grandchild < 0) {
        const int error = errno;
        write_all(report[1], &error, sizeof error);
        ::_exit(127);
      }
      if (grandchild > 0) ::_exit(0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (::setsid() < 0) {
        const int error = errno;
        write_all(report[1], &error, sizeof error);
        ::_exit(127);
      }
      ::execv(file.c_str(), argv.data());
      const int error = errno;
      write_all(report[1], &error, sizeof error);
      ::_exit(127);
    }

    ::close(report[1]);
    int child_error = 0;
    std::size_t received = 0;
    while (received < sizeof child_error) {
      const ssize_t count = ::read(report[0], reinterpret_cast<char*>(&child_error) + received,
                                   sizeof child_error - received);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      received += static_cast<std::size_t>(count);
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (received == sizeof child_error) {
      return LaunchOutcome::failure(std::string(std::strerror(child_error)) + ": '" + file + "'");
    }
    if (received != 0) return LaunchOutcome::failure("The program's start could not be confirmed: '" + file + "'");
    return LaunchOutcome::success();
  }

  LaunchOutcome shell_open(const std::string&) override {
    return LaunchOutcome::failure("The Windows shell is not available on this system.");
  }
};

}  // namespace

DetachedLauncher& DetachedLauncher::system() {
  static PosixDetachedLauncher launcher;
  return launcher;
}

#endif

}  // namespace orvel::platform
