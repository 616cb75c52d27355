/*
 * Recreates two states of the run lock for tests. In one, this process holds the lock through a
 * QLockFile. In the other, a lock file is left whose recorded process id belongs to a child that
 * has already exited and been reaped.
 */
#include "support/run_locks.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QString>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "orvel/engine/run_lock.h"
#include "support/test_environment.h"

extern char** environ;

namespace orvel::test {

namespace fs = std::filesystem;

HeldRunLock::HeldRunLock() {
  const fs::path path = OrvelRunLock::lock_file_path();
  fs::create_directories(path.parent_path());
  file_ = std::make_unique<QLockFile>(QString::fromStdString(path.string()));
  // tryLock(0) fails at once instead of waiting, so a lock that is already present is reported
  // rather than blocking the test.
  if (!file_->tryLock(0)) throw std::runtime_error("The run lock is held already: " + path.string());
}

HeldRunLock::~HeldRunLock() = default;

void leave_lock_of_killed_run() {
  // What a run writes into its lock file, from a lock taken here...
  const fs::path scratch = make_temp_dir("lock") / "scratch.lock";
  std::string content;
  {
    QLockFile file(QString::fromStdString(scratch.string()));
    if (!file.tryLock(0)) throw std::runtime_error("Unable to take a scratch lock");
    // The scratch file is read while it is still locked, because QLockFile removes its file on
    // unlock.
    content = read_file(scratch);
  }
  // ...with its first line, the process id, naming a process that is gone.
  pid_t child = 0;
  char program[] = "/bin/true";
  char* arguments[] = {program, nullptr};
  if (posix_spawn(&child, program, nullptr, nullptr, arguments, environ) != 0) {
    throw std::runtime_error("Unable to start /bin/true");
  }
  int status = 0;
  // Reaping the child ensures its pid names no live process by the time the lock file is written.
  waitpid(child, &status, 0);
  const auto line_end = content.find('\n');
  if (line_end == std::string::npos) throw std::runtime_error("A lock file without a process id: " + content);
  const fs::path path = OrvelRunLock::lock_file_path();
  write_file(path, std::to_string(child) + content.substr(line_end));
}

}  // namespace orvel::test
