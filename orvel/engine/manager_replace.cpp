// Replacing a component in two halves: its archive is extracted into a hidden
// staging folder on the same file system and checked, and only then does it
// take the old component's place, by renaming. Until then the old component
// is untouched; at no moment is its name empty where the system can exchange
// two entries in one step, and where it cannot, the old entry waits in the
// staging folder until the new one is in, so that a later run can put it back
// after an interruption.
//
// The old copy goes only once its place holds the new one: an entry moved
// aside whose place is empty, or that could not be put back, keeps its
// staging folder for a later run. A component with several items is old or
// new, never half: when one item cannot go in, those already in go back.
//
// Layout of a staging folder:
//   <place>/.vantrel-staging-<component>/content/...   the extracted archive
//   <place>/.vantrel-staging-<component>/replaced/...  old entries moved aside
//   <place>/.vantrel-staging-<component>/withdrawn/... new entries taken back
// ("replaced-2", "replaced-3", ... when an entry that could not be removed,
// such as a program still running on Windows, holds the name).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/manager.h"
#include "orvel/platform/entry_renames.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace fs = std::filesystem;
using orvel::platform::path_from_utf8;
using orvel::platform::RenameOutcome;
using orvel::platform::RenameStatus;
using orvel::platform::utf8_from_path;

namespace {

const std::string CONTENT = OrvelBaseManager::STAGING_CONTENT;
const std::string REPLACED = OrvelBaseManager::STAGING_REPLACED;
const std::string WITHDRAWN = "withdrawn";

// Anything at `path`, a dangling link included.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// A folder itself, not a link to one.
bool is_real_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

// Renames `from` to `to`. While the system answers that another program
// holds the entry (Windows: a scanner or indexer reading a new file), the
// rename is tried again every 100 ms for up to 10 seconds, the patience a
// folder removal has there.
RenameOutcome rename_with_patience(const fs::path& from, const fs::path& to) {
  auto& renames = orvel::platform::entry_renames();
  const auto deadline = std::chrono::steady_clock::now() + OrvelBaseManager::RENAME_PATIENCE;
  for (;;) {
    RenameOutcome outcome = renames.rename(from, to);
    if (outcome.status != RenameStatus::Locked || std::chrono::steady_clock::now() >= deadline) return outcome;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The old entry could not be moved out of the new one's way.
class AsideRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A free name for `name` in the staging folder: in `folder`, or in
// "<folder>-2", "<folder>-3"... when an entry still holds it there.
fs::path free_name_in(const fs::path& staging, const std::string& folder, const fs::path& name) {
  for (int k = 1;; ++k) {
    const fs::path candidate = staging / (k == 1 ? folder : folder + "-" + std::to_string(k)) / name;
    if (!present(candidate)) {
      fs::create_directories(candidate.parent_path());
      return candidate;
    }
  }
}

// One entry that went into its place, and where what it replaced waits.
struct Placed {
  fs::path destination;
  fs::path came_from;  // where the new entry was staged
  fs::path old_at;     // the replaced entry; empty when the name was free
};

// Puts `staged` at `destination` (whose last name in its place is `name`).
// Where nothing is there, a rename. Elsewhere than on Windows the two are
// exchanged in one step where the system can, and a file or link replaces a
// file or link in one step, the old one kept by a second name in the
// staging folder; otherwise the old entry is first moved aside into the
// staging folder (a running program on Windows can be renamed, not
// removed), then the new one is moved in, and when that fails the old one
// goes back. Whatever was replaced ends in a "replaced" folder of the
// staging folder.
Placed put_in_place(const fs::path& staged, const fs::path& destination, const std::string& name,
                    const fs::path& staging, bool windows) {
  if (!present(destination)) {
    const RenameOutcome outcome = rename_with_patience(staged, destination);
    if (!outcome.ok()) throw std::runtime_error(outcome.error);
    return {destination, staged, {}};
  }
  const fs::path entry = path_from_utf8(name);
  if (!windows) {
    if (orvel::platform::entry_renames().exchange(staged, destination).ok()) {
      // The old entry now lies where the new one was staged; it joins the
      // other replaced entries (if it cannot, it is beside its complete
      // replacement, where it may go with the staging folder).
      try {
        const fs::path aside = free_name_in(staging, REPLACED, entry);
        if (rename_with_patience(staged, aside).ok()) return {destination, staged, aside};
      } catch (const std::exception&) {
      }
      return {destination, staged, staged};
    }
    if (!is_real_folder(staged) && !is_real_folder(destination)) {
      std::error_code error;
      const fs::path aside = free_name_in(staging, REPLACED, entry);
      fs::create_hard_link(destination, aside, error);
      if (!error) {
        const RenameOutcome outcome = rename_with_patience(staged, destination);
        if (!outcome.ok()) {
          fs::remove(aside, error);
          throw std::runtime_error(outcome.error);
        }
        return {destination, staged, aside};
      }
      // No second name on this file system: two renames, as below.
    }
  }
  const fs::path aside = free_name_in(staging, REPLACED, entry);
  const RenameOutcome moved_aside = rename_with_patience(destination, aside);
  if (!moved_aside.ok()) throw AsideRefused(moved_aside.error);
  const RenameOutcome moved_in = rename_with_patience(staged, destination);
  if (!moved_in.ok()) {
    // When the old entry cannot go back now, it waits aside, and the staging
    // folder is kept for it (settle_staging_folder tries once more).
    rename_with_patience(aside, destination);
    throw std::runtime_error(moved_in.error);
  }
  return {destination, staged, aside};
}

// Takes the new entry of `placed` out of its place again and puts back what
// it replaced. False when the old entry could not go back: it then waits in
// the staging folder.
bool withdraw(const Placed& placed, const fs::path& staging, bool windows) {
  const std::string destination = utf8_from_path(placed.destination);
  if (placed.old_at.empty()) {
    // The name was free, and is free again.
    const RenameOutcome outcome = rename_with_patience(placed.destination, placed.came_from);
    if (!outcome.ok()) orvel::log::error("Unable to take back " + destination, outcome.error);
    return true;
  }
  if (!windows && orvel::platform::entry_renames().exchange(placed.old_at, placed.destination).ok()) return true;
  if (!is_real_folder(placed.old_at) && !is_real_folder(placed.destination)) {
    // A file or link replaces the new one in one step.
    const RenameOutcome outcome = rename_with_patience(placed.old_at, placed.destination);
    if (outcome.ok()) return true;
    orvel::log::error("Unable to put back " + destination, outcome.error);
    return false;
  }
  // Folders: the new one out, then the old one in; when the old one cannot
  // go in, the new one goes back, so that the place is not left empty.
  RenameOutcome outcome;
  try {
    const fs::path out = free_name_in(staging, WITHDRAWN, placed.destination.filename());
    outcome = rename_with_patience(placed.destination, out);
    if (outcome.ok()) {
      outcome = rename_with_patience(placed.old_at, placed.destination);
      if (outcome.ok()) return true;
      rename_with_patience(out, placed.destination);
    }
  } catch (const std::exception& error) {
    outcome = {RenameStatus::Failed, orvel::app_ops::describe_error(error)};
  }
  orvel::log::error("Unable to put back " + destination, outcome.error);
  return false;
}

}  // namespace

std::string ComponentReplacement::missing_item_error() const {
  std::string item;
  for (const auto& part : own_item) item += (item.empty() ? "" : "/") + part;
  return "The " + component + " archive does not provide " + item;
}

std::string ComponentReplacement::taken_name_error(const std::string& path) {
  return "Refusing to replace " + path + ": it is not part of " + OrvelText::APP_NAME;
}

std::string OrvelBaseManager::staging_folder(const std::string& os_name, const std::string& place,
                                             const std::string& component) {
  return OrvelPath::join(os_name, {place, "." + std::string(OrvelText::APP_ABBREVIATION) + "-staging-" + component});
}

bool OrvelBaseManager::settle_staging_folder(const std::string& os_name, const std::string& place,
                                             const std::string& component) {
  if (place.empty()) return true;
  const std::string staging_text = staging_folder(os_name, place, component);
  std::vector<std::string> waiting;
  try {
    const fs::path staging = path_from_utf8(staging_text);
    if (!present(staging)) return true;
    if (is_real_folder(staging)) {
      // An entry moved aside by a run that ended before the new one was in
      // goes back where it was. One whose place holds an item goes with the
      // staging folder.
      std::vector<fs::path> moved_aside;
      for (const auto& folder : fs::directory_iterator(staging)) {
        const std::string folder_name = utf8_from_path(folder.path().filename());
        if (folder_name.rfind(REPLACED, 0) != 0 || !is_real_folder(folder.path())) continue;
        for (const auto& entry : fs::directory_iterator(folder.path())) moved_aside.push_back(entry.path());
      }
      std::sort(moved_aside.begin(), moved_aside.end());
      for (const auto& entry : moved_aside) {
        const std::string name = utf8_from_path(entry.filename());
        const std::string destination = OrvelPath::join(os_name, {place, name});
        if (present(path_from_utf8(destination))) continue;
        const RenameOutcome outcome = rename_with_patience(entry, path_from_utf8(destination));
        if (outcome.ok()) {
          orvel::log::info("Put back " + destination + " after an interrupted replacement");
        } else {
          orvel::log::error("Unable to put back " + destination, outcome.error);
          waiting.push_back(utf8_from_path(entry));
        }
      }
    }
  } catch (const std::exception& error) {
    // What it holds is unknown: it stays whole.
    orvel::log::error("Unable to settle " + staging_text, orvel::app_ops::describe_error(error));
    return false;
  }
  if (!waiting.empty()) {
    for (const auto& entry : waiting) {
      orvel::log::warning("Keeping " + staging_text + ": " + entry + " waits there for a later run to put it back");
    }
    return false;
  }
  if (!orvel::app_ops::remove_tree_quietly(staging_text)) {
    orvel::log::warning("Could not remove " + staging_text + " yet; a later run removes it");
  }
  return true;
}

ReplacementOutcome OrvelBaseManager::replace_component(const ComponentReplacement& replacement) {
  const bool windows = os_name == "Windows";
  if (replacement.place.empty() || replacement.own_item.empty()) {
    orvel::log::error("Unable to replace the " + replacement.component, "it has no place");
    return ReplacementOutcome::NotReplaced;
  }
  const std::string& own_name = replacement.own_item.front();
  const std::string staging_text = staging_folder(os_name, replacement.place, replacement.component);
  const auto destination = [&](const std::string& name) {
    return path_from_utf8(OrvelPath::join(os_name, {replacement.place, name}));
  };

  // Whatever ends the replacement, the staging folder goes only when no old
  // entry waits in it.
  const auto finish = [&](ReplacementOutcome outcome) {
    settle_staging_folder(os_name, replacement.place, replacement.component);
    return outcome;
  };

  // An old entry that an earlier run left aside and that still cannot go
  // back keeps its staging folder: nothing is replaced meanwhile.
  if (!settle_staging_folder(os_name, replacement.place, replacement.component)) {
    orvel::log::error("Unable to replace the " + replacement.component,
                      "an earlier replacement could not be settled in " + staging_text);
    return ReplacementOutcome::NotReplaced;
  }
  fs::path staging;
  fs::path content;
  try {
    staging = path_from_utf8(staging_text);
    content = staging / CONTENT;
    fs::create_directories(path_from_utf8(replacement.place));
    // A staging folder that could not go whole keeps only what was replaced;
    // the content is always new.
    if (!orvel::app_ops::remove_tree_quietly(utf8_from_path(content))) {
      throw std::runtime_error("the folder '" + utf8_from_path(content) + "' could not be emptied");
    }
    fs::create_directories(staging);
  } catch (const std::exception& error) {
    orvel::log::error("Unable to prepare the " + replacement.component + " for its replacement",
                      orvel::app_ops::describe_error(error));
    return finish(ReplacementOutcome::NotReplaced);
  }

  const fs::path staged_own = content / path_from_utf8(own_name);
  const fs::path extraction_root = replacement.archive_fills_item ? staged_own : content;
  if (!decompress_zip(replacement.zip_path, utf8_from_path(extraction_root))) {
    return finish(ReplacementOutcome::NotReplaced);
  }

  std::vector<Placed> placed;
  try {
    fs::path item = staged_own;
    for (std::size_t i = 1; i < replacement.own_item.size(); ++i) item /= path_from_utf8(replacement.own_item[i]);
    std::error_code error;
    const auto status = fs::symlink_status(item, error);
    if (replacement.item_is_folder ? !fs::is_directory(status) : !fs::is_regular_file(status)) {
      throw std::runtime_error(replacement.missing_item_error());
    }

    // The archive's other top-level items.
    std::vector<std::string> others;
    if (!replacement.archive_fills_item) {
      for (const auto& entry : fs::directory_iterator(content)) {
        const std::string name = utf8_from_path(entry.path().filename());
        // macOS metadata that the extraction tool leaves; it never goes into place.
        if (name == own_name || (os_name == "Darwin" && name == "__MACOSX")) continue;
        others.push_back(name);
      }
      std::sort(others.begin(), others.end());
    }
    // In a shared place another program's item is never replaced: every name
    // must be free before anything moves, and still free when it moves.
    const auto refuse_if_taken = [&](const std::string& name) {
      if (replacement.shared_place && present(destination(name))) {
        throw std::runtime_error(ComponentReplacement::taken_name_error(utf8_from_path(destination(name))));
      }
    };
    for (const auto& name : others) refuse_if_taken(name);

    // What stands at the component's own name must be of its kind: a folder
    // where the file belongs (or the other way round) is not the component.
    const fs::path own_destination = destination(own_name);
    const auto old_status = fs::symlink_status(own_destination, error);
    if (fs::exists(old_status) && !fs::is_symlink(old_status) &&
        fs::is_directory(old_status) != is_real_folder(staged_own)) {
      throw AsideRefused("'" + utf8_from_path(own_destination) + "' is not " +
                         (is_real_folder(staged_own) ? "a folder" : "a file"));
    }

    if (replacement.prepare) replacement.prepare(staged_own);
    for (const auto& name : others) {
      refuse_if_taken(name);
      placed.push_back(put_in_place(content / path_from_utf8(name), destination(name), name, staging, windows));
    }
    placed.push_back(put_in_place(staged_own, own_destination, own_name, staging, windows));
  } catch (const std::exception& error) {
    const bool in_the_way = dynamic_cast<const AsideRefused*>(&error) != nullptr;
    if (in_the_way) {
      orvel::log::error("Unable to move the existing " + replacement.component + " out of the way", error.what());
    } else {
      orvel::log::error("Unable to replace the " + replacement.component, orvel::app_ops::describe_error(error));
    }
    // The items already in go back: the component stays old, never half new.
    bool old_waits = false;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      if (!withdraw(*it, staging, windows)) old_waits = true;
    }
    const auto outcome = in_the_way ? ReplacementOutcome::OldInTheWay : ReplacementOutcome::NotReplaced;
    if (old_waits) {
      orvel::log::warning("Keeping " + staging_text + ": the " + replacement.component +
                          " that could not be put back waits there for a later run");
      return outcome;
    }
    return finish(outcome);
  }
  return finish(ReplacementOutcome::Replaced);
}
