#pragma once
// The thread and worker shapes shared by the install, update and uninstall
// engines.
//
// An operation runs on one `OrvelWorkerThread`. The thread owns one worker (an
// `OrvelWorker`, a QObject created on the GUI thread and never moved), whose
// signals carry the operation's reports to the pages. The thread runs no event
// loop: its body is the worker's `run`.
//
//   class OrvelInstallWorker : public OrvelWorker, public OrvelProgressReporter,
//                              public OrvelFlowReporter {
//     Q_OBJECT
//    public:
//     explicit OrvelInstallWorker(Installer* installer);
//     void run() override;                               // the whole install
//     void report_unexpected_failure(const QString& message) override {
//       emit finished_error_signal(message);
//     }
//     void emit_update_task_signal() override { emit update_task_signal(); }
//     ...
//    signals:
//     void update_task_signal();
//     ...
//   };
//   class OrvelInstallThread : public OrvelWorkerThread {
//    public:
//     explicit OrvelInstallThread(Installer* installer)
//         : OrvelWorkerThread(new OrvelInstallWorker(installer)) {}
//   };

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>

// Base of the three workers.
class OrvelWorker : public QObject {
  Q_OBJECT

 public:
  explicit OrvelWorker(QObject* parent = nullptr);
  ~OrvelWorker() override;

  // Performs the engine's whole operation on the operation's thread and ends
  // it with exactly one finishing signal.
  virtual void run() = 0;

  // Ends a run whose operation raised a failure instead of returning one:
  // emits the worker's finishing signal for a failure with `message`.
  virtual void report_unexpected_failure(const QString& message) = 0;
};

// Implemented by the workers whose engines download and extract archives
// (install and update). The engine base emits its progress reports through
// these; a worker without them (uninstall) is never asked for progress.
class OrvelProgressReporter {
 public:
  virtual ~OrvelProgressReporter() = default;
  virtual void emit_update_task_signal() = 0;
  virtual void emit_update_total_signal() = 0;
  virtual void emit_increase_total_step_counter_signal() = 0;
  virtual void emit_statistics_signal(const QString& statistics) = 0;
};

// Implemented by the workers whose engines run install or update flows: the
// flows' own reports (a status line, emptying the step bar, the busy
// indicator). The engine base emits them through `emit_status` and friends.
class OrvelFlowReporter {
 public:
  virtual ~OrvelFlowReporter() = default;
  virtual void emit_status_signal(const QString& status) = 0;
  virtual void emit_clear_bar_signal() = 0;
  virtual void emit_show_spinner_signal() = 0;
  virtual void emit_hide_spinner_signal() = 0;
};

// Base of the three operation threads.
class OrvelWorkerThread : public QThread {
  Q_OBJECT

 public:
  // Takes ownership of `worker`. Construct on the GUI thread.
  explicit OrvelWorkerThread(OrvelWorker* worker);
  // Deletes a worker still held. Destroy only a thread that is not running.
  ~OrvelWorkerThread() override;

  // The worker, or nullptr once `quit` has released it.
  OrvelWorker* worker() const;

  // Schedules the worker's deletion and drops it (when still held), then quits
  // the thread's event loop. Neither stops nor waits for a running operation.
  // Hides QThread::quit: call it through this type.
  void quit();

 protected:
  // Runs the worker's `run`. A failure that escapes it becomes the worker's
  // failure finishing signal, so every run ends with one finishing signal.
  void run() override;

 private:
  std::atomic<OrvelWorker*> worker_;
};
