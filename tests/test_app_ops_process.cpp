// Process helpers: the tree walk, both process-table readers, liveness,
// waiting, and closing a process tree on real processes (POSIX) and on
// scripted Windows process tables.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "orvel/platform/platform.h"
#include "orvel/platform/process_table.h"
#include "orvel/utilities/app_ops.h"
#include "support/recording_program_runner.h"
#include "support/scripted_process_table.h"
#include "support/test_environment.h"

// Tests the app_ops process helpers: the descendant walk over a parent map, the ps-based and
// snapshot-based tree readers, liveness and access checks, waiting, and terminate_process_tree.
// Real-process tests start children through Child, and RealProcesses makes the test process a
// child subreaper so that orphaned grandchildren can be killed and reaped in TearDown. The other
// tests swap services through ScopedService. ScriptedProcessSignals records signals and can answer
// them from a callback, RecordingProgramRunner returns canned ps results, and ScriptedProcessTable
// plays a Windows process table that logs each call as a string and counts open handles.
// ScopedPlatformName chooses the platform branch, and printed captures output so that each exact
// warning and error line can be compared.
extern char** environ;

namespace {

using namespace orvel::app_ops;
using orvel::platform::ProcessSignals;
using orvel::platform::ProcessTable;
using orvel::platform::ScopedPlatformName;
using orvel::platform::ScopedService;
using orvel::platform::Signal;
using orvel::test::ScriptedProcess;
using orvel::test::ScriptedProcessSignals;
using orvel::test::ScriptedProcessTable;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Elapsed wall time as a fractional second count, compared against the timing bounds of the tests.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Checks the condition before the deadline, so it returns true as soon as the condition holds,
// with a 20 ms sleep between tries. It returns false only when the condition fails on a try made
// after the deadline has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

using orvel::test::printed;

// Single-letter process state from the system signals service, or '?' when no state can be read.
// Tests compare it with 'Z' for an exited child that has not been reaped and with 'T' for a
// stopped one.
char state_of(pid_t pid) {
  return ProcessSignals::system().state(pid).value_or('?');
}

// A child process of the test, killed and reaped when the object goes.
class Child {
 public:
  // The extra entries come first in envp, followed by the test's own inherited environment. The
  // argv pointers point into `arguments` and are only used during the spawn call.
  explicit Child(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_env = {}) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    env_ = extra_env;
    std::vector<char*> envp;
    for (auto& entry : env_) envp.push_back(entry.data());
    for (char** at = environ; *at; ++at) envp.push_back(*at);
    envp.push_back(nullptr);
    // posix_spawnp looks up argv[0] on PATH. A non-zero return leaves pid_ at -1, which is why
    // tests assert pid() > 0 before using it.
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  // Uses SIGKILL and then a blocking waitpid, so no zombie outlives the object. This is skipped
  // when the spawn failed or reap() already collected the child.
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Copying is deleted so that two objects can never kill and reap the same pid.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the child to end and reaps it; false when it still runs after `limit`.
  bool reap(std::chrono::milliseconds limit = 10s) {
    // reaped_ is rewritten on every poll. waitpid with WNOHANG returns the pid only once the child
    // has exited, and from then on the destructor leaves it alone.
    return eventually([&] { return reaped_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, limit);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  // Owns the extra environment strings whose buffers go into envp, which needs non-const char
  // pointers.
  std::vector<std::string> env_;
};

// Real process trees: orphaned grandchildren come back to the test process,
// which reaps them at the end of each test.
class RealProcesses : public testing::Test {
 protected:
  // As a child subreaper, this process adopts descendants whose parents exit, instead of the
  // system's first process adopting them. They then stay below the test in the process tree and
  // can be collected with waitpid.
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  // Kills every recorded pid that still runs, then reaps children until waitpid reports ECHILD,
  // meaning no children are left, or until 5 s pass.
  void TearDown() override {
    for (const auto pid : started_) {
      if (is_process_running(pid)) ::kill(pid, SIGKILL);
    }
    eventually([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }, 5s);
  }
  // The descendants of `root` once at least `count` of them are listed.
  std::vector<std::int64_t> tree_of(pid_t root, std::size_t count) {
    std::vector<std::int64_t> tree;
    eventually([&] {
      tree = _get_posix_process_tree(root).value_or(std::vector<std::int64_t>{});
      return tree.size() >= count;
    });
    started_.insert(started_.end(), tree.begin(), tree.end());
    return tree;
  }
  fs::path script(const fs::path& folder, const std::string& name, const std::string& text) {
    orvel::test::write_file(folder / name, text);
    return folder / name;
  }
  // Pids that TearDown kills if they are still running.
  std::vector<std::int64_t> started_;
};

// ---------------------------------------------------------------------------
// Tree walk and readers

TEST(ProcessTree, WalkListsParentsFirstLastSiblingFirst) {
  // Order is parent before its own children and last sibling first. From R, B is taken before A,
  // and B1 follows B before A is reached. A's children then come out as A2 and A1. Rows for 0 and
  // 99 are unreachable from R and add nothing. The map must be left unchanged, and a leaf or
  // unknown id gives an empty list.
  const std::int64_t R = 1, A = 2, B = 3, A1 = 4, A2 = 5, B1 = 6;
  const ParentMap map{{R, {A, B}}, {A, {A1, A2}}, {B, {B1}}, {0, {R}}, {99, {98}}};
  const ParentMap before = map;
  const auto result = _descendants_from_parent_map(R, map);
  EXPECT_EQ(result, (std::vector<std::int64_t>{B, B1, A, A2, A1}));
  EXPECT_EQ(map, before);
  EXPECT_TRUE(_descendants_from_parent_map(B1, map).empty());
  EXPECT_TRUE(_descendants_from_parent_map(1234, map).empty());
}

TEST(ProcessTree, WalkEndsOnCyclesAndListsEachIdOnce) {
  // A self-parented row, a child naming the root again, and A and B naming each other.
  const ParentMap map{{0, {0, 1}}, {1, {2}}, {2, {3, 1}}, {3, {2, 4}}, {4, {4}}};
  // From 1: 2's child 1 is the root and is skipped, and 3's child 2 is already listed. 4's
  // self-row adds nothing, so the result is 2, 3, 4. From 0, the self-row 0 is skipped and 1
  // leads.
  EXPECT_EQ(_descendants_from_parent_map(1, map), (std::vector<std::int64_t>{2, 3, 4}));
  EXPECT_EQ(_descendants_from_parent_map(0, map), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

// Blank lines and the one-field row 13 are skipped. The row with a third field, 12, is skipped
// too, so 12 is missing even though its parent is 10. Tabs and trailing spaces parse, and the
// stderr warning is neither used nor printed. The tree of 10 is 11 and then 14, which sits below
// 11.
TEST(ProcessTree, PosixReaderParsesPsOutput) {
  orvel::test::RecordingProgramRunner runner;
  runner.set_handler([](const orvel::test::ProgramCall&) {
    return orvel::test::RecordingProgramRunner::exited(
        0,
        "    1     0\n"
        "   10     1\n"
        "\n"
        "   11\t  10\n"
        "12 10 extra\n"
        "13\n"
        "  14    11   \n"
        "   15     1\n",
        "ps: warning on stderr\n");
  });
  ScopedService<orvel::platform::ProgramRunner> scope(runner);
  std::optional<std::vector<std::int64_t>> tree;
  const auto output = printed([&] { tree = _get_posix_process_tree(10); });
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree, (std::vector<std::int64_t>{11, 14}));
  EXPECT_EQ(output, "");
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0].program, "ps");
  // One ps call lists every process as two columns, pid and ppid, with empty headers.
  EXPECT_EQ(runner.calls()[0].arguments, (std::vector<std::string>{"-A", "-o", "pid=", "-o", "ppid="}));
}

TEST(ProcessTree, PosixReaderFailuresGiveOneLineAndNoTree) {
  using orvel::platform::ProgramResult;
  struct Case {
    const char* name;
    ProgramResult result;
    std::string expected_line;
  };
  ProgramResult missing;
  missing.error = "No such file or directory";
  // Each failure prints exactly one error line for the asked PID and gives no tree. Text that ps
  // wrote to stderr is not echoed.
  const std::vector<Case> cases{
      {"not an integer", orvel::test::RecordingProgramRunner::exited(0, "1 0\nabc 1\n"),
       "[ERROR]: Unable to inspect process tree for PID 7: invalid process id 'abc' in the output of ps\n"},
      {"non-zero exit", orvel::test::RecordingProgramRunner::exited(1, "1 0\n", "ps: secret detail\n"),
       "[ERROR]: Unable to inspect process tree for PID 7: ps exited with status 1\n"},
      {"missing program", missing,
       "[ERROR]: Unable to inspect process tree for PID 7: cannot run ps: No such file or directory\n"},
      {"not text", orvel::test::RecordingProgramRunner::exited(0, "1 0\n\xff\xfe 1\n"),
       "[ERROR]: Unable to inspect process tree for PID 7: the output of ps is not valid text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvel::test::RecordingProgramRunner runner;
    runner.set_handler([&](const orvel::test::ProgramCall&) { return c.result; });
    ScopedService<orvel::platform::ProgramRunner> scope(runner);
    // The tree starts engaged, so EXPECT_FALSE shows that the reader itself returned an empty
    // optional.
    std::optional<std::vector<std::int64_t>> tree{std::vector<std::int64_t>{}};
    EXPECT_EQ(printed([&] { tree = _get_posix_process_tree(7); }), c.expected_line);
    EXPECT_FALSE(tree);
  }
}

// Against the real ps, the spawned child appears in the test process's tree, and the root is never
// listed in its own tree.
TEST(ProcessTree, PosixReaderOnTheRealProcessTable) {
  Child child({"sleep", "30"});
  ASSERT_GT(child.pid(), 0);
  const auto tree = _get_posix_process_tree(::getpid());
  ASSERT_TRUE(tree);
  EXPECT_NE(std::find(tree->begin(), tree->end(), child.pid()), tree->end());
  EXPECT_EQ(std::find(tree->begin(), tree->end(), ::getpid()), tree->end());
}

TEST(ProcessTree, WindowsReaderWalksTheSnapshotAndClosesIt) {
  // Rows are {pid, parent}. From 10, children 11 and 12 are taken last first, giving 12, then 11,
  // then 11's child 13.
  ScriptedProcessTable table({{1, 0}, {10, 1}, {11, 10}, {12, 10}, {13, 11}, {20, 1}});
  ScopedService<ProcessTable> scope(table);
  const auto tree = _get_windows_process_tree(10);
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree, (std::vector<std::int64_t>{12, 11, 13}));
  // The first call takes the snapshot and the last closes it, with no handle left open afterwards.
  EXPECT_EQ(table.calls().front(), "snapshot 2 0");
  EXPECT_EQ(table.calls().back(), "close snapshot");
  EXPECT_EQ(table.open_handles(), 0u);
}

// A failed snapshot gives one error line and no tree. A failed first fetch is quiet, gives an
// empty tree, and still closes the snapshot.
TEST(ProcessTree, WindowsReaderSnapshotAndFirstFetchFailures) {
  {
    ScriptedProcessTable table({{10, 1}, {11, 10}});
    table.snapshot_fails = true;
    ScopedService<ProcessTable> scope(table);
    std::optional<std::vector<std::int64_t>> tree{std::vector<std::int64_t>{}};
    EXPECT_EQ(printed([&] { tree = _get_windows_process_tree(10); }),
              "[ERROR]: Unable to inspect process tree for PID 10.\n");
    EXPECT_FALSE(tree);
  }
  {
    ScriptedProcessTable table({{10, 1}, {11, 10}});
    table.first_fetch_fails = true;
    ScopedService<ProcessTable> scope(table);
    std::optional<std::vector<std::int64_t>> tree;
    EXPECT_EQ(printed([&] { tree = _get_windows_process_tree(10); }), "");
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->empty());
    EXPECT_EQ(table.calls().back(), "close snapshot");
    EXPECT_EQ(table.open_handles(), 0u);
  }
}

// ---------------------------------------------------------------------------
// Liveness and waiting

TEST(ProcessLiveness, IdsThatNameNoOtherProcessAreNeverProbed) {
  ScriptedProcessSignals recorder;
  ScopedService<ProcessSignals> scope(recorder);
  // Negative ids, zero, the test's own pid, and values that do not fit a 32-bit pid_t. For each of
  // them: not running, terminating succeeds with nothing to do, and waiting ends at once, with no
  // signal sent and no output.
  const std::vector<std::int64_t> ids{-1, 0, ::getpid(), 4294967295LL, 2147483648LL, INT64_MIN};
  std::string output = printed([&] {
    for (const auto pid : ids) {
      SCOPED_TRACE(pid);
      EXPECT_FALSE(is_process_running(pid));
      EXPECT_TRUE(terminate_process_tree(pid));
    }
    EXPECT_TRUE(wait_for_processes_to_exit({-1, 0}, 5.0));
  });
  EXPECT_TRUE(recorder.sent().empty());
  EXPECT_EQ(output, "");
}

// The system's first process is never taken for the application: closing
// "its tree" would close the whole system. The stand-ins answer every signal
// as delivered and never pass one on, and list a tree below that process.
TEST(ProcessLiveness, TheSystemsFirstProcessIsNeitherProbedNorClosed) {
  // Every signal is answered with an empty error code. The runner lists 300 and 301 below pid 1,
  // so a tree would be found if one were ever read.
  ScriptedProcessSignals recorder([](std::int64_t, Signal) -> std::optional<std::error_code> { return std::error_code(); });
  ScopedService<ProcessSignals> signals_scope(recorder);
  orvel::test::RecordingProgramRunner runner;
  runner.set_handler([](const orvel::test::ProgramCall&) {
    return orvel::test::RecordingProgramRunner::exited(0, "1 0\n300 1\n301 300\n");
  });
  ScopedService<orvel::platform::ProgramRunner> runner_scope(runner);
  for (const char* system : {"Linux", "Darwin"}) {
    SCOPED_TRACE(system);
    ScopedPlatformName name(system);
    const auto output = printed([&] {
      EXPECT_FALSE(is_process_running(1));
      EXPECT_TRUE(terminate_process_tree(1));
      EXPECT_TRUE(wait_for_processes_to_exit({1}, 5.0));
    });
    EXPECT_EQ(output, "");
  }
  EXPECT_TRUE(recorder.sent().empty());
  EXPECT_TRUE(runner.calls().empty());

  // On Windows the idle process (0) and System (4).
  ScopedPlatformName windows("Windows");
  // 4 has a child 500 with a child 501. No table call at all shows that ids 0 and 4 are rejected
  // before any lookup.
  ScriptedProcessTable table({{4, 0}, {500, 4}, {501, 500}});
  ScopedService<ProcessTable> table_scope(table);
  const auto output = printed([&] {
    for (const std::int64_t pid : {0, 4}) {
      SCOPED_TRACE(pid);
      EXPECT_FALSE(is_process_running(pid));
      EXPECT_FALSE(is_process_refusing_access(pid));
      EXPECT_TRUE(terminate_process_tree(pid));
    }
  });
  EXPECT_EQ(output, "");
  EXPECT_TRUE(table.calls().empty());
}

// A table that lists the first process below the root (a reused or forged
// parent id) does not make it a target either.
TEST(WindowsTermination, TheSystemProcessListedBelowTheRootIsLeftAlone) {
  ScopedPlatformName windows("Windows");
  // 4 is listed as a child of 40. Only 40 and 44 are terminated, root first.
  ScriptedProcessTable table({{40, 1}, {4, 40}, {44, 40}});
  ScopedService<ProcessTable> scope(table);
  EXPECT_TRUE(terminate_process_tree(40));
  EXPECT_EQ(table.calls_starting("terminate "), (std::vector<std::string>{"terminate 40 1", "terminate 44 1"}));
  EXPECT_EQ(table.open_handles(), 0u);
}

// A live child counts as running, and an EPERM answer to the probe also counts as running.
TEST(ProcessLiveness, RunningPermissionDeniedAndUnreapedChildren) {
  Child sleeper({"sleep", "30"});
  EXPECT_TRUE(is_process_running(sleeper.pid()));

  // Another user's process answers the probe with EPERM: it runs.
  ScriptedProcessSignals denied([](std::int64_t, Signal) { return std::make_error_code(std::errc::operation_not_permitted); });
  {
    ScopedService<ProcessSignals> scope(denied);
    EXPECT_TRUE(is_process_running(sleeper.pid()));
  }

  // An exited child that is not reaped yet still answers kill(pid, 0).
  Child quick({"true"});
  // Waits until the exited child shows the 'Z' state before probing it. kill(pid, 0) still
  // succeeds, yet is_process_running reports false, both before and after the reap.
  ASSERT_TRUE(eventually([&] { return state_of(quick.pid()) == 'Z'; }));
  EXPECT_EQ(::kill(quick.pid(), 0), 0);
  EXPECT_FALSE(is_process_running(quick.pid()));
  ASSERT_TRUE(quick.reap());
  EXPECT_FALSE(is_process_running(quick.pid()));
}

// An empty list returns true at once. The recorder passes probes through, so the live sleeper
// keeps the waits false.
TEST(ProcessLiveness, WaitCollapsesDuplicatesAndHonoursTheDeadline) {
  Child sleeper({"sleep", "30"});
  ScriptedProcessSignals recorder;
  ScopedService<ProcessSignals> scope(recorder);

  auto start = Clock::now();
  EXPECT_TRUE(wait_for_processes_to_exit({}, 5.0));
  EXPECT_LT(seconds_since(start), 0.045);  // less than one poll interval

  // Time-out 0: no pass, one final test per distinct id, no sleep.
  start = Clock::now();
  // Duplicate pids collapse and 0 is skipped, so exactly one probe is sent.
  EXPECT_FALSE(wait_for_processes_to_exit({sleeper.pid(), sleeper.pid(), 0}, 0.0));
  EXPECT_LT(seconds_since(start), 0.045);  // less than one poll interval
  EXPECT_EQ(recorder.sent().size(), 1u);

  start = Clock::now();
  // A 0.3 s time-out on a process that keeps running returns false no sooner than 0.3 s and well
  // before twice that.
  EXPECT_FALSE(wait_for_processes_to_exit({sleeper.pid()}, 0.3));
  EXPECT_GE(seconds_since(start), 0.3);
  EXPECT_LT(seconds_since(start), 0.6);

  // A process that ends during the wait is noticed within a poll or two.
  Child brief({"sleep", "0.3"});
  // Another thread reaps the short sleeper while the main thread waits. The wait must report it
  // gone well before its 5 s time-out.
  std::thread reaper([&] { brief.reap(); });
  start = Clock::now();
  EXPECT_TRUE(wait_for_processes_to_exit({brief.pid(), 0}, 5.0));
  EXPECT_LT(seconds_since(start), 1.0);
  reaper.join();
}

TEST(ProcessLiveness, WindowsOpensForSynchronizeAndClosesTheHandle) {
  ScopedPlatformName windows("Windows");
  // Rows are {pid, parent, running, refused access}. 11 refuses 0x100000, which is the 1048576
  // that each liveness open asks for.
  ScriptedProcessTable table({{10, 1}, {11, 1, true, 0x100000}, {12, 1, false}});
  ScopedService<ProcessTable> scope(table);
  EXPECT_TRUE(is_process_running(10));
  EXPECT_FALSE(is_process_running(11));  // refuses SYNCHRONIZE access
  EXPECT_FALSE(is_process_running(12));  // exited
  EXPECT_EQ(table.calls_starting("open "), (std::vector<std::string>{"open 10 1048576", "open 11 1048576", "open 12 1048576"}));
  // Only the process that opened gets a wait, and that wait uses a zero time-out. Every handle is
  // closed.
  EXPECT_EQ(table.calls_starting("wait "), (std::vector<std::string>{"wait 10 0"}));
  EXPECT_EQ(table.open_handles(), 0u);
}

// Only 11, which is running but refuses the open, counts as refusing. A running process, an exited
// one, id 0 and an id beyond 32 bits are not. On Linux, pid 1 is not either.
TEST(ProcessLiveness, OnlyAWindowsProcessThatRefusesAccessIsReportedAsRefusing) {
  {
    ScopedPlatformName windows("Windows");
    ScriptedProcessTable table({{10, 1}, {11, 1, true, 0x100000}, {12, 1, false}});
    ScopedService<ProcessTable> scope(table);
    EXPECT_FALSE(is_process_refusing_access(10));  // opens: running
    EXPECT_TRUE(is_process_refusing_access(11));
    EXPECT_FALSE(is_process_refusing_access(12));  // gone
    EXPECT_FALSE(is_process_refusing_access(0));
    EXPECT_FALSE(is_process_refusing_access(std::int64_t{1} << 40));
    EXPECT_EQ(table.open_handles(), 0u);
  }
  ScopedPlatformName linux_name("Linux");
  EXPECT_FALSE(is_process_refusing_access(1));
}

// ---------------------------------------------------------------------------
// Terminating real process trees

TEST_F(RealProcesses, TreeThatLeavesOnSigtermNeedsNoSigkill) {
  // The shell starts two background sleeps, and tree_of waits until both are listed.
  Child root({"sh", "-c", "sleep 300 & sleep 300 & wait"});
  const auto tree = tree_of(root.pid(), 2);
  ASSERT_EQ(tree.size(), 2u);
  ScriptedProcessSignals recorder;
  ScopedService<ProcessSignals> scope(recorder);

  const auto start = Clock::now();
  bool result = false;
  const auto output = printed([&] { result = terminate_process_tree(root.pid()); });
  EXPECT_TRUE(result);
  EXPECT_LT(seconds_since(start), 1.5);
  EXPECT_EQ(output, "");
  // The root is stopped first, then the descendants get SIGTERM in reverse listing order, then the
  // root, and finally the root is resumed. No SIGKILL is needed, and everything ends in under 1.5
  // s.
  const std::vector<std::pair<std::int64_t, Signal>> expected{
      {root.pid(), Signal::stop},     {tree[1], Signal::terminate},   {tree[0], Signal::terminate},
      {root.pid(), Signal::terminate}, {root.pid(), Signal::resume}};
  EXPECT_EQ(recorder.delivered(), expected);
  EXPECT_TRUE(root.reap(1s));
}

TEST_F(RealProcesses, GrandchildIgnoringSigtermIsKilledAfterThePoliteWait) {
  const auto folder = orvel::test::make_temp_dir("tree");
  // With TERM ignored, exec carries the ignored disposition into sleep, so only SIGKILL ends it.
  // The tree is sleep, sh mid.sh and the inner sleep: three processes.
  script(folder, "inner.sh", "trap '' TERM\nexec sleep 300\n");
  script(folder, "mid.sh", "sh inner.sh & wait\n");
  Child root({"sh", "-c", "cd '" + folder.string() + "' && { sleep 300 & sh mid.sh & wait; }"});
  const auto tree = tree_of(root.pid(), 3);
  ASSERT_EQ(tree.size(), 3u);
  ScriptedProcessSignals recorder;
  ScopedService<ProcessSignals> scope(recorder);

  const auto start = Clock::now();
  EXPECT_TRUE(terminate_process_tree(root.pid()));
  const double elapsed = seconds_since(start);
  EXPECT_GE(elapsed, 2.0);  // the polite phase waits min(2.0, 5.0)
  EXPECT_LT(elapsed, 3.5);
  std::vector<std::int64_t> killed;
  for (const auto& [pid, signal] : recorder.delivered()) {
    if (signal == Signal::kill) killed.push_back(pid);
  }
  // Only the process that ignored SIGTERM needed SIGKILL.
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_NE(std::find(tree.begin(), tree.end(), killed[0]), tree.end());
  for (const auto pid : tree) EXPECT_FALSE(is_process_running(pid)) << pid;
  EXPECT_TRUE(root.reap(1s));
}

TEST_F(RealProcesses, RefusedSignalsAreReportedAndTheWaitsFollowTheTimeout) {
  Child root({"sleep", "300"});
  started_.push_back(root.pid());
  // SIGTERM and SIGKILL are refused with EPERM, while stop and resume pass through to the real
  // process.
  ScriptedProcessSignals recorder([](std::int64_t, Signal signal) -> std::optional<std::error_code> {
    if (signal == Signal::terminate || signal == Signal::kill) return std::make_error_code(std::errc::operation_not_permitted);
    return std::nullopt;
  });
  ScopedService<ProcessSignals> scope(recorder);
  const auto id = std::to_string(root.pid());

  const auto start = Clock::now();
  bool result = true;
  const auto output = printed([&] { result = terminate_process_tree(root.pid(), 1.0); });
  const double elapsed = seconds_since(start);
  EXPECT_FALSE(result);
  EXPECT_EQ(output, "[WARNING]: Unable to terminate PID " + id + ": Operation not permitted\n" +
                        "[ERROR]: Unable to kill PID " + id + ": Operation not permitted\n");
  // One second of polite wait, then the full time-out again.
  EXPECT_GE(elapsed, 2.0);
  EXPECT_LT(elapsed, 3.0);
  EXPECT_NE(state_of(root.pid()), 'T');  // left running, not stopped
}

// Every way out after SIGSTOP resumes the root.
TEST_F(RealProcesses, StopFailuresAndEarlyExitsLeaveTheRootRunning) {
  struct Case {
    const char* name;
    std::function<std::optional<std::error_code>(std::int64_t, Signal)> script;
    bool ps_fails;
    bool expected;
    std::string expected_line;  // "$" stands for the root's id
    std::vector<Signal> expected_signals;
  };
  // Builds a callback that fails one chosen signal with the given error and passes every other
  // signal through.
  const auto when = [](Signal which, std::errc error) {
    return [which, error](std::int64_t, Signal signal) -> std::optional<std::error_code> {
      if (signal == which) return std::make_error_code(error);
      return std::nullopt;
    };
  };
  // A refused stop sends no resume, because nothing was stopped. ESRCH at stop means the root is
  // already gone, which counts as success. A ps that exits with status 1 stops the run before any
  // SIGTERM is sent. An exception while signalling is caught and reported, and the root is still
  // resumed.
  const std::vector<Case> cases{
      {"stop refused", when(Signal::stop, std::errc::operation_not_permitted), false, false,
       "[ERROR]: Unable to stop PID $ before termination: Operation not permitted\n", {Signal::stop}},
      {"root gone at stop", when(Signal::stop, std::errc::no_such_process), false, true, "", {Signal::stop}},
      {"listing fails", {}, true, false,
       "[ERROR]: Unable to inspect process tree for PID $: ps exited with status 1\n", {Signal::stop, Signal::resume}},
      {"error while signalling",
       [](std::int64_t, Signal signal) -> std::optional<std::error_code> {
         if (signal == Signal::terminate) throw std::runtime_error("out of luck");
         return std::nullopt;
       },
       false, false, "[ERROR]: Unable to terminate the process tree of PID $: out of luck\n",
       {Signal::stop, Signal::terminate, Signal::resume}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child root({"sleep", "300"});
    started_.push_back(root.pid());
    ScriptedProcessSignals recorder(c.script);
    ScopedService<ProcessSignals> signals_scope(recorder);
    orvel::test::RecordingProgramRunner runner;
    runner.set_handler([](const orvel::test::ProgramCall&) { return orvel::test::RecordingProgramRunner::exited(1, "", "ps: boom"); });
    // The failing runner is only installed for the case that needs it; the other cases use the
    // real ps.
    std::optional<ScopedService<orvel::platform::ProgramRunner>> runner_scope;
    if (c.ps_fails) runner_scope.emplace(runner);

    // Starts from the opposite of the expected value, so a match proves that the call assigned it.
    bool result = !c.expected;
    const auto output = printed([&] { result = terminate_process_tree(root.pid()); });
    EXPECT_EQ(result, c.expected);
    std::string line = c.expected_line;
    if (const auto at = line.find('$'); at != std::string::npos) line.replace(at, 1, std::to_string(root.pid()));
    EXPECT_EQ(output, line);
    std::vector<Signal> sent;
    for (const auto& entry : recorder.delivered()) sent.push_back(entry.second);
    EXPECT_EQ(sent, c.expected_signals);
    EXPECT_TRUE(is_process_running(root.pid()));
    EXPECT_NE(state_of(root.pid()), 'T');
  }
}

// The manager is started from inside the application's tree: it closes the
// tree but leaves itself, its own child and the shell that started it.
TEST(ProcessHelper, TerminateFromInside) {
  // Runs only when started by CallerInsideTheTreeSurvives, which sets the environment variables.
  // It writes three 0/1 values: whether the tree was closed, whether its own child still runs, and
  // whether its parent shell still runs.
  const char* result_path = std::getenv("ORVEL_TEST_INSIDE_RESULT");
  if (!result_path) GTEST_SKIP() << "helper for RealProcesses.CallerInsideTheTreeSurvives";
  Child own_child({"sleep", "300"});
  const bool closed = terminate_process_tree(std::atoll(std::getenv("ORVEL_TEST_ROOT_PID")));
  std::ofstream(result_path) << closed << " " << is_process_running(own_child.pid()) << " "
                             << is_process_running(::getppid()) << "\n";
}

TEST_F(RealProcesses, CallerInsideTheTreeSurvives) {
  const auto folder = orvel::test::make_temp_dir("inside");
  // mid.sh runs this same test binary, limited to the helper, and then writes mid.done.
  script(folder, "mid.sh", "\"$ORVEL_TEST_EXE\" --gtest_filter=ProcessHelper.TerminateFromInside > helper.log 2>&1\necho done > mid.done\n");
  // $$ is the root shell's own pid, which the helper closes from inside. The sleeper's pid is
  // saved to sleep.pid so the test can check it afterwards.
  Child root({"sh", "-c",
              "cd '" + folder.string() + "' || exit 1; sleep 300 & echo $! > sleep.pid; ORVEL_TEST_ROOT_PID=$$ sh mid.sh & wait"},
             {"ORVEL_TEST_EXE=" + fs::read_symlink("/proc/self/exe").string(),
              "ORVEL_TEST_INSIDE_RESULT=" + (folder / "result").string()});
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "sleep.pid"); }));
  const std::int64_t sleeper = std::stoll(orvel::test::read_file(folder / "sleep.pid"));
  started_.push_back(sleeper);

  // The limit is generous because a whole test binary starts inside the tree. On failure, the
  // helper's log is shown.
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "mid.done"); }, 60s))
      << orvel::test::read_file(folder / "helper.log");
  // "1 1 1" means the close succeeded while the helper's own child and the mid.sh shell both
  // survived. The sibling sleeper must be gone.
  EXPECT_EQ(orvel::test::read_file(folder / "result"), "1 1 1\n") << "closed, own child alive, parent alive";
  EXPECT_FALSE(is_process_running(sleeper));
  EXPECT_TRUE(root.reap(2s));
}

// ---------------------------------------------------------------------------
// Terminating scripted Windows process trees

// R has children A (with A1, A2) and B (with B1): termination order A1, A2, A,
// B1, B, R.
std::vector<ScriptedProcess> windows_tree() {
  // Rows are {pid, parent}.
  return {{1, 0}, {100, 1}, {10, 100}, {20, 100}, {11, 10}, {12, 10}, {21, 20}};
}

TEST(WindowsTermination, RootFirstThenTerminationOrderAndEveryHandleClosed) {
  ScopedPlatformName windows("Windows");
  ScriptedProcessTable table(windows_tree());
  ScopedService<ProcessTable> scope(table);
  bool result = false;
  EXPECT_EQ(printed([&] { result = terminate_process_tree(100, 5.0); }), "");
  EXPECT_TRUE(result);
  // The liveness open asks for 1048576. Each open for termination asks for 1048577, which adds the
  // 0x1 that the failure cases refuse.
  EXPECT_EQ(table.calls_starting("open "),
            (std::vector<std::string>{"open 100 1048576", "open 11 1048577", "open 12 1048577", "open 10 1048577",
                                      "open 21 1048577", "open 20 1048577", "open 100 1048577"}));
  // The root is terminated first. The rest follow the reverse of the walk: the walk gives 20, 21,
  // 10, 12, 11, so termination runs 11, 12, 10, 21, 20.
  EXPECT_EQ(table.calls_starting("terminate "),
            (std::vector<std::string>{"terminate 100 1", "terminate 11 1", "terminate 12 1", "terminate 10 1",
                                      "terminate 21 1", "terminate 20 1"}));
  const auto waits = table.calls_starting("wait ");
  ASSERT_EQ(waits.size(), 7u);  // the liveness test, then the termination order, root last
  // Each wait after the liveness test gets the time left of one 5 s deadline, in milliseconds, so
  // it falls between 4000 and 5000.
  for (std::size_t i = 1; i < waits.size(); ++i) {
    const auto ms = std::stoul(waits[i].substr(waits[i].rfind(' ') + 1));
    EXPECT_LE(ms, 5000u);
    EXPECT_GE(ms, 4000u);
  }
  EXPECT_EQ(waits.back().substr(0, 9), "wait 100 ");
  EXPECT_EQ(table.open_handles(), 0u);
}

TEST(WindowsTermination, FailuresAreReportedAndNoHandleStaysOpen) {
  using OnTerminate = ScriptedProcess::OnTerminate;
  struct Case {
    const char* name;
    std::function<void(std::vector<ScriptedProcess>&)> script;
    bool snapshot_fails;
    bool expected;
    std::string expected_line;
    std::vector<std::string> expected_terminations;
  };
  // Returns a change that is applied to the row with the given pid before the table is built.
  const auto set = [](std::uint32_t pid, std::function<void(ScriptedProcess&)> change) {
    return [pid, change](std::vector<ScriptedProcess>& rows) {
      for (auto& row : rows) {
        if (row.pid == pid) change(row);
      }
    };
  };
  const std::vector<std::string> all{"terminate 100 1", "terminate 11 1", "terminate 12 1", "terminate 10 1",
                                     "terminate 21 1", "terminate 20 1"};
  // An exited descendant is skipped, and a terminate that fails on an exited process still counts
  // as success. Failing to open any running process stops before any termination, so every process
  // is opened before the first terminate. A failed terminate stops at that process. A process
  // still running at the 0.5 s deadline is reported after all processes were terminated.
  const std::vector<Case> cases{
      {"descendant gone before it is opened", set(12, [](auto& row) { row.running = false; }), false, true, "",
       {"terminate 100 1", "terminate 11 1", "terminate 10 1", "terminate 21 1", "terminate 20 1"}},
      {"terminate fails on an exited process", set(21, [](auto& row) { row.on_terminate = OnTerminate::fails_exited; }),
       false, true, "", all},
      {"running process cannot be opened", set(10, [](auto& row) { row.refused_access = 0x1; }), false, false,
       "[ERROR]: Unable to open PID 10 for termination.\n", {}},
      // Refusing SYNCHRONIZE too hides a process from the liveness test; it still runs.
      {"running process refuses every access", set(10, [](auto& row) { row.refused_access = 0x100001; }), false,
       false, "[ERROR]: Unable to open PID 10 for termination.\n", {}},
      {"running root refuses every access", set(100, [](auto& row) { row.refused_access = 0x100001; }), false,
       false, "[ERROR]: Unable to open PID 100 for termination.\n", {}},
      {"terminate fails on a running process", set(10, [](auto& row) { row.on_terminate = OnTerminate::fails; }), false,
       false, "[ERROR]: Unable to terminate PID 10.\n",
       {"terminate 100 1", "terminate 11 1", "terminate 12 1", "terminate 10 1"}},
      {"process outlives the deadline", set(12, [](auto& row) { row.on_terminate = OnTerminate::keeps_running; }), false,
       false, "[ERROR]: PID 12 did not exit after termination.\n", all},
      {"snapshot fails", {}, true, false, "[ERROR]: Unable to inspect process tree for PID 100.\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedPlatformName windows("Windows");
    auto rows = windows_tree();
    if (c.script) c.script(rows);
    ScriptedProcessTable table(rows);
    table.snapshot_fails = c.snapshot_fails;
    ScopedService<ProcessTable> scope(table);
    bool result = !c.expected;
    EXPECT_EQ(printed([&] { result = terminate_process_tree(100, 0.5); }), c.expected_line);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(table.calls_starting("terminate "), c.expected_terminations);
    EXPECT_EQ(table.open_handles(), 0u);
  }
}

TEST(WindowsTermination, CallerItsChildrenAndItsAncestorsBelowTheRootAreLeftAlone) {
  ScopedPlatformName windows("Windows");
  // Rows hold 32-bit ids, so the test's own pid is narrowed to match.
  const auto self = static_cast<std::uint32_t>(::getpid());
  // 100 -> 10 -> 11 (the caller's parent) -> caller -> 12 (its child); 100 -> 20; 11 -> 13.
  // A row naming 100 as child of 20 makes a cycle back to the root.
  ScriptedProcessTable table({{100, 1}, {10, 100}, {11, 10}, {self, 11}, {12, self}, {13, 11}, {20, 100}, {100, 20}});
  ScopedService<ProcessTable> scope(table);
  EXPECT_TRUE(terminate_process_tree(100));
  // 10 and 11 are the caller's ancestors, and 12 is its child, so all three are spared along with
  // the caller. The row that lists 100 below 20 makes a cycle, yet 100 is still terminated only
  // once.
  EXPECT_EQ(table.calls_starting("terminate "),
            (std::vector<std::string>{"terminate 100 1", "terminate 13 1", "terminate 20 1"}));
  EXPECT_EQ(table.open_handles(), 0u);
}

}  // namespace
