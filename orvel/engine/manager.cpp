/*
 * Implements the engine base that the install, update and uninstall engines share: bookkeeping for
 * the operation thread, the progress pair and cancel flag, reports sent through the running
 * worker, removal of the earlier product at the end of a flow, and access to configuration.json
 * and the release manifest. Each report helper finds the worker anew through `current_thread` and
 * casts it to the reporter interface it needs; when the cast fails it throws. A thread is started
 * only while none runs, and it is released by one of three paths: a deferred delete, a stop with a
 * timeout, or an immediate delete. Configuration edits read the file, change only the version
 * members and save atomically. Manifest reads pick the platform's section and check only the last
 * entry of each list.
 */
#include "orvel/engine/manager.h"

#include <QDeadlineTimer>
#include <QString>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "orvel/config/config.h"
#include "orvel/engine/legacy_kolv_cleanup.h"
#include "orvel/platform/platform.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"
#include "orvel/utilities/requests.h"

OrvelBaseManager::OrvelBaseManager(OrvelLinker* linker_)
    : linker(linker_), os_name(orvel::platform::platform_name()) {}

OrvelBaseManager::~OrvelBaseManager() = default;

OrvelWorkerThread* OrvelBaseManager::get_current_thread() const { return current_thread; }

OrvelWorker* OrvelBaseManager::get_current_worker() const {
  if (!current_thread) throw std::logic_error("No operation thread is running");
  return current_thread->worker();
}

void OrvelBaseManager::sleep_thread_for_ms(int ms) const {
  // A zero or negative duration also returns at once, so the cast to unsigned long never sees a
  // negative number.
  if (!current_thread || ms <= 0) return;
  QThread::msleep(static_cast<unsigned long>(ms));
}

void OrvelBaseManager::pause_unless_cancelled(int ms) const {
  if (!current_thread || ms <= 0) return;
  constexpr int SLICE_MS = 50;
  // The steady clock keeps the deadline fixed even when the wall clock is changed during the
  // pause.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // When the flag is already raised, the loop body never runs and the call returns without
  // sleeping.
  while (!cancel_requested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // Sleeps at most one 50 ms slice, so a raised flag is seen within a slice. For example, 120 ms
    // sleeps 50, 50, then 20.
    QThread::msleep(static_cast<unsigned long>(std::min<std::int64_t>(left.count(), SLICE_MS)));
  }
}

OrvelProgressReporter* OrvelBaseManager::progress_reporter() const {
  OrvelWorker* worker = get_current_worker();
  if (!worker) throw std::runtime_error("The operation's worker has been released");
  // The worker may implement only one of the two reporter interfaces, so each helper checks for
  // its own.
  auto* reporter = dynamic_cast<OrvelProgressReporter*>(worker);
  if (!reporter) throw std::runtime_error("The operation's worker does not report progress");
  return reporter;
}

OrvelFlowReporter* OrvelBaseManager::flow_reporter() const {
  OrvelWorker* worker = get_current_worker();
  if (!worker) throw std::runtime_error("The operation's worker has been released");
  auto* reporter = dynamic_cast<OrvelFlowReporter*>(worker);
  if (!reporter) throw std::runtime_error("The operation's worker does not report flow events");
  return reporter;
}

void OrvelBaseManager::emit_status(const std::string& status) const {
  flow_reporter()->emit_status_signal(QString::fromStdString(status));
}
void OrvelBaseManager::emit_clear_bar() const { flow_reporter()->emit_clear_bar_signal(); }
void OrvelBaseManager::emit_show_spinner() const { flow_reporter()->emit_show_spinner_signal(); }
void OrvelBaseManager::emit_hide_spinner() const { flow_reporter()->emit_hide_spinner_signal(); }

// --- progress and cancellation ------------------------------------------------

void OrvelBaseManager::set_progress(std::int64_t current, std::int64_t end) {
  // The two stores are not atomic as a pair. A reader may see the new `current` with the old `end`
  // for a moment. That is harmless because the pair only feeds a displayed percent.
  progress.current.store(current, std::memory_order_relaxed);
  progress.end.store(end, std::memory_order_relaxed);
}

std::int64_t OrvelBaseManager::get_progress() const {
  const std::int64_t end = progress.end.load(std::memory_order_relaxed);
  const std::int64_t current = progress.current.load(std::memory_order_relaxed);
  // An unknown total gives 0, which also avoids dividing by zero.
  if (end <= 0) return 0;
  // Example: 3 of 7 gives 42.857..., truncated to 42. A `current` past `end` gives more than 100;
  // it is not capped here.
  const double percent = std::trunc(static_cast<double>(current) / static_cast<double>(end) * 100.0);
  // Keeps the conversion defined for absurd pairs; real pairs never get near.
  constexpr double limit = 9.2e18;
  return static_cast<std::int64_t>(std::clamp(percent, -limit, limit));
}

void OrvelBaseManager::terminate_thread() { cancel_operation.store(true, std::memory_order_relaxed); }

bool OrvelBaseManager::cancel_requested() const { return cancel_operation.load(std::memory_order_relaxed); }

// --- operation thread bookkeeping -------------------------------------------------

bool OrvelBaseManager::start_operation_thread(OrvelWorkerThread* thread) {
  if (current_thread && current_thread->isRunning()) {
    orvel::log::warning("An operation is already running");
    // The refused thread was never started, so it is deleted at once rather than through the event
    // loop.
    delete thread;
    return false;
  }
  // An earlier thread that has finished is handed to deferred deletion before its pointer is
  // overwritten.
  if (current_thread) release_operation_thread();
  current_thread = thread;
  thread->start();
  return true;
}

void OrvelBaseManager::release_operation_thread() {
  OrvelWorkerThread* thread = current_thread;
  if (!thread) return;
  if (thread->isRunning()) thread->quit();
  // The run ends right after its finishing signal; the thread object (and the
  // worker it hands to deferred deletion) must outlive that run.
  thread->wait();
  // Unlike `discard_operation_thread`, the object is deleted later from the event loop, not here.
  thread->deleteLater();
  current_thread = nullptr;
}

bool OrvelBaseManager::stop_operation_thread(std::chrono::milliseconds timeout) {
  terminate_thread();
  OrvelWorkerThread* thread = current_thread;
  if (!thread) return true;
  // At the timeout the cancel flag stays raised and `current_thread` stays set, so a later call
  // can wait again.
  if (!thread->wait(QDeadlineTimer(timeout.count()))) return false;
  // The thread has ended, so the quit is skipped and the wait returns at once; only the deferred
  // deletion and the clearing remain.
  release_operation_thread();
  return true;
}

bool OrvelBaseManager::discard_operation_thread(std::optional<std::chrono::milliseconds> limit) {
  terminate_thread();
  OrvelWorkerThread* thread = current_thread;
  if (!thread) return true;
  // With no limit the wait blocks until the run has returned, however long that takes.
  const bool ended = limit ? thread->wait(QDeadlineTimer(limit->count())) : thread->wait();
  if (!ended) return false;
  // The pointer is cleared before the delete, so nothing reads a freed thread through it.
  current_thread = nullptr;
  delete thread;
  return true;
}

std::optional<OperationResult> OrvelBaseManager::remove_legacy_kolvane(const std::string& done,
                                                                      const std::string& activity) {
  // Built without arguments, the cleanup uses the platform in force, the process environment and
  // the real home folder. An exception from `is_installed` is not caught here and leaves this
  // method.
  orvel::engine::LegacyKOLVCleanup cleanup;
  if (!cleanup.is_installed()) return std::nullopt;
  emit_status("Removing previous Kolvane installation");
  emit_show_spinner();
  // A failed removal does not throw; it comes back as `success` false with the reason in
  // `message`.
  const auto removal = cleanup.remove();
  emit_hide_spinner();
  if (!removal.success) {
    return OperationResult{false, std::string(OrvelText::APP_NAME) + " was " + done +
                                      " successfully, but Kolvane could not be safely removed: " + removal.message};
  }
  orvel::log::info("Kolvane removed after Vantrel " + activity + ".");
  // None means there is nothing for the flow to report: the product was absent, or it was removed.
  return std::nullopt;
}

// --- configuration.json and versions.yaml ---------------------------------------

namespace {

std::string config_path() { return OrvelPath::join({OrvelPath::APP_USER_DATA_DIR, OrvelPath::APP_CONFIG_FILENAME}); }

std::string upper_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

const char* const VERSION_LISTS[] = {"APPLICATION", "MODEL", "BINARIES"};

// A text fit for a one-line diagnostic: control characters as \xNN.
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Example: "a\tb" becomes "a\x09b". Bytes from 0x80 up pass unchanged, so UTF-8 text stays
    // readable.
    if (byte < 0x20 || byte == 0x7F) {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<nlohmann::ordered_json> OrvelBaseManager::read_application_config() {
  try {
    // The read is bounded by MAX_RECORD_FILE_BYTES. Read failures and parse errors both end in the
    // catch below.
    const std::string text = orvel::app_ops::read_file_with_bound(config_path(), orvel::app_ops::MAX_RECORD_FILE_BYTES);
    auto value = nlohmann::ordered_json::parse(text);
    // The JSON literal null gives nullopt without an error line.
    if (value.is_null()) return std::nullopt;
    return value;
  } catch (const std::exception& error) {
    orvel::log::error("Error reading versions from file", error.what());
    return std::nullopt;
  }
}

bool OrvelBaseManager::holds_nothing(const nlohmann::ordered_json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  // The number is compared as a double, so 0, 0.0 and -0.0 all count as holding nothing.
  if (value.is_number()) return value.get<double>() == 0.0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  return value.empty();
}

bool OrvelBaseManager::section_holds_nothing(const YAML::Node& node) {
  // A YAML null such as `~` or an empty value counts as nothing, just like a missing key.
  if (!node.IsDefined() || node.IsNull()) return true;
  if (node.IsMap() || node.IsSequence()) return node.size() == 0;
  return node.IsScalar() && node.Scalar().empty();
}

std::string OrvelBaseManager::recorded_install_directory(const nlohmann::ordered_json& config,
                                                         const std::string& platform) {
  const std::string where = "install_directory in " + OrvelPath::APP_CONFIG_FILENAME;
  // The checks run in this order, so the first fault found decides the message.
  if (!config.is_object()) throw std::runtime_error(OrvelPath::APP_CONFIG_FILENAME + " does not hold an object");
  const auto member = config.find("install_directory");
  if (member == config.end()) throw std::runtime_error(OrvelPath::APP_CONFIG_FILENAME + " has no install_directory");
  if (!member->is_string()) throw std::runtime_error(where + " is not a text");
  const auto& base = member->get_ref<const std::string&>();
  if (base.empty()) throw std::runtime_error(where + " is empty");
  if (base.find('\0') != std::string::npos) throw std::runtime_error(where + " holds a NUL character");
  if (!orvel::app_ops::is_absolute_path(base, platform)) {
    // The text is passed through `printable`, so control characters in the recorded value cannot
    // break the log line.
    throw std::runtime_error(where + " is not an absolute path: '" + printable(base) + "'");
  }
  return base;
}

bool OrvelBaseManager::is_safe_version(const std::string& version) {
  // Only the exact texts "." and ".." are refused. "..." and "1.2.3" pass, while "../x" fails on
  // its '/'.
  if (version.empty() || version == "." || version == "..") return false;
  for (const char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::string OrvelBaseManager::latest_version(const YAML::Node& section, const std::string& list_name) {
  if (!section.IsMap()) throw std::runtime_error("The manifest section is not a map");
  const YAML::Node list = section[list_name];
  if (!list.IsDefined() || list.IsNull()) throw std::runtime_error("Missing list '" + list_name + "'");
  if (!list.IsSequence()) throw std::runtime_error("'" + list_name + "' is not a list");
  if (list.size() == 0) throw std::runtime_error("The list '" + list_name + "' is empty");
  // Only the last entry counts as the latest; the list is not sorted or compared here.
  const YAML::Node last = list[list.size() - 1];
  if (!last.IsScalar()) throw std::runtime_error("The last entry of '" + list_name + "' is not a version text");
  const std::string& text = last.Scalar();
  if (!is_safe_version(text)) throw std::runtime_error("Invalid version in '" + list_name + "': '" + printable(text) + "'");
  return text;
}

bool OrvelBaseManager::update_application_config(const std::string& new_app_version,
                                                 const std::string& new_model_version,
                                                 const std::string& new_binaries_version) {
  try {
    auto config = read_application_config();
    // A missing, unreadable or empty configuration is never rebuilt. The throw lands in the catch
    // and the call returns false.
    if (!config || holds_nothing(*config)) throw std::runtime_error("Current configuration is not available.");
    // An empty argument leaves that member as it is. Assigning to an ordered_json member keeps its
    // position, and a new member is appended.
    if (!new_app_version.empty()) (*config)["application_version"] = new_app_version;
    if (!new_model_version.empty()) (*config)["model_version"] = new_model_version;
    if (!new_binaries_version.empty()) (*config)["binaries_version"] = new_binaries_version;
    orvel::app_ops::save_json_atomically(config_path(), *config);
    orvel::log::info("Application configuration updated successfully.");
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error updating application config", error.what());
    return false;
  }
}

std::optional<YAML::Node> OrvelBaseManager::get_available_versions() const {
  try {
    const auto response = OrvelRequestHandler::get(OrvelServer::VERSION_FILE_URL);
    const YAML::Node document = YAML::Load(response.text());
    if (section_holds_nothing(document)) throw std::runtime_error("No data found in the response");
    if (!document.IsMap()) throw std::runtime_error("The manifest is not a map of platform sections");
    // The section key is the platform name in capitals; for example "Darwin" looks up "DARWIN".
    const std::string key = upper_ascii(os_name);
    const YAML::Node section = document[key];
    if (!section.IsDefined()) throw std::runtime_error("No section '" + key + "' in the manifest");
    // A section that is present but null gives nullopt without an error line.
    if (section.IsNull()) return std::nullopt;
    if (section.IsMap()) {
      // Only the latest (last) entry of a list is ever used; older entries
      // stay as the text written and are never checked.
      for (const char* list_name : VERSION_LISTS) {
        const YAML::Node list = section[list_name];
        // Lists that are missing, not sequences or empty are skipped here; `latest_version`
        // rejects them when a flow asks for them.
        if (!list.IsDefined() || !list.IsSequence() || list.size() == 0) continue;
        const YAML::Node latest = list[list.size() - 1];
        // A latest entry that is not a scalar is not rejected here either; only a scalar text that
        // fails `is_safe_version` fails the read.
        if (latest.IsScalar() && !is_safe_version(latest.Scalar())) {
          throw std::runtime_error(std::string("Invalid version in '") + list_name + "': '" +
                                   printable(latest.Scalar()) + "'");
        }
      }
    }
    return section;
  } catch (const std::exception& error) {
    orvel::log::error("Error getting the latest version", error.what());
    return std::nullopt;
  }
}
