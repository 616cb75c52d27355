// Engine base: progress percentages, cancellation, worker access and the
// shared operation thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "orvel/engine/manager.h"
#include "orvel/platform/platform.h"
#include "support/engine_harness.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"

using namespace std::chrono_literals;

// The expected percents are what the engine reports for each pair: whole numbers cut down, never
// rounded up (1 of 3 gives 33, 2 of 3 gives 66), 57 of 100 giving 56 and 29 of 100 giving 28, an
// end of 0 giving 0 whatever the current count, and a current count past the end giving more than
// 100 (150 of 100 gives 150).
TEST(EngineProgress, WholePercentTruncated) {
  OrvelBaseManager manager(nullptr);
  // Checked before any set_progress call, so this is the state straight after construction.
  EXPECT_EQ(manager.get_progress(), 0) << "a fresh engine has no total";
  struct Case {
    std::int64_t current, end, percent;
  };
  // The last two cases use counts past 2^32, so a 32-bit intermediate in the calculation would
  // give a wrong 50 and 100.
  const Case cases[] = {{5, 0, 0},     {57, 100, 56}, {29, 100, 28},   {1, 3, 33},  {2, 3, 66},
                        {3, 3, 100},   {150, 100, 150}, {0, 5, 0},
                        // byte counts of archives above 4 GiB
                        {6'000'000'000, 12'000'000'000, 50}, {12'000'000'000, 12'000'000'000, 100}};
  for (const auto& c : cases) {
    // Each case overwrites both counters, so the cases do not depend on their order.
    manager.set_progress(c.current, c.end);
    EXPECT_EQ(manager.get_progress(), c.percent) << c.current << " of " << c.end;
  }
}

// Without an operation thread the accessors either return null or throw, sleeping does not wait,
// and cancelling only raises a flag.
TEST(EngineState, ConstructionAndCancelFlag) {
  // The platform name is read at construction, so the scope must be opened before the manager is
  // built.
  orvel::platform::ScopedPlatformName darwin("Darwin");
  OrvelBaseManager manager(nullptr);
  EXPECT_EQ(manager.os_name, "Darwin");
  EXPECT_EQ(manager.get_current_thread(), nullptr);
  // Asking for a worker with no thread set is a logic_error, not a null result.
  EXPECT_THROW(manager.get_current_worker(), std::logic_error);

  const auto before = std::chrono::steady_clock::now();
  // 3000 ms are asked for, but the call must come back in under 500 ms because there is no thread
  // to put to sleep.
  manager.sleep_thread_for_ms(3000);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << "no thread: no sleep";

  manager.set_progress(7, 9);
  EXPECT_FALSE(manager.cancel_requested());
  // Called twice to show that a repeated cancel is accepted and changes nothing further.
  manager.terminate_thread();
  manager.terminate_thread();
  EXPECT_TRUE(manager.cancel_requested());
  // Cancelling leaves the progress counters at the 7 of 9 set above.
  EXPECT_EQ(manager.progress.current.load(), 7);
  EXPECT_EQ(manager.progress.end.load(), 9);
  EXPECT_EQ(manager.get_current_thread(), nullptr);
}

namespace {

// A worker that runs a body and records a failure report.
class ProbeWorker : public OrvelWorker {
 public:
  // The body runs on the operation thread when run() is called.
  explicit ProbeWorker(std::function<void()> body) : body_(std::move(body)) {}
  void run() override { body_(); }
  // Keeps the report as a std::string so that tests can compare it after the thread has ended.
  void report_unexpected_failure(const QString& message) override { failure = message.toStdString(); }
  std::string failure;

 private:
  std::function<void()> body_;
};

}  // namespace

// The worker is reachable through the manager from inside its own run, and quitting the thread
// detaches it before the manager lets go of the thread.
TEST(OperationThread, WorkerIsReachedFromTheThreadAndReleasedByQuit) {
  OrvelBaseManager manager(nullptr);
  OrvelWorker* seen = nullptr;
  // The lambda reads the current worker on the operation thread itself, so seen is only meaningful
  // after wait() returns.
  auto* worker = new ProbeWorker([&] { seen = manager.get_current_worker(); });
  auto* thread = new OrvelWorkerThread(worker);
  // The test never deletes thread or worker itself; they are left to the manager and to deferred
  // deletion.
  ASSERT_TRUE(manager.start_operation_thread(thread));
  ASSERT_TRUE(thread->wait(5000));
  EXPECT_EQ(seen, worker);

  thread->quit();
  // After quit the thread no longer points at its worker.
  EXPECT_EQ(thread->worker(), nullptr);
  // The manager still holds the thread here, yet reports no worker rather than throwing as it does
  // when no thread is set.
  EXPECT_EQ(manager.get_current_worker(), nullptr) << "after quit, before the thread is cleared";
  thread->quit();  // a second quit only quits

  // Releasing clears the manager's pointer without waiting on or cancelling anything.
  manager.release_operation_thread();
  EXPECT_EQ(manager.current_thread, nullptr);
  // Runs the pending deferred deletions now, because no event loop runs in this test to do it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// An exception escaping run() becomes a failure report with the text "Unexpected error: " followed
// by what().
TEST(OperationThread, ThrownFailureBecomesTheFailureReport) {
  auto* worker = new ProbeWorker([] { throw std::runtime_error("disk on fire"); });
  OrvelWorkerThread thread(worker);
  thread.start();
  ASSERT_TRUE(thread.wait(5000));
  // The report is read after wait() returns, so the worker thread has finished writing it.
  EXPECT_EQ(worker->failure, "Unexpected error: disk on fire");
}

// While one operation thread runs, a second start is refused and the first stays current; stopping
// raises the cancel flag and clears the thread only once it has ended.
TEST(OperationThread, SecondStartIsRefusedWhileRunning) {
  OrvelBaseManager manager(nullptr);
  std::atomic<bool> release{false};
  auto* first = new OrvelWorkerThread(new ProbeWorker([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  ASSERT_TRUE(manager.start_operation_thread(first));
  // The refused thread and its worker are never started.
  EXPECT_FALSE(manager.start_operation_thread(new OrvelWorkerThread(new ProbeWorker([] {}))));
  EXPECT_EQ(manager.current_thread, first);

  // The body ignores the cancel flag, so a 50 ms stop times out and returns false while the thread
  // keeps running.
  EXPECT_FALSE(manager.stop_operation_thread(50ms)) << "still running";
  EXPECT_TRUE(manager.cancel_requested());
  release = true;
  // Once the body is allowed to end, the stop succeeds within its limit and clears current_thread.
  EXPECT_TRUE(manager.stop_operation_thread(5s));
  EXPECT_EQ(manager.current_thread, nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Discarding raises the cancel flag like stopping, but a thread that has ended is deleted right
// away together with its worker.
TEST(OperationThread, DiscardWaitsUpToItsLimitThenDeletesTheThreadWithItsWorkerAtOnce) {
  OrvelBaseManager manager(nullptr);
  std::atomic<bool> release{false};
  auto* worker = new ProbeWorker([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  bool worker_gone = false;
  // Records the worker's destruction, so the test can tell when the worker is deleted.
  QObject::connect(worker, &QObject::destroyed, [&] { worker_gone = true; });
  auto* thread = new OrvelWorkerThread(worker);
  ASSERT_TRUE(manager.start_operation_thread(thread));

  // A discard that times out leaves the running thread in place and deletes nothing.
  EXPECT_FALSE(manager.discard_operation_thread(50ms)) << "still running";
  EXPECT_TRUE(manager.cancel_requested());
  EXPECT_EQ(manager.current_thread, thread) << "a running thread is left alone";
  EXPECT_FALSE(worker_gone);
  release = true;
  // With no limit given, the call waits until the released body ends.
  EXPECT_TRUE(manager.discard_operation_thread());
  EXPECT_EQ(manager.current_thread, nullptr);
  EXPECT_TRUE(worker_gone) << "deleted at once, not handed to deferred deletion";
  // A second discard with no thread set reports success.
  EXPECT_TRUE(manager.discard_operation_thread()) << "nothing left to discard";
}

// The thread lives on the stack, so it is handed to the manager by hand instead of through
// start_operation_thread.
TEST(OperationThread, ProgressReportsNeedAReportingWorker) {
  // A worker without progress reports (the uninstall shape) is never asked for
  // them: the extraction fails cleanly instead.
  const auto folder = orvel::test::make_temp_dir("no-reports");
  orvel::test::ZipBuilder().file("a.txt", "a").write(folder / "a.zip");
  OrvelBaseManager manager(nullptr);
  bool result = true;
  auto* worker = new ProbeWorker(
      [&] { result = manager.decompress_zip_zipfile((folder / "a.zip").string(), (folder / "out").string(), true); });
  OrvelWorkerThread thread(worker);
  // Setting current_thread lets the extraction find its worker through the manager.
  manager.current_thread = &thread;
  thread.start();
  ASSERT_TRUE(thread.wait(5000));
  // Cleared before the stack thread is destroyed, so the manager never holds a pointer to a
  // destroyed object.
  manager.current_thread = nullptr;
  EXPECT_FALSE(result);
  // The extraction returns false without throwing, so no unexpected failure is reported.
  EXPECT_TRUE(worker->failure.empty());
  EXPECT_TRUE(std::filesystem::exists(folder / "a.zip")) << "a failed extraction keeps the archive";
}
