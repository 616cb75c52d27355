// The run lock as the install, the update and the uninstall meet it on Linux,
// with real files: whatever stands at its names that is not a file ends each
// run at once and touches nothing, a lock left behind on a full disk says why
// it cannot be taken over, and each run holds the lock until it ends.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLockFile>
#include <QString>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/installer.h"
#include "orvel/engine/run_lock.h"
#include "orvel/engine/uninstaller.h"
#include "orvel/engine/updater.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "support/engine_harness.h"
#include "support/recording_program_runner.h"
#include "support/run_locks.h"
#include "support/test_environment.h"
#include "support/uninstall_harness.h"
#include "support/update_harness.h"

namespace fs = std::filesystem;
using orvel::test::listing;
using orvel::test::make_temp_dir;
using orvel::test::read_file;
using orvel::test::test_root;
using orvel::test::write_file;

namespace {

const std::string N = "Corvantis Vantrel";

// What one run showed: the text it ended with, its statuses and its log.
struct FlowRun {
  std::string message;
  std::vector<std::string> statuses;
  std::string output;
};

struct Flow {
  const char* name;
  std::function<FlowRun()> run;
};

class RunLock : public testing::Test {
 protected:
  orvel::test::UpdateStage stage{"Linux"};
  MainWindow window{qApp};
  // The desktop cache tools are found on PATH and run through the recorder.
  fs::path tools = make_temp_dir("tools");
  orvel::test::ScopedEnv path{"PATH", tools.c_str()};
  orvel::test::RecordingProgramRunner runner;
  orvel::platform::ScopedService<orvel::platform::ProgramRunner> runner_scope{runner};
  fs::path lock = OrvelRunLock::lock_file_path();

  void SetUp() override {
    for (const char* tool : {"update-desktop-database", "gtk-update-icon-cache"}) {
      write_file(tools / tool, "#!/bin/sh\nexit 0\n");
      fs::permissions(tools / tool, fs::perms(0755));
    }
  }

  // The install, the update and the uninstall, each as one whole run.
  std::vector<Flow> flows() {
    return {
        {"install",
         [] {
           Installer installer(nullptr);
           OperationResult result;
           FlowRun run;
           run.output = orvel::test::printed([&] {
             const orvel::test::OperationRun operation(installer, [&] { result = installer.install_application(); });
             run.statuses = operation.statuses();
           });
           run.message = result.message;
           return run;
         }},
        {"update",
         [] {
           Updater updater(nullptr);
           const auto update = orvel::test::run_update(updater, std::chrono::seconds(30));
           return FlowRun{update.error.value_or(update.finished.value_or("")), update.statuses(), update.output};
         }},
        {"uninstall",
         [this] {
           const auto uninstall = orvel::test::run_uninstall(*window.linker->uninstaller(), 30000);
           EXPECT_TRUE(uninstall.ended);
           return FlowRun{uninstall.statuses.empty() ? "" : uninstall.statuses.back(), uninstall.statuses,
                          uninstall.output};
         }},
    };
  }
};

}  // namespace

// Anything at the lock's name, or at the name QLockFile uses while it takes
// over a lock left behind, that is not a file ends every run at once with an
// error naming it: never a wait on a FIFO, never "in progress" for ever, and
// nothing behind a link is read or written.
TEST_F(RunLock, AnythingButAFileAtTheLocksNameEndsEveryRunAtOnce) {
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  const fs::path elsewhere = make_temp_dir("elsewhere") / "notes.txt";
  write_file(elsewhere, "the user's");
  const fs::path rmlock = lock.string() + ".rmlock";

  enum class Planted { Fifo, Folder, DanglingLink, LinkToAFile, FifoBesideALockLeftBehind };
  struct Case {
    const char* name;
    Planted planted;
    fs::path refused;  // the name the error gives
    std::string kind;  // as the log line names it
  };
  const Case cases[] = {
      {"a FIFO", Planted::Fifo, lock, "a FIFO"},
      {"a folder", Planted::Folder, lock, "a folder"},
      {"a dangling link", Planted::DanglingLink, lock, "a symbolic link"},
      {"a link to a file elsewhere", Planted::LinkToAFile, lock, "a symbolic link"},
      {"a FIFO where a lock left behind is taken over", Planted::FifoBesideALockLeftBehind, rmlock, "a FIFO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A FIFO that is still read after 5 s is opened for writing and fails
    // the test: a run that waits there ends instead of hanging.
    std::optional<orvel::test::FifoWithoutWriter> fifo;
    switch (c.planted) {
      case Planted::Fifo:
        fifo.emplace(lock, std::chrono::seconds(5));
        break;
      case Planted::Folder:
        write_file(lock / "inside", "x");
        break;
      case Planted::DanglingLink:
        fs::create_symlink(test_root() / "gone", lock);
        break;
      case Planted::LinkToAFile:
        fs::create_symlink(elsewhere, lock);
        break;
      case Planted::FifoBesideALockLeftBehind:
        orvel::test::leave_lock_of_killed_run();
        fifo.emplace(rmlock, std::chrono::seconds(5));
        break;
    }
    const auto before = listing(test_root());
    const std::string refusal = "Unable to use the lock file " + c.refused.string() + ": it is not a file.";
    const std::string line =
        "[ERROR]: Unable to use the lock file " + c.refused.string() + ": it is " + c.kind + ", not a file\n";

    for (const auto& flow : flows()) {
      SCOPED_TRACE(flow.name);
      const auto start = std::chrono::steady_clock::now();
      const FlowRun run = flow.run();
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
      EXPECT_EQ(run.message, refusal);
      EXPECT_EQ(run.statuses, std::vector<std::string>{refusal});
      EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
      EXPECT_EQ(listing(test_root()), before);
    }
    fifo.reset();
    fs::remove_all(lock);
  }
  EXPECT_EQ(read_file(elsewhere), "the user's");
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_TRUE(stage.release.server.requests().empty());
}

// A lock whose process has ended, on a disk with no free block: QLockFile
// cannot write the files of its take-over, and the run says so, with the
// reason, instead of naming a run in progress. The disk is a tiny tmpfs
// mounted over the data folder in a mount namespace of a thread of its own,
// so that nothing outside that thread ever sees it and it goes with the
// thread.
TEST_F(RunLock, ALockLeftBehindOnAFullDiskSaysWhyItCannotBeTakenOver) {
  const fs::path data = OrvelPath::APP_USER_DATA_DIR;
  fs::create_directories(data);
  std::string skipped;
  std::string before_lock;
  std::string during_lock;
  std::optional<bool> refused_held;
  std::string refusal;
  std::string output;
  std::optional<std::set<std::string>> left;
  std::optional<bool> taken_once_freed;
  std::thread on_its_own([&] {
    if (::unshare(CLONE_NEWNS) != 0) {
      skipped = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0) {
      skipped = std::string("mounting a tmpfs is not permitted: ") + std::strerror(errno);
      return;
    }
    orvel::test::leave_lock_of_killed_run();
    before_lock = read_file(lock);
    // Every block taken.
    const fs::path filler = data / "filler";
    const int descriptor = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (descriptor >= 0 && ::write(descriptor, block.data(), block.size()) > 0) {
    }
    if (descriptor >= 0) ::close(descriptor);

    output = orvel::test::printed([&] {
      const OrvelRunLock run_lock;
      refused_held = run_lock.held();
      refusal = run_lock.refusal();
    });
    during_lock = read_file(lock);
    left = listing(data);
    // With room again, the lock is taken over.
    fs::remove(filler);
    {
      const OrvelRunLock run_lock;
      taken_once_freed = run_lock.held();
    }
    ::umount2(data.c_str(), MNT_DETACH);
  });
  on_its_own.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;

  const std::string pid = before_lock.substr(0, before_lock.find('\n'));
  ASSERT_EQ(refused_held, false);
  EXPECT_EQ(refusal, "Unable to take over the lock file " + lock.string() +
                         ", left by a run that has ended: No space left on device.");
  EXPECT_NE(output.find("[ERROR]: Unable to take over the lock file " + lock.string() + ", left by process " + pid +
                        ", which has ended: No space left on device\n"),
            std::string::npos)
      << output;
  // The lock stays as it was, and the probe for the reason is gone.
  EXPECT_EQ(during_lock, before_lock);
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->size(), 2u) << testing::PrintToString(*left);
  EXPECT_EQ(taken_once_freed, true);
}

// Each run holds the lock until it ends: while the desktop cache tools run,
// late in every flow, no one else can take it, and it names this process.
TEST_F(RunLock, EveryRunHoldsTheLockUntilItEnds) {
  struct Seen {
    bool taken = false;
    qint64 holder = 0;
  };
  std::vector<Seen> seen;
  std::mutex mutex;
  runner.set_handler([&](const orvel::test::ProgramCall&) {
    QLockFile other(QString::fromStdString(lock.string()));
    Seen now;
    now.taken = other.tryLock(0);
    if (now.taken) other.unlock();
    QString host;
    QString program;
    if (!now.taken) other.getLockInfo(&now.holder, &host, &program);
    std::lock_guard guard(mutex);
    seen.push_back(now);
    return orvel::test::RecordingProgramRunner::exited(0);
  });

  // An install, an update to a newer release, and the uninstall.
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  const std::map<std::string, std::string> endings = {{"install", N + " - 2.4.0 installed successfully."},
                                                      {"update", N + " Updated Successfully!"},
                                                      {"uninstall", N + " uninstalled successfully."}};
  for (const auto& flow : flows()) {
    SCOPED_TRACE(flow.name);
    if (flow.name == std::string("update")) stage.publish("2.5.0", "2.5.0", "2.5.0");
    {
      std::lock_guard guard(mutex);
      seen.clear();
    }
    const FlowRun run = flow.run();
    EXPECT_EQ(run.message, endings.at(flow.name)) << run.output;
    std::lock_guard guard(mutex);
    ASSERT_FALSE(seen.empty());
    for (const auto& now : seen) {
      EXPECT_FALSE(now.taken);
      EXPECT_EQ(now.holder, getpid());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
  }
}
