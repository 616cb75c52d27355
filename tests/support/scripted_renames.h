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

#include <chrono>
#include <filesystem>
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

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  int refusals_ = 0;
};

}  // namespace orvel::test
