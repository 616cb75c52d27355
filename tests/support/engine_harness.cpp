/*
 * OperationRun runs a body on an OrvelWorkerThread whose RecordingWorker logs every report it is
 * asked to emit. It waits for the thread to finish, copies the events, and answers prefix queries
 * over that copy.
 */
#include "support/engine_harness.h"

namespace orvel::test {

OperationRun::OperationRun(OrvelBaseManager& manager, std::function<void()> body,
                           std::function<void(OrvelBaseManager&, const std::string&)> on_event) {
  auto* worker = new RecordingWorker(std::move(body));
  if (on_event) worker->on_event = [&manager, on_event](const std::string& event) { on_event(manager, event); };
  auto* thread = new OrvelWorkerThread(worker);
  manager.current_thread = thread;
  thread->start();
  // wait() blocks until the body ends, so the events copied next are complete.
  thread->wait();
  events_ = worker->events();
  manager.current_thread = nullptr;
  delete thread;
}

std::size_t OperationRun::count(const std::string& prefix) const {
  std::size_t n = 0;
  for (const auto& event : events_) n += event.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

std::vector<std::string> OperationRun::statistics() const {
  std::vector<std::string> texts;
  for (const auto& event : events_) {
    // substr(11) drops the 11-character "statistics:" prefix, just as substr(7) below drops
    // "status:".
    if (event.rfind("statistics:", 0) == 0) texts.push_back(event.substr(11));
  }
  return texts;
}

std::vector<std::string> OperationRun::statuses() const {
  std::vector<std::string> texts;
  for (const auto& event : events_) {
    if (event.rfind("status:", 0) == 0) texts.push_back(event.substr(7));
  }
  return texts;
}

}  // namespace orvel::test
