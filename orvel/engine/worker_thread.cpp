/*
 * Gives each operation thread one owned worker and turns any failure that escapes the worker's run
 * into that worker's failure signal, so the page receives exactly one finishing signal per run.
 * The worker pointer is atomic because quit, called on the GUI thread, can release it while run
 * reads it on the operation thread.
 */
#include "orvel/engine/worker_thread.h"

#include <exception>
#include <string>

#include "orvel/utilities/log.h"

OrvelWorker::OrvelWorker(QObject* parent) : QObject(parent) {}

OrvelWorker::~OrvelWorker() = default;

OrvelWorkerThread::OrvelWorkerThread(OrvelWorker* worker) : QThread(nullptr), worker_(worker) {}

OrvelWorkerThread::~OrvelWorkerThread() { delete worker_.exchange(nullptr); }

OrvelWorker* OrvelWorkerThread::worker() const { return worker_.load(std::memory_order_acquire); }

void OrvelWorkerThread::quit() {
  if (OrvelWorker* held = worker_.exchange(nullptr, std::memory_order_acq_rel)) held->deleteLater();
  QThread::quit();
}

void OrvelWorkerThread::run() {
  OrvelWorker* held = worker();
  if (!held) return;
  std::string failure;
  try {
    held->run();
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "Unknown error";
  }
  // A std::exception whose what() is empty still reports a reason.
  if (failure.empty()) failure = "Unknown error";
  orvel::log::error("Unexpected error in the operation", failure);
  try {
    held->report_unexpected_failure(QString::fromStdString("Unexpected error: " + failure));
  } catch (...) {
    orvel::log::error("Could not report the failure of the operation");
  }
}
