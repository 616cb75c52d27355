// Replacing a component in two halves: its archive is extracted into a hidden
// staging folder on the same file system and checked, and only then does it
// take the old component's place, by renaming. Until then the old component
// is untouched; at no moment is its name empty where the system can exchange
// two entries in one step, and where it cannot, the old entry waits in the
// staging folder until the new one is in, so that a later run can put it back
// after an interruption.
//
// Layout of a staging folder:
//   <place>/.vantrel-staging-<component>/content/...   the extracted archive
//   <place>/.vantrel-staging-<component>/replaced/...  old entries moved aside
// ("replaced-2", "replaced-3", ... when an entry that could not be removed,
// such as a program still running on Windows, holds the name).

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/manager.h"
#include "orvel/platform/entry_exchange.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace fs = std::filesystem;
using orvel::platform::path_from_utf8;
using orvel::platform::utf8_from_path;

namespace {

const std::string CONTENT = OrvelBaseManager::STAGING_CONTENT;
const std::string REPLACED = OrvelBaseManager::STAGING_REPLACED;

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

// The old entry could not be moved out of the new one's way.
class AsideRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder of the staging folder where `name` can be moved aside.
fs::path free_aside_folder(const fs::path& staging, const fs::path& name) {
  for (int k = 1;; ++k) {
    const fs::path folder = staging / (k == 1 ? REPLACED : REPLACED + "-" + std::to_string(k));
    if (!present(folder / name)) return folder;
  }
}

// Puts `staged` at `destination` (whose last name in its place is `name`).
// Where nothing is there, a rename. Elsewhere than on Windows the two are
// exchanged in one step where the system can, and a file or link replaces a
// file or link in one step; otherwise the old entry is first moved aside into
// the staging folder (a running program on Windows can be renamed, not
// removed), then the new one is moved in, and when that fails the old one
// goes back. Whatever was replaced ends inside the staging folder.
void put_in_place(const fs::path& staged, const fs::path& destination, const std::string& name,
                  const fs::path& staging, bool windows) {
  if (!present(destination)) {
    fs::rename(staged, destination);
    return;
  }
  if (!windows) {
    std::error_code error;
    if (orvel::platform::exchange_entries(staged, destination, error)) return;
    if (!is_real_folder(staged) && !is_real_folder(destination)) {
      fs::rename(staged, destination);
      return;
    }
  }
  const fs::path entry = path_from_utf8(name);
  const fs::path aside_folder = free_aside_folder(staging, entry);
  fs::create_directories(aside_folder);
  const fs::path aside = aside_folder / entry;
  try {
    fs::rename(destination, aside);
  } catch (const std::exception& error) {
    throw AsideRefused(orvel::app_ops::describe_error(error));
  }
  try {
    fs::rename(staged, destination);
  } catch (...) {
    std::error_code ignored;
    fs::rename(aside, destination, ignored);
    throw;
  }
}

void discard_staging(const std::string& staging) {
  if (!orvel::app_ops::remove_tree_quietly(staging)) {
    orvel::log::warning("Could not remove " + staging + " yet; a later run removes it");
  }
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

void OrvelBaseManager::settle_staging_folder(const std::string& os_name, const std::string& place,
                                             const std::string& component) {
  if (place.empty()) return;
  const std::string staging_text = staging_folder(os_name, place, component);
  try {
    const fs::path staging = path_from_utf8(staging_text);
    if (!present(staging)) return;
    if (is_real_folder(staging)) {
      // An entry moved aside by a run that ended before the new one was in
      // goes back where it was.
      std::vector<fs::path> moved_aside;
      for (const auto& folder : fs::directory_iterator(staging)) {
        const std::string folder_name = utf8_from_path(folder.path().filename());
        if (folder_name.rfind(REPLACED, 0) != 0 || !is_real_folder(folder.path())) continue;
        for (const auto& entry : fs::directory_iterator(folder.path())) moved_aside.push_back(entry.path());
      }
      for (const auto& entry : moved_aside) {
        const std::string name = utf8_from_path(entry.filename());
        const std::string destination = OrvelPath::join(os_name, {place, name});
        if (present(path_from_utf8(destination))) continue;
        std::error_code error;
        fs::rename(entry, path_from_utf8(destination), error);
        if (error) {
          orvel::log::error("Unable to put back " + destination, error.message());
        } else {
          orvel::log::info("Put back " + destination + " after an interrupted replacement");
        }
      }
    }
  } catch (const std::exception& error) {
    orvel::log::error("Unable to settle " + staging_text, orvel::app_ops::describe_error(error));
  }
  discard_staging(staging_text);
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

  settle_staging_folder(os_name, replacement.place, replacement.component);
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
    discard_staging(staging_text);
    return ReplacementOutcome::NotReplaced;
  }

  const fs::path staged_own = content / path_from_utf8(own_name);
  const fs::path extraction_root = replacement.archive_fills_item ? staged_own : content;
  if (!decompress_zip(replacement.zip_path, utf8_from_path(extraction_root))) {
    discard_staging(staging_text);
    return ReplacementOutcome::NotReplaced;
  }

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
      put_in_place(content / path_from_utf8(name), destination(name), name, staging, windows);
    }
    put_in_place(staged_own, own_destination, own_name, staging, windows);
  } catch (const AsideRefused& error) {
    orvel::log::error("Unable to move the existing " + replacement.component + " out of the way", error.what());
    discard_staging(staging_text);
    return ReplacementOutcome::OldInTheWay;
  } catch (const std::exception& error) {
    orvel::log::error("Unable to replace the " + replacement.component, orvel::app_ops::describe_error(error));
    discard_staging(staging_text);
    return ReplacementOutcome::NotReplaced;
  }
  discard_staging(staging_text);
  return ReplacementOutcome::Replaced;
}
