/*
 * Moves a set of disk entries aside and later brings them back in one of three ways.
 * KilledRunsDisk gathers the listed paths that exist, plus the folder entries whose names start
 * with given prefixes. keep() renames them into a temporary folder, and put_back() clears whatever
 * stands there now before restoring them, by rename or by copy, and can renumber the devices in
 * their journals. keep() must run before put_back(), because only keep() fills moved_.
 */
#include "support/killed_runs.h"

#include <nlohmann/json.hpp>
#include <string>

#include "support/test_environment.h"

namespace orvel::test {

namespace fs = std::filesystem;

namespace {

// Numbers the device in every identity that the journals below `path` record
// anew, as a remount may: "<device>:<inode>" becomes "<device + 1>:<inode>".
void renumber_devices(const fs::path& path) {
  std::vector<fs::path> journals;
  // symlink_status does not follow a link, and a missing path yields no journals.
  if (fs::is_directory(fs::symlink_status(path))) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      if (entry.path().filename() == "journal.json" && entry.is_regular_file()) journals.push_back(entry.path());
    }
  }
  for (const auto& journal : journals) {
    auto record = nlohmann::ordered_json::parse(read_file(journal));
    for (auto& item : record["items"]) {
      for (const char* key : {"new", "old"}) {
        if (!item.contains(key)) continue;
        const std::string identity = item[key].get<std::string>();
        const auto colon = identity.find(':');
        // "2049:77" becomes "2050:77"; the colon and inode are kept unchanged.
        item[key] = std::to_string(std::stoull(identity.substr(0, colon)) + 1) + identity.substr(colon);
      }
    }
    write_file(journal, record.dump());
  }
}

}  // namespace

const char* comeback_name(Comeback comeback) {
  switch (comeback) {
    case Comeback::AsItWas:
      return "as it was";
    case Comeback::Remounted:
      return "remounted";
    case Comeback::Copied:
      return "copied";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

KilledRunsDisk::KilledRunsDisk(std::vector<fs::path> paths,
                               std::vector<std::pair<fs::path, std::string>> named_from)
    : paths_(std::move(paths)), named_from_(std::move(named_from)) {}

std::vector<fs::path> KilledRunsDisk::current() const {
  std::vector<fs::path> entries;
  for (const auto& path : paths_) {
    // symlink_status means a dangling link still counts as present.
    if (fs::exists(fs::symlink_status(path))) entries.push_back(path);
  }
  for (const auto& [folder, prefix] : named_from_) {
    // The iterator throws if the folder does not exist.
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) entries.push_back(entry.path());
    }
  }
  return entries;
}

void KilledRunsDisk::keep() {
  folder_ = make_temp_dir("killed");
  for (const auto& path : current()) {
    // Kept entries are named by their index (0, 1, 2, ...), so names never collide within one
    // keep().
    const fs::path kept = folder_ / std::to_string(moved_.size());
    fs::rename(path, kept);
    moved_.emplace_back(path, kept);
  }
}

void KilledRunsDisk::put_back(Comeback comeback) const {
  // Entries created since keep() are removed first, so the renames and copies below do not meet
  // existing paths.
  for (const auto& path : current()) fs::remove_all(path);
  for (const auto& [path, kept] : moved_) {
    if (comeback == Comeback::Copied) {
      // A copy leaves the kept entries in place, while a rename moves them out, so the other two
      // comebacks can put back only once.
      fs::copy(kept, path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } else {
      fs::rename(kept, path);
    }
    if (comeback == Comeback::Remounted) renumber_devices(path);
  }
}

}  // namespace orvel::test
