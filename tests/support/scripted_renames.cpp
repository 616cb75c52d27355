/*
 * Wraps entry renames and exchanges so tests can refuse chosen paths for a while and halt the run
 * at a chosen call; everything else goes to the system implementation. Each call checks the
 * refusal rules first, then goes through counted(), which numbers it and may fire the stop hook
 * before or after the real operation. Once the run has stopped, every later call fails. All state
 * sits behind one mutex.
 */
#include "support/scripted_renames.h"

namespace orvel::test {

using orvel::platform::RenameOutcome;

void ScriptedRenames::add(const std::filesystem::path& path, bool as_source, Status status,
                          std::optional<std::chrono::milliseconds> how_long) {
  std::lock_guard lock(mutex_);
  std::optional<std::chrono::steady_clock::time_point> until;
  // The deadline is fixed when the rule is added. For example, 200 ms added at time t refuses
  // until t+200 ms; without how_long, the rule lasts until release().
  if (how_long) until = std::chrono::steady_clock::now() + *how_long;
  rules_.push_back({path, as_source, status, until});
}

void ScriptedRenames::refuse_from(const std::filesystem::path& path, Status status,
                                  std::optional<std::chrono::milliseconds> how_long) {
  add(path, true, status, how_long);
}

void ScriptedRenames::refuse_to(const std::filesystem::path& path, Status status,
                                std::optional<std::chrono::milliseconds> how_long) {
  add(path, false, status, how_long);
}

void ScriptedRenames::release() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

int ScriptedRenames::refusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

std::optional<RenameOutcome> ScriptedRenames::refusal(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& rule : rules_) {
    // A rule matches on the source or the destination, as it was added. Expired rules are skipped
    // rather than removed, and the first matching rule in insertion order decides the status.
    if ((rule.as_source ? from : to) != rule.path || (rule.until && now >= *rule.until)) continue;
    ++refusals_;
    const char* what = rule.status == Status::Locked
                           ? "The process cannot access the file because it is being used by another process"
                           : "Permission denied";
    return RenameOutcome{rule.status, orvel::platform::rename_error_text(what, from, to)};
  }
  return std::nullopt;
}

void ScriptedRenames::stop_at(int call, bool after, std::function<void()> at_stop) {
  std::lock_guard lock(mutex_);
  stop_call_ = call;
  stop_after_ = after;
  at_stop_ = std::move(at_stop);
}

int ScriptedRenames::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool ScriptedRenames::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

RenameOutcome ScriptedRenames::counted(const std::function<RenameOutcome()>& call, const std::filesystem::path& from,
                                       const std::filesystem::path& to) {
  std::function<void()> at_stop;
  bool after = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      ++refusals_;
      return {Status::Failed, orvel::platform::rename_error_text("The run has stopped", from, to)};
    }
    // Calls are numbered from 1, so with stop_at(3, ...) the third counted call stops the run.
    // Refused calls never reach this point and are not numbered.
    if (++calls_ == stop_call_) {
      stopped_ = true;
      at_stop = at_stop_;
      after = stop_after_;
    }
  }
  // The hook runs outside the lock, so it may call back into this object. Stopping before skips
  // the rename entirely; stopping after performs it, then fires the hook and returns the real
  // outcome.
  if (at_stop && !after) {
    at_stop();
    return {Status::Failed, orvel::platform::rename_error_text("The run has stopped", from, to)};
  }
  const RenameOutcome outcome = call();
  if (at_stop) at_stop();
  return outcome;
}

RenameOutcome ScriptedRenames::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto refused = refusal(from, to)) return *refused;
  return counted([&] { return EntryRenames::system().rename(from, to); }, from, to);
}

RenameOutcome ScriptedRenames::exchange(const std::filesystem::path& first, const std::filesystem::path& second) {
  // This check comes before any rule and does not number the call.
  if (refuse_exchanges) {
    std::lock_guard lock(mutex_);
    ++refusals_;
    return {Status::Unsupported, orvel::platform::rename_error_text("Operation not supported", first, second)};
  }
  if (auto refused = refusal(first, second)) return *refused;
  return counted([&] { return EntryRenames::system().exchange(first, second); }, first, second);
}

}  // namespace orvel::test
