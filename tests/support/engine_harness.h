#pragma once
// Runs engine-base code on a real operation thread with a worker that records
// the progress reports it is asked to emit.
//
//   OrvelBaseManager manager(nullptr);
//   orvel::test::OperationRun run(manager, [&] { ok = manager.download_archive(...); });
//   run.events()  // {"task", "statistics:1.0 / 10.0 MB - ...", "total", ..., "step"}
//
// The flows' own reports are recorded as "status:<text>", "clear",
// "spinner:show" and "spinner:hide".

#include <QString>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "orvel/engine/manager.h"

namespace orvel::test {

class RecordingWorker : public OrvelWorker, public OrvelProgressReporter, public OrvelFlowReporter {
 public:
  explicit RecordingWorker(std::function<void()> body) : body_(std::move(body)) {}

  void run() override { body_(); }
  void report_unexpected_failure(const QString& message) override { record("failure:" + message.toStdString()); }

  void emit_update_task_signal() override { record("task"); }
  void emit_update_total_signal() override { record("total"); }
  void emit_increase_total_step_counter_signal() override { record("step"); }
  void emit_statistics_signal(const QString& statistics) override {
    record("statistics:" + statistics.toStdString());
  }
  void emit_status_signal(const QString& status) override { record("status:" + status.toStdString()); }
  void emit_clear_bar_signal() override { record("clear"); }
  void emit_show_spinner_signal() override { record("spinner:show"); }
  void emit_hide_spinner_signal() override { record("spinner:hide"); }

  // Called on the operation thread after each recorded event.
  std::function<void(const std::string&)> on_event;

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(const std::string& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    if (on_event) on_event(event);
  }

  std::function<void()> body_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Starts `body` on a new operation thread of `manager`, waits for it to end,
// then releases the thread (the recorded events stay readable).
class OperationRun {
 public:
  OperationRun(OrvelBaseManager& manager, std::function<void()> body,
               std::function<void(OrvelBaseManager&, const std::string&)> on_event = {});

  const std::vector<std::string>& events() const { return events_; }
  // Events of one kind ("task", "total", "step", "statistics:...", "status:...", "failure:...").
  std::size_t count(const std::string& prefix) const;
  std::vector<std::string> statistics() const;
  // The status texts, in order.
  std::vector<std::string> statuses() const;

 private:
  std::vector<std::string> events_;
};

}  // namespace orvel::test
