// Replacing a component in two halves: its archive is extracted into a hidden
// staging folder on the same file system and checked, and only then does it
// take the old component's place, by renaming. Until then the old component
// is untouched; at no moment is its name empty where the system can exchange
// two entries in one step, and where it cannot, the old entry waits in the
// staging folder until the new one is in, so that a later run can put it back
// after an interruption.
//
// The old copy goes only once its place holds the new one, and a component
// with several items is old or new, never half. Before an item moves, the
// staging folder's journal records it: how it moves and where its old entry
// and, if it has to go back, its new entry will lie. Whatever ends a run, the
// next one finds from the journal and the names that are taken which items
// went in, takes them back out in reverse order and puts every old entry
// back, before anything else happens; only once the place holds a whole
// component (all new, or all old again) is the journal marked settled, and
// only then does anything in the staging folder go. Where the names cannot
// tell the old entry from the new one, nothing is moved or removed: the
// staging folder stays whole.
//
// Layout of a staging folder:
//   <place>/.vantrel-staging-<component>/journal.json  what moved, in order
//   <place>/.vantrel-staging-<component>/content/...   the extracted archive
//   <place>/.vantrel-staging-<component>/replaced/...  old entries moved aside
//   <place>/.vantrel-staging-<component>/withdrawn/... new entries taken back
// ("replaced-2", "replaced-3", ... when an entry that could not be removed,
// such as a program still running on Windows, holds the name). A staging
// folder without a journal comes from an earlier version of this routine or
// from the macOS administrator script: an old entry moved aside whose place
// is empty goes back, the one moved aside last first.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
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
const std::string JOURNAL = OrvelBaseManager::STAGING_JOURNAL;

// How many folders of moved entries ("replaced", "replaced-2", ...) a
// staging folder may hold for one name before a replacement gives up.
constexpr int MOVED_FOLDERS_LIMIT = 100;

// Anything at `path`, a dangling link included. Throws when the system cannot
// tell (a name too long, a folder on the way that cannot be searched).
bool present(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return false;
  if (error) throw fs::filesystem_error("Unable to examine an entry", path, error);
  return true;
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

// --- folders of moved entries ------------------------------------------------

// The rank of a folder of moved entries named after `base`: 1 for "<base>",
// k for "<base>-<k>" (k from 2, no leading zero), 0 for any other name.
int moved_folder_rank(const std::string& name, const std::string& base) {
  if (name == base) return 1;
  if (name.size() < base.size() + 2 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '-' ||
      name[base.size() + 1] == '0' || name.size() > base.size() + 7) {
    return 0;
  }
  int rank = 0;
  for (std::size_t i = base.size() + 1; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    rank = rank * 10 + (name[i] - '0');
  }
  return rank >= 2 ? rank : 0;
}

// The folders of moved entries named after `base` in the staging folder, the
// one made last first.
std::vector<fs::path> moved_folders(const fs::path& staging, const std::string& base) {
  std::vector<std::pair<int, fs::path>> ranked;
  for (const auto& folder : fs::directory_iterator(staging)) {
    const int rank = moved_folder_rank(utf8_from_path(folder.path().filename()), base);
    if (rank > 0 && is_real_folder(folder.path())) ranked.emplace_back(rank, folder.path());
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> folders;
  for (auto& [rank, folder] : ranked) folders.push_back(std::move(folder));
  return folders;
}

// A folder of moved entries named after `base` in which `name` is free:
// "<base>", or "<base>-2", "<base>-3"... when an entry still holds it there.
// The folder is created.
std::string free_moved_folder(const fs::path& staging, const std::string& base, const fs::path& name) {
  for (int rank = 1; rank <= MOVED_FOLDERS_LIMIT; ++rank) {
    const std::string folder = rank == 1 ? base : base + "-" + std::to_string(rank);
    if (!present(staging / folder / name)) {
      fs::create_directories(staging / folder);
      return folder;
    }
  }
  throw std::runtime_error("No free name for '" + utf8_from_path(name) + "' in the folders '" + base + "' of '" +
                           utf8_from_path(staging) + "'");
}

// --- the journal ---------------------------------------------------------------

// How an item went into its place.
enum class Move {
  Rename,    // its name was free
  Aside,     // the old entry moved aside, then the new one in
  Link,      // a file: the old one got a second name aside, then the new one replaced it
  Exchange,  // the two exchanged in one step, then the old one moved aside
};

constexpr std::pair<Move, const char*> MOVE_NAMES[] = {
    {Move::Rename, "rename"}, {Move::Aside, "aside"}, {Move::Link, "link"}, {Move::Exchange, "exchange"}};

// One item of a component, recorded before it moves.
struct JournalItem {
  std::string name;  // its entry in the place, in the content and in the folders of moved entries
  Move move = Move::Rename;
  std::string aside;      // the folder of moved entries where its old entry waits; empty when the name was free
  std::string withdrawn;  // the folder of moved entries where its new entry goes when taken back
  // The two entries of an exchange (entry_identity), which their names cannot tell apart.
  std::string new_id;
  std::string old_id;
};

struct Journal {
  // The place holds a whole component: what the staging folder holds may go.
  bool settled = false;
  std::vector<JournalItem> items;  // in the order in which they moved
};

fs::path journal_path(const fs::path& staging) { return staging / path_from_utf8(JOURNAL); }

void save_journal(const fs::path& staging, const Journal& journal) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& item : journal.items) {
    nlohmann::ordered_json record;
    record["name"] = item.name;
    for (const auto& [move, text] : MOVE_NAMES) {
      if (move == item.move) record["move"] = text;
    }
    record["aside"] = item.aside.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(item.aside);
    record["withdrawn"] = item.withdrawn;
    if (item.move == Move::Exchange) {
      record["new"] = item.new_id;
      record["old"] = item.old_id;
    }
    items.push_back(std::move(record));
  }
  nlohmann::ordered_json record;
  record["settled"] = journal.settled;
  record["items"] = std::move(items);
  orvel::app_ops::save_json_atomically(utf8_from_path(journal_path(staging)), record);
}

// A name that stays one entry of the folder it is joined to.
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The journal of a staging folder, or nullopt when it has none. Throws when
// it cannot be read or does not hold a journal whose every name stays inside
// the staging folder and the place.
std::optional<Journal> read_journal(const fs::path& staging) {
  const fs::path path = journal_path(staging);
  if (!present(path)) return std::nullopt;
  const std::string path_text = utf8_from_path(path);
  const auto invalid = [&path_text](const std::string& what) {
    return std::runtime_error("'" + path_text + "' is not a journal of a replacement: " + what);
  };
  nlohmann::ordered_json record;
  try {
    record = nlohmann::ordered_json::parse(
        orvel::app_ops::read_file_with_bound(path_text, orvel::app_ops::MAX_RECORD_FILE_BYTES));
  } catch (const nlohmann::json::exception& error) {
    throw invalid(error.what());
  }
  if (!record.is_object() || !record.contains("settled") || !record["settled"].is_boolean() ||
      !record.contains("items") || !record["items"].is_array()) {
    throw invalid("no \"settled\" flag and \"items\" list");
  }
  Journal journal;
  journal.settled = record["settled"].get<bool>();
  for (const auto& entry : record["items"]) {
    const auto text = [&entry](const char* key) -> std::optional<std::string> {
      if (!entry.is_object() || !entry.contains(key) || !entry[key].is_string()) return std::nullopt;
      return entry[key].get<std::string>();
    };
    JournalItem item;
    const auto name = text("name");
    const auto move = text("move");
    const auto withdrawn = text("withdrawn");
    if (!name || !is_entry_name(*name) || !move || !withdrawn ||
        moved_folder_rank(*withdrawn, WITHDRAWN) == 0) {
      throw invalid("an item without a valid name, move or folder");
    }
    item.name = *name;
    item.withdrawn = *withdrawn;
    const auto known = std::find_if(std::begin(MOVE_NAMES), std::end(MOVE_NAMES),
                                    [&move](const auto& pair) { return *move == pair.second; });
    if (known == std::end(MOVE_NAMES)) throw invalid("an unknown move \"" + *move + "\"");
    item.move = known->first;
    if (item.move != Move::Rename) {
      const auto aside = text("aside");
      if (!aside || moved_folder_rank(*aside, REPLACED) == 0) throw invalid("an item without its old entry's folder");
      item.aside = *aside;
    }
    if (item.move == Move::Exchange) {
      const auto new_id = text("new");
      const auto old_id = text("old");
      if (!new_id || !old_id || new_id->empty() || old_id->empty()) throw invalid("an exchange without its entries");
      item.new_id = *new_id;
      item.old_id = *old_id;
    }
    journal.items.push_back(std::move(item));
  }
  return journal;
}

// --- where the entries of an item are --------------------------------------------

struct ItemPaths {
  fs::path place;      // its name in the place
  fs::path staged;     // in the content
  fs::path aside;      // where its old entry waits (empty when the name was free)
  fs::path withdrawn;  // where its new entry goes when taken back
};

ItemPaths item_paths(const std::string& os_name, const std::string& place, const fs::path& staging,
                     const JournalItem& item) {
  const fs::path entry = path_from_utf8(item.name);
  ItemPaths paths;
  paths.place = path_from_utf8(OrvelPath::join(os_name, {place, item.name}));
  paths.staged = staging / CONTENT / entry;
  if (!item.aside.empty()) paths.aside = staging / path_from_utf8(item.aside) / entry;
  paths.withdrawn = staging / path_from_utf8(item.withdrawn) / entry;
  return paths;
}

enum class At { Nowhere, Place, Staged, Aside, Withdrawn };

struct Whereabouts {
  At old_entry = At::Nowhere;
  At new_entry = At::Nowhere;
  // Why the entries at the item's names cannot be told apart; empty when
  // they can.
  std::string doubt;
};

// The inode number of an identity ("<device>:<inode>"): what stays the same
// on one file system across a remount or a reboot, which may number the
// device anew.
std::string inode_of(const std::string& identity) { return identity.substr(identity.rfind(':') + 1); }

// Where the old and the new entry of `item` are now, read from which of its
// names are taken: an entry at its aside name is its old entry, one at its
// withdrawn name its new entry, one in the content its new entry not yet
// moved in, and the place holds the old entry unless the old one lies aside.
// Each step of a move or a put-back takes one entry from one of these names
// to another, so the names tell every state but one: the instant after an
// exchange, when the place and the content hold the new and the old entry
// and nothing lies aside. There the entries' inode numbers tell.
Whereabouts locate(const JournalItem& item, const ItemPaths& paths) {
  Whereabouts where;
  const bool staged = present(paths.staged);
  const bool in_place = present(paths.place);
  const bool withdrawn = present(paths.withdrawn);
  if (item.aside.empty()) {
    // Its name was free: only the new entry is to be found.
    where.new_entry = staged ? At::Staged : withdrawn ? At::Withdrawn : in_place ? At::Place : At::Nowhere;
    return where;
  }
  const bool aside = present(paths.aside);
  if (item.move == Move::Exchange && in_place && staged && !aside) {
    const auto inode = [](const fs::path& path) {
      const auto identity = orvel::platform::entry_identity(path);
      return identity ? inode_of(*identity) : std::string();
    };
    const std::string place_inode = inode(paths.place);
    const std::string staged_inode = inode(paths.staged);
    const std::string old_inode = inode_of(item.old_id);
    const std::string new_inode = inode_of(item.new_id);
    if (place_inode == old_inode && staged_inode == new_inode) {
      where.old_entry = At::Place;
      where.new_entry = At::Staged;
    } else if (place_inode == new_inode && staged_inode == old_inode) {
      where.old_entry = At::Staged;
      where.new_entry = At::Place;
    } else {
      where.doubt = "the entries at '" + utf8_from_path(paths.place) + "' and '" + utf8_from_path(paths.staged) +
                    "' are not the ones the journal records";
    }
    return where;
  }
  if (aside && !(item.move == Move::Link && staged && in_place)) {
    where.old_entry = At::Aside;
  } else if (in_place) {
    // A second name made aside for an old file names the file in its place.
    where.old_entry = At::Place;
  }
  if (withdrawn) {
    where.new_entry = At::Withdrawn;
  } else if (staged) {
    where.new_entry = At::Staged;
  } else if (in_place && where.old_entry == At::Aside) {
    where.new_entry = At::Place;
  }
  if (where.old_entry == At::Nowhere && (staged || withdrawn)) {
    where.doubt = "the entry that '" + utf8_from_path(paths.place) + "' held is at none of its names";
  }
  return where;
}

// Adds `why` to the reasons in `doubt`.
void add_doubt(std::string& doubt, const std::string& why) { doubt += (doubt.empty() ? "" : "; ") + why; }

// What a put-back of one item came to.
enum class Restored {
  Whole,        // the place holds the old entry (or, for a name that was free, nothing of ours)
  Waiting,      // the old entry could not go back yet: it waits where the journal finds it
  Unaccounted,  // the entries at its names cannot be told apart: nothing was moved
};

// Puts the old entry of `item` back in its place, taking the new one out, or
// frees again a name that was free. Each step moves one entry from one of
// the item's names to another, never by an exchange, so that a run killed
// between two steps leaves names that tell where each entry is. Prints a
// line for what cannot be done (`doubt` gets why the entries could not be
// told apart).
Restored restore(const JournalItem& item, const ItemPaths& paths, std::string& doubt) {
  const std::string place = utf8_from_path(paths.place);
  const auto failed = [&place](const std::string& what, const std::string& reason) {
    orvel::log::error("Unable to " + what + " " + place, reason);
    return Restored::Waiting;
  };
  const auto make_room = [](const fs::path& path) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
  };
  const Whereabouts where = locate(item, paths);
  if (!where.doubt.empty()) {
    add_doubt(doubt, where.doubt);
    return Restored::Unaccounted;
  }
  if (item.aside.empty()) {
    if (where.new_entry != At::Place) return Restored::Whole;
    make_room(paths.withdrawn);
    const RenameOutcome outcome = rename_with_patience(paths.place, paths.withdrawn);
    return outcome.ok() ? Restored::Whole : failed("take back", outcome.error);
  }
  if (where.old_entry == At::Place) return Restored::Whole;
  if (where.old_entry == At::Nowhere) {
    // Nothing lies at any of its names: there is nothing to put back or to lose.
    orvel::log::warning("The entry that " + place + " replaced is gone; nothing is put back");
    return Restored::Whole;
  }
  if (where.old_entry == At::Staged) {
    // Just exchanged: the old entry first joins the other replaced ones, as
    // the move would have done next, so that its name tells where it is.
    make_room(paths.aside);
    const RenameOutcome outcome = rename_with_patience(paths.staged, paths.aside);
    if (!outcome.ok()) return failed("put back", outcome.error);
  }
  const auto put_back = [&place] {
    orvel::log::info("Put back " + place);
    return Restored::Whole;
  };
  if (where.new_entry == At::Place) {
    if (!is_real_folder(paths.aside) && !is_real_folder(paths.place)) {
      // A file or link replaces the new one in one step.
      const RenameOutcome outcome = rename_with_patience(paths.aside, paths.place);
      return outcome.ok() ? put_back() : failed("put back", outcome.error);
    }
    // Folders: the new one out, then the old one in; when the old one cannot
    // go in, the new one goes back, so that the place is not left empty.
    make_room(paths.withdrawn);
    RenameOutcome outcome = rename_with_patience(paths.place, paths.withdrawn);
    if (outcome.ok()) {
      outcome = rename_with_patience(paths.aside, paths.place);
      if (outcome.ok()) return put_back();
      rename_with_patience(paths.withdrawn, paths.place);
    }
    return failed("put back", outcome.error);
  }
  if (present(paths.place)) return failed("put back", "an entry that this replacement did not move holds the name");
  const RenameOutcome outcome = rename_with_patience(paths.aside, paths.place);
  return outcome.ok() ? put_back() : failed("put back", outcome.error);
}

// Takes every item of the journal back, the last moved first, each whatever
// became of the others. Restored::Whole when the place holds the whole old
// component again; Unaccounted (with `doubt`) when the entries of an item
// could not be told apart or examined, which leaves that item as it is.
Restored roll_back(const Journal& journal, const std::string& os_name, const std::string& place,
                   const fs::path& staging, std::string& doubt) {
  Restored outcome = Restored::Whole;
  for (auto item = journal.items.rbegin(); item != journal.items.rend(); ++item) {
    Restored restored = Restored::Unaccounted;
    try {
      restored = restore(*item, item_paths(os_name, place, staging, *item), doubt);
    } catch (const std::exception& error) {
      add_doubt(doubt, orvel::app_ops::describe_error(error));
    }
    if (restored == Restored::Unaccounted || outcome == Restored::Whole) outcome = restored;
  }
  return outcome;
}

// Removes what a settled staging folder holds, its journal last, then the
// folder: what cannot go yet stays for a later run, with the journal that
// says it may go. Anything else at its name (a link) goes as one entry.
void remove_leftovers(const std::string& staging_text) {
  const fs::path staging = path_from_utf8(staging_text);
  bool gone = true;
  if (is_real_folder(staging)) {
    try {
      std::vector<fs::path> entries;
      for (const auto& entry : fs::directory_iterator(staging)) {
        if (entry.path().filename() != path_from_utf8(JOURNAL)) entries.push_back(entry.path());
      }
      for (const auto& entry : entries) {
        if (!orvel::app_ops::remove_tree_quietly(utf8_from_path(entry))) gone = false;
      }
    } catch (const std::exception&) {
      gone = false;
    }
  }
  if (!gone || !orvel::app_ops::remove_tree_quietly(staging_text)) {
    orvel::log::warning("Could not remove " + staging_text + " yet; a later run removes it");
  }
}

// The item `name` of the component, moved from the content into its place,
// recorded in the journal (saved) before each step that moves an entry.
void move_into_place(Journal& journal, const fs::path& staging, const std::string& name,
                     const fs::path& destination, bool windows) {
  const fs::path entry = path_from_utf8(name);
  const fs::path staged = staging / CONTENT / entry;
  // The item joins the journal once every name it may take is chosen.
  JournalItem chosen;
  chosen.name = name;
  chosen.withdrawn = free_moved_folder(staging, WITHDRAWN, entry);
  const bool name_free = !present(destination);
  if (!name_free) chosen.aside = free_moved_folder(staging, REPLACED, entry);
  journal.items.push_back(std::move(chosen));
  JournalItem& item = journal.items.back();
  if (name_free) {
    item.move = Move::Rename;
    save_journal(staging, journal);
    const RenameOutcome outcome = rename_with_patience(staged, destination);
    if (!outcome.ok()) throw std::runtime_error(outcome.error);
    return;
  }
  const fs::path aside = staging / path_from_utf8(item.aside) / entry;
  if (!windows) {
    // Elsewhere than on Windows the two are exchanged in one step where the
    // system can; the journal tells them apart by their identities.
    const auto new_id = orvel::platform::entry_identity(staged);
    const auto old_id = orvel::platform::entry_identity(destination);
    if (new_id && old_id && *new_id != *old_id) {
      item.move = Move::Exchange;
      item.new_id = *new_id;
      item.old_id = *old_id;
      save_journal(staging, journal);
      if (orvel::platform::entry_renames().exchange(staged, destination).ok()) {
        // The old entry now lies where the new one was staged; it joins the
        // other replaced entries (where it cannot, the journal finds it
        // there all the same).
        rename_with_patience(staged, aside);
        return;
      }
      item.new_id.clear();
      item.old_id.clear();
    }
    // A file or link replaces a file or link in one step, the old one kept
    // by a second name aside.
    if (!is_real_folder(staged) && !is_real_folder(destination)) {
      item.move = Move::Link;
      save_journal(staging, journal);
      std::error_code error;
      fs::create_hard_link(destination, aside, error);
      if (!error) {
        const RenameOutcome outcome = rename_with_patience(staged, destination);
        if (!outcome.ok()) throw std::runtime_error(outcome.error);
        return;
      }
      // No second name on this file system: two renames, as below.
    }
  }
  // The old entry moves aside first (a running program on Windows can be
  // renamed, not removed), then the new one moves in.
  item.move = Move::Aside;
  save_journal(staging, journal);
  const RenameOutcome moved_aside = rename_with_patience(destination, aside);
  if (!moved_aside.ok()) throw AsideRefused(moved_aside.error);
  const RenameOutcome moved_in = rename_with_patience(staged, destination);
  if (!moved_in.ok()) throw std::runtime_error(moved_in.error);
}

// The settle of a staging folder without a journal: an entry moved aside
// whose place is empty goes back, the one moved aside last first. The
// entries that could not go back.
std::vector<std::string> put_back_without_journal(const std::string& os_name, const std::string& place,
                                                  const fs::path& staging) {
  std::vector<std::string> waiting;
  for (const auto& folder : moved_folders(staging, REPLACED)) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      const std::string destination = OrvelPath::join(os_name, {place, utf8_from_path(entry.filename())});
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
  return waiting;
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
  try {
    const fs::path staging = path_from_utf8(staging_text);
    if (!present(staging)) return true;
    // Anything but a folder is not one this routine made: it goes as one entry.
    if (is_real_folder(staging)) {
      if (auto journal = read_journal(staging)) {
        if (!journal->settled) {
          std::string doubt;
          const Restored restored = roll_back(*journal, os_name, place, staging, doubt);
          if (restored == Restored::Unaccounted) {
            // Nothing is removed that has not been found.
            orvel::log::error("Unable to settle " + staging_text, doubt + "; what it holds stays there");
            return false;
          }
          if (restored == Restored::Waiting) {
            orvel::log::warning("Keeping " + staging_text + ": the " + component +
                                " it replaced waits there for a later run to put it back");
            return false;
          }
          journal->settled = true;
          try {
            save_journal(staging, *journal);
          } catch (const std::exception& error) {
            // The place is whole; the next run finds that again from the disk.
            orvel::log::warning("Unable to record that " + staging_text + " is settled",
                                orvel::app_ops::describe_error(error));
          }
        }
      } else if (const auto waiting = put_back_without_journal(os_name, place, staging); !waiting.empty()) {
        for (const auto& entry : waiting) {
          orvel::log::warning("Keeping " + staging_text + ": " + entry + " waits there for a later run to put it back");
        }
        return false;
      }
    }
  } catch (const std::exception& error) {
    // What it holds is unknown: it stays whole.
    orvel::log::error("Unable to settle " + staging_text, orvel::app_ops::describe_error(error));
    return false;
  }
  remove_leftovers(staging_text);
  return true;
}

std::string OrvelBaseManager::waiting_entry(const std::string& os_name, const std::string& place,
                                            const std::string& component, const std::string& name) {
  if (place.empty() || !is_entry_name(name)) return {};
  try {
    const fs::path staging = path_from_utf8(staging_folder(os_name, place, component));
    if (!is_real_folder(staging)) return {};
    const fs::path entry = path_from_utf8(name);
    std::vector<fs::path> candidates;
    if (const auto journal = read_journal(staging); journal && !journal->settled) {
      for (auto item = journal->items.rbegin(); item != journal->items.rend(); ++item) {
        if (item->name == name && !item->aside.empty()) candidates.push_back(staging / item->aside / entry);
      }
    }
    for (const auto& folder : moved_folders(staging, REPLACED)) candidates.push_back(folder / entry);
    for (const auto& candidate : candidates) {
      if (present(candidate)) return utf8_from_path(candidate);
    }
  } catch (const std::exception&) {
  }
  return {};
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

  // Whatever ends the replacement, the staging folder goes only once the
  // place holds a whole component.
  const auto finish = [&](ReplacementOutcome outcome) {
    settle_staging_folder(os_name, replacement.place, replacement.component);
    return outcome;
  };

  // What an earlier run left is brought back whole first; while it cannot
  // be, nothing is replaced.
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
    // A settled staging folder that could not go whole holds only what may
    // go; the content is always new.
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

  Journal journal;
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
      move_into_place(journal, staging, name, destination(name), windows);
    }
    move_into_place(journal, staging, own_name, own_destination, windows);
    // Only a journal that says so lets the old entries go.
    journal.settled = true;
    save_journal(staging, journal);
  } catch (const std::exception& error) {
    const bool in_the_way = dynamic_cast<const AsideRefused*>(&error) != nullptr;
    if (in_the_way) {
      orvel::log::error("Unable to move the existing " + replacement.component + " out of the way", error.what());
    } else {
      orvel::log::error("Unable to replace the " + replacement.component, orvel::app_ops::describe_error(error));
    }
    // The items already in go back as after an interrupted run: the journal
    // on disk names every entry that moved, so the component stays old,
    // never half new, and what cannot go back yet keeps the staging folder.
    return finish(in_the_way ? ReplacementOutcome::OldInTheWay : ReplacementOutcome::NotReplaced);
  }
  return finish(ReplacementOutcome::Replaced);
}
