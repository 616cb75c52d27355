#pragma once
// Renames of the replacement as a test wants them: the system's own, except
// for the entries it names, whose renames answer a refusal, for a while or
// until released, as a file system without a one-step exchange, a place that
// cannot be written, or a file that a scanner holds open on Windows would.
//
//   orvel::test::ScriptedRenames renames;
//   renames.refuse_exchanges = true;
//   renames.refuse_from(folder, RenameStatus::Locked, std::chrono::seconds(2));
//   orvel::platform::ScopedService<orvel::platform::EntryRenames> scope(renames);
//
// It can also stop a run at a chosen rename, as if the process were killed
// there: `stop_at(n, ...)` calls back just before (or just after) the n-th
// rename or exchange that reaches the system, where the test takes a picture
// of the disk, and refuses every rename and exchange from then on.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvel/platform/entry_renames.h"

namespace orvel::test {

class ScriptedRenames : public orvel::platform::EntryRenames {
 public:
  using Status = orvel::platform::RenameStatus;

  // Every exchange answers Unsupported, as on Windows, macOS and file
  // systems that cannot exchange.
  bool refuse_exchanges = false;

  // Renames of the entry at `path` (as source: `refuse_from`; as
  // destination: `refuse_to`) answer `status` for `how_long` from now, or
  // until `release` when that is not given. An exchange of `first` with
  // `second` counts as a rename of `first` to `second`.
  void refuse_from(const std::filesystem::path& path, Status status,
                   std::optional<std::chrono::milliseconds> how_long = std::nullopt);
  void refuse_to(const std::filesystem::path& path, Status status,
                 std::optional<std::chrono::milliseconds> how_long = std::nullopt);
  void release();

  // The renames and exchanges refused so far.
  int refusals() const;

  // Stops at the `call`-th rename or exchange that reaches the system
  // (counted from 1): `at_stop` runs just before it, or just after it when
  // `after`; from then on every rename and exchange answers Failed.
  void stop_at(int call, bool after, std::function<void()> at_stop);
  // The renames and exchanges that reached the system so far.
  int calls() const;
  bool stopped() const;

  orvel::platform::RenameOutcome rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  orvel::platform::RenameOutcome exchange(const std::filesystem::path& first,
                                          const std::filesystem::path& second) override;

 private:
  struct Rule {
    std::filesystem::path path;
    bool as_source;
    Status status;
    std::optional<std::chrono::steady_clock::time_point> until;
  };
  void add(const std::filesystem::path& path, bool as_source, Status status,
           std::optional<std::chrono::milliseconds> how_long);
  std::optional<orvel::platform::RenameOutcome> refusal(const std::filesystem::path& from,
                                                        const std::filesystem::path& to);
  // The system's answer, counted, with the stop taken where it falls.
  orvel::platform::RenameOutcome counted(const std::function<orvel::platform::RenameOutcome()>& call,
                                         const std::filesystem::path& from, const std::filesystem::path& to);

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  int refusals_ = 0;
  int calls_ = 0;
  int stop_call_ = 0;
  bool stop_after_ = false;
  bool stopped_ = false;
  std::function<void()> at_stop_;
};

}  // namespace orvel::test
