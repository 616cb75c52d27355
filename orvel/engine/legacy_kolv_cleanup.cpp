/*
 * Detects and removes a legacy installation of an earlier product on Windows, macOS and Linux. The
 * constructor captures the platform name, a copy of the environment and the home folder, and
 * `paths()` turns them into a per-platform LegacyPathTable. It finds the install base from the
 * legacy configuration's install_directory, and on Windows first from the registry
 * InstallLocation. `is_installed` checks the table's marker paths and then the registry. `remove`
 * calls it, runs the platform's removal routine and turns any exception into a failed
 * LegacyCleanupResult instead of letting it escape. Each removal step checks the leaf name and the
 * kind of entry before deleting, and records what it removed.
 */
#include "orvel/engine/legacy_kolv_cleanup.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "orvel/platform/directory_junction.h"
#include "orvel/platform/platform.h"
#include "orvel/platform/program_runner.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/admin_script.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace orvel::engine {

namespace fs = std::filesystem;
using orvel::platform::path_from_utf8;
using orvel::platform::RegistryStatus;
using orvel::platform::RegistryView;

namespace {

// Prefixes of the exception texts thrown by the guarded removal helpers; the offending path is
// appended to each.
constexpr const char* UNSAFE_PATH = "Refusing to remove unsafe legacy path: ";
constexpr const char* NOT_A_DIRECTORY = "Refusing to remove non-directory legacy path: ";
constexpr const char* NOT_A_FILE = "Refusing to remove non-file legacy path: ";
// Shown by the administrator prompt when the macOS removal needs root.
constexpr const char* MACOS_PROMPT = "Vantrel needs administrator privileges to remove Kolvane.";

// Strips leading and trailing whitespace, so "  a b " gives "a b".
std::string trimmed(const std::string& text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), blank);
  // The reverse scan stops at `begin`, so an all-blank text yields begin == end and an empty
  // result instead of crossing over.
  auto end = std::find_if_not(text.rbegin(), std::make_reverse_iterator(begin), blank).base();
  return std::string(begin, end);
}

// Byte-wise ASCII comparison that ignores case; the size check comes first so std::equal never
// reads past the end of `b`.
bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// A process environment variable; an empty value, or a relative XDG folder,
// counts as unset.
std::optional<std::string> process_env(const std::string& name) {
  // An empty name, as in "${}", is never looked up, so that reference is copied unchanged. Lookups
  // read the running process's environment, not a LegacyKOLVCleanup copy.
  if (name.empty()) return std::nullopt;
  return orvel::platform::usable_environment_variable(name);
}

// In native separators, so on Windows the tilde expansion joins with backslashes.
std::string user_home() { return QDir::toNativeSeparators(QDir::homePath()).toStdString(); }

// Characters that may continue a bare $NAME reference: letters, digits and underscore.
bool is_name_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// $NAME and ${NAME}, with `percent` also %NAME%; references to unset
// variables stay as written.
std::string expand_variables(const std::string& text, bool percent) {
  // With HOME=/h, "$HOME/x" gives "/h/x". With X unset, "${X}y" stays "${X}y". A lone "$", or "$"
  // followed by a non-name character, is copied as an ordinary character.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // An unterminated "${" finds no close brace and falls through, so the rest of the text is
    // copied one character at a time.
    if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      const size_t close = text.find('}', i + 2);
      if (close != std::string::npos) {
        const std::string name = text.substr(i + 2, close - i - 2);
        const auto value = process_env(name);
        out += value ? *value : text.substr(i, close - i + 1);
        i = close + 1;
        continue;
      }
    } else if (c == '$') {
      size_t end = i + 1;
      while (end < text.size() && is_name_character(text[end])) ++end;
      // No name characters after '$' (end == i + 1) means no reference, and the '$' is copied
      // below.
      if (end > i + 1) {
        const auto value = process_env(text.substr(i + 1, end - i - 1));
        out += value ? *value : text.substr(i, end - i);
        i = end;
        continue;
      }
    } else if (c == '%' && percent) {
      const size_t close = text.find('%', i + 1);
      // The `close > i + 1` test keeps "%%" literal: the first '%' is copied, and the second finds
      // no partner of its own.
      if (close != std::string::npos && close > i + 1) {
        const auto value = process_env(text.substr(i + 1, close - i - 1));
        out += value ? *value : text.substr(i, close - i + 1);
        i = close + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// Deletes a real folder tree. Links and junctions inside are removed as
// entries and never entered; the first failure ends the deletion.
void remove_tree(const fs::path& folder) {
  // All entries are collected before any is deleted, so the directory is not changed while it is
  // being iterated.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  auto& junctions = orvel::platform::directory_junctions();
  for (const auto& entry : entries) {
    const auto status = fs::symlink_status(entry);
    // Recursion only enters real directories. Symlinks and junctions are removed as single
    // entries, so whatever they point to is left untouched.
    if (fs::is_directory(status) && !fs::is_symlink(status) && !junctions.is_junction(entry)) {
      remove_tree(entry);
    } else {
      // The throwing overloads of fs::remove raise filesystem_error on failure, which is what ends
      // the deletion at the first error.
      fs::remove(entry);
    }
  }
  // By now the folder's contents are gone, so removing the folder itself works on an empty
  // directory.
  fs::remove(folder);
}

// Detection only: with the error_code overload, any error reads as absent, unlike `examine`.
bool exists_following_links(const std::string& path) {
  std::error_code ignored;
  return fs::exists(path_from_utf8(path), ignored);
}

// The entry at `path` (followed or not) for a removal step: a path that leads
// nowhere (missing, below a file, a link loop, a name the system rejects) is
// "not found"; any other error (no access, a name too long) is a failure,
// so that a target that cannot be examined is never skipped as gone.
fs::file_status examine(const fs::path& path, bool follow_links) {
  std::error_code ec;
  // Following links gives the target's type; not following gives the link itself, which
  // `_remove_file` needs.
  const fs::file_status status = follow_links ? fs::status(path, ec) : fs::symlink_status(path, ec);
  if (!ec) return status;
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
      ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::invalid_argument) {
    // Maps these error codes to a missing entry, so removal steps skip them quietly.
    return fs::file_status(fs::file_type::not_found);
  }
  // `remove()` catches this as std::exception and reports it as a failed cleanup.
  throw fs::filesystem_error("Unable to examine legacy path", path, ec);
}

// Follows links, so a dangling link counts as absent here.
bool exists_for_removal(const std::string& path) { return fs::exists(examine(path_from_utf8(path), true)); }

}  // namespace

// ----- construction and helpers ---------------------------------------------

LegacyKOLVCleanup::LegacyKOLVCleanup(std::optional<std::string> os_name, std::optional<Environment> environment,
                                     std::optional<std::string> home, std::string macos_library)
    : macos_library_(std::move(macos_library)) {
  // A missing or empty os_name falls back to the detected platform name; `paths()` and `remove()`
  // only accept "Windows", "Darwin" and "Linux".
  os_name_ = (os_name && !os_name->empty()) ? *os_name : orvel::platform::platform_name();
  // An injected environment replaces the system one entirely; otherwise the current environment is
  // copied once, so later changes are not seen by `env()`.
  if (environment) {
    environ_copy_ = *environment;
  } else {
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    for (const QString& key : process.keys()) environ_copy_[key.toStdString()] = process.value(key).toStdString();
  }
  // Home defaults to the current user's home in native separators.
  home_ = home ? *home : user_home();
}

std::optional<std::string> LegacyKOLVCleanup::env(const std::string& name) const {
  // Windows names are case-insensitive. An empty value, or a relative XDG
  // folder, counts as unset, so no folder becomes relative to the working
  // folder.
  for (const auto& [key, value] : environ_copy_) {
    // The first key that matches wins; on Windows "PROGRAMDATA" matches a lookup for
    // "ProgramData".
    if (windows() ? iequals(key, name) : key == name) {
      if (!orvel::platform::usable_environment_value(name, value)) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::string LegacyKOLVCleanup::join(const std::vector<std::string>& parts) const {
  // The first part starts the result, and later parts get one platform separator unless the result
  // already ends in one. On Windows, {"C:\\a\\", "b"} gives "C:\\a\\b"; on Linux, {"/h", "x"}
  // gives "/h/x".
  std::string result;
  for (const auto& part : parts) {
    if (result.empty()) {
      result = part;
    } else if (result.back() == '/' || (windows() && result.back() == '\\')) {
      result += part;
    } else {
      result += windows() ? '\\' : '/';
      result += part;
    }
  }
  return result;
}

namespace {

bool is_separator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

bool has_drive(const std::string& path) {
  // Only a drive prefix such as "C:"; a root separator after it is checked separately by callers.
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

}  // namespace

std::string LegacyKOLVCleanup::last_component(const std::string& path) const {
  // Delegates to app_ops with the stored platform name, so separator rules follow os_name_ rather
  // than the host.
  return orvel::app_ops::last_path_component(path, os_name_);
}

namespace {

// The folder that holds `path` (trailing separators ignored); the root stays
// the root.
std::string parent_of(const std::string& path, bool windows) {
  // "/a/b/" gives "/a" and "/a" gives "/". On Windows, "C:\\X" gives "C:\\", because the separator
  // after a drive is kept. A path without separators gives "".
  size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1], windows)) --end;
  while (end > 0 && !is_separator(path[end - 1], windows)) --end;
  // `end` now sits just after the last separator; `keep` drops the separator run but never below
  // one character or below a drive root.
  size_t keep = end;
  while (keep > 1 && is_separator(path[keep - 1], windows) && !(windows && keep == 3 && has_drive(path))) --keep;
  return path.substr(0, keep);
}

}  // namespace

// ----- install base ----------------------------------------------------------

std::string LegacyKOLVCleanup::_legacy_install_base(const std::string& config_path,
                                                    const std::string& default_base) const {
  const fs::path file = path_from_utf8(config_path);
  std::error_code ec;
  const auto status = fs::status(file, ec);
  // Checked before `ec`, since a missing file also sets `ec`; a missing configuration means the
  // default without a warning.
  if (status.type() == fs::file_type::not_found) return default_base;

  // Every other problem logs one warning and falls back to the default base.
  const auto unreadable = [&](const std::string& why) {
    orvel::log::warning("Unable to read legacy KOLV configuration: " + why);
    return default_base;
  };
  if (ec) return unreadable(ec.message() + ": " + config_path);

  // The record holds a few members: a larger file is not read whole, and
  // anything but a regular file (a folder, a FIFO) is refused unread.
  std::string text;
  try {
    // The bounded read throws for oversized or non-regular files; the throw is turned into the
    // default base here.
    text = orvel::app_ops::read_file_with_bound(config_path, orvel::app_ops::MAX_RECORD_FILE_BYTES);
  } catch (const std::exception& error) {
    return unreadable(error.what());
  }

  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return unreadable(error.what());
  }
  // Valid JSON that is not an object, such as an array, is treated as unreadable.
  if (!document.is_object()) return unreadable("The configuration is not a JSON object");

  const auto found = document.find("install_directory");
  // An absent, non-text or blank install_directory silently means the default.
  if (found == document.end() || !found->is_string()) return default_base;
  const std::string value = found->get<std::string>();
  if (trimmed(value).empty()) return default_base;

  // Percent references are expanded only when the platform is Windows.
  std::string base = expand_variables(value, windows());
  const bool win = windows();
  // With home "/home/u/", "~/Apps" becomes "/home/u/Apps". With home "/", the trailing '/' is
  // dropped, so "~/x" becomes "/x". A plain "~" keeps home unchanged because `rest` is empty.
  if (base == "~" || (base.size() > 1 && base[0] == '~' && is_separator(base[1], win))) {
    std::string home = user_home();
    std::string rest = base.substr(1);
    while (!home.empty() && is_separator(home.back(), win) && !rest.empty()) home.pop_back();
    base = home + rest;
  }

  // A base that is not an absolute path would put the targets below whatever
  // the working folder happens to be; a NUL would cut the path short in the
  // system calls. Neither is used.
  const bool absolute = path_from_utf8(base).is_absolute() || (win && has_drive(base) && base.size() > 2 &&
                                                        is_separator(base[2], true)) ||
                        (win && base.size() > 1 && is_separator(base[0], true) && is_separator(base[1], true));
  // On Windows, a drive root ("C:\\" or "C:/") and a double-separator prefix are both accepted as
  // absolute. A relative value logs a warning and yields the default base.
  if (base.find('\0') != std::string::npos || !absolute) {
    return unreadable("install_directory is not an absolute path: " + value);
  }
  return base;
}

// ----- path tables -----------------------------------------------------------

LegacyPathTable LegacyKOLVCleanup::paths() const {
  // The platform names must match exactly; anything else throws, and `remove` turns that into a
  // failed result.
  if (os_name_ == "Windows") return _windows_paths();
  if (os_name_ == "Darwin") return _macos_paths();
  if (os_name_ == "Linux") return _linux_paths();
  throw std::runtime_error("Unsupported operating system: " + os_name_);
}

LegacyPathTable LegacyKOLVCleanup::_windows_paths() const {
  // Each variable falls back to a fixed default when it is unset or unusable according to `env`.
  const std::string local_app_data = env("LOCALAPPDATA").value_or(join({home_, "AppData", "Local"}));
  const std::string program_data = env("ProgramData").value_or("C:\\ProgramData");
  const std::string program_files = env("ProgramFiles").value_or("C:\\Program Files");
  const std::string public_dir = env("PUBLIC").value_or("C:\\Users\\Public");
  const std::string app_data = env("APPDATA").value_or(join({home_, "AppData", "Roaming"}));
  const std::string user_data = join({local_app_data, PUBLISHER, APP_NAME});

  std::string install_base;
  // A registered location is used only if it is absolute and its last component is APP_NAME. Its
  // parent becomes the base, so "app" rebuilds it: "D:\\Tools\\" plus APP_NAME gives base
  // "D:\\Tools".
  const auto registered = _windows_registry_install_location();
  const bool registered_absolute =
      registered && ((has_drive(*registered) && registered->size() > 2 && is_separator((*registered)[2], true)) ||
                     (registered->size() > 1 && is_separator((*registered)[0], true) &&
                      is_separator((*registered)[1], true)) ||
                     path_from_utf8(*registered).is_absolute());
  if (registered_absolute && last_component(*registered) == APP_NAME) {
    install_base = parent_of(*registered, true);
  } else {
    // Otherwise the base comes from the legacy configuration in user data, defaulting to Program
    // Files plus PUBLISHER.
    install_base =
        _legacy_install_base(join({user_data, CONFIG_FILENAME}), join({program_files, PUBLISHER}));
  }
  const std::string product_data = join({program_data, PUBLISHER, APP_NAME});
  // The Start Menu Programs folder, relative to ProgramData for all users and to APPDATA for the
  // current user.
  const std::string start_menu_programs[] = {"Microsoft", "Windows", "Start Menu", "Programs"};

  // The Windows table is the one that holds product_data and the shortcut and start-menu keys that
  // `_remove_windows` reads.
  LegacyPathTable table;
  table.add("user_data", user_data);
  table.add("app", join({install_base, APP_NAME}));
  table.add("executable", join({install_base, APP_NAME, "kolv.exe"}));
  table.add("components", join({product_data, "components"}));
  table.add("binaries", join({product_data, "binaries"}));
  table.add("legacy_installer", join({product_data, "binaries", "installer.exe"}));
  table.add("product_data", product_data);
  table.add("public_desktop_shortcut", join({public_dir, "Desktop", std::string(APP_NAME) + ".lnk"}));
  table.add("user_desktop_shortcut", join({home_, "Desktop", std::string(APP_NAME) + ".lnk"}));
  table.add("public_start_menu", join({program_data, start_menu_programs[0], start_menu_programs[1],
                                       start_menu_programs[2], start_menu_programs[3], APP_NAME}));
  table.add("user_start_menu", join({app_data, start_menu_programs[0], start_menu_programs[1],
                                     start_menu_programs[2], start_menu_programs[3], APP_NAME}));
  return table;
}

LegacyPathTable LegacyKOLVCleanup::_macos_paths() const {
  const std::string user_data = join({home_, "Library", "Application Support", PUBLISHER, APP_NAME});
  // The configuration sits in user data; without a usable install_directory, the bundle lives in
  // /Applications.
  const std::string install_base = _legacy_install_base(join({user_data, CONFIG_FILENAME}), "/Applications");
  const std::string app = join({install_base, std::string(APP_NAME) + ".app"});

  LegacyPathTable table;
  table.add("user_data", user_data);
  table.add("app", app);
  table.add("executable", join({app, "Contents", "MacOS", APP_ABBREVIATION}));
  // Machine-wide components sit below the library folder passed to the constructor, not below the
  // user's home; removing them needs root.
  table.add("components", join({macos_library_, "Application Support", PUBLISHER, APP_NAME, "components"}));
  table.add("binaries", join({user_data, "binaries"}));
  table.add("legacy_installer", join({user_data, "binaries", "installer.app"}));
  table.add("cache", join({user_data, "cache"}));
  return table;
}

LegacyPathTable LegacyKOLVCleanup::_linux_paths() const {
  // A relative XDG_DATA_HOME is rejected by `env`, so data never lands below the working folder.
  const std::string xdg_data = env("XDG_DATA_HOME").value_or(join({home_, ".local", "share"}));
  const std::string user_data = join({xdg_data, PUBLISHER, APP_NAME});
  const std::string install_base =
      _legacy_install_base(join({user_data, CONFIG_FILENAME}), join({home_, "Applications"}));
  // The single AppImage file serves as both "app" and "executable", so `_remove_linux` deletes it
  // as a file.
  const std::string image = join({install_base, std::string(APP_NAME) + ".AppImage"});

  LegacyPathTable table;
  table.add("user_data", user_data);
  table.add("app", image);
  table.add("executable", image);
  table.add("components", join({user_data, "components"}));
  table.add("binaries", join({user_data, "binaries"}));
  table.add("legacy_installer", join({user_data, "binaries", "installer.AppImage"}));
  table.add("cache", join({user_data, "cache"}));
  // Three desktop entry names are listed, and each is removed if present.
  table.add("desktop_entry", join({xdg_data, "applications", "corvantis.kolv.desktop"}));
  table.add("legacy_desktop_entry", join({xdg_data, "applications", "kolv.desktop"}));
  table.add("previous_desktop_entry", join({xdg_data, "applications", "kolvane.desktop"}));
  table.add("icon", join({xdg_data, "icons", "hicolor", "512x512", "apps", "kolv.png"}));
  return table;
}

// ----- detection and removal entry -----------------------------------------

std::vector<std::string> LegacyKOLVCleanup::_installation_markers(const LegacyPathTable& paths) const {
  // Every table has these four keys. user_data and legacy_installer are not markers, so leftover
  // user data alone does not count as an install.
  std::vector<std::string> markers = {paths.at("app"), paths.at("executable"), paths.at("components"),
                                      paths.at("binaries")};
  for (const char* key : {"public_desktop_shortcut", "user_desktop_shortcut", "public_start_menu",
                          "user_start_menu", "desktop_entry", "legacy_desktop_entry", "previous_desktop_entry",
                          "icon"}) {
    // Optional keys count only where the table has them: shortcuts and start menus on Windows,
    // desktop entries and the icon on Linux, none on macOS.
    if (paths.contains(key)) markers.push_back(paths.at(key));
  }
  return markers;
}

bool LegacyKOLVCleanup::is_installed() const {
  for (const auto& marker : _installation_markers(paths())) {
    // Any one existing marker is enough; the registry is checked only when none exists.
    if (exists_following_links(marker)) return true;
  }
  return _windows_registry_exists();
}

LegacyCleanupResult LegacyKOLVCleanup::remove() const {
  try {
    // With nothing installed, the result reports success with the first flag false and no
    // removals.
    if (!is_installed()) return {false, true, "Kolvane is not installed.", {}};
    std::vector<std::string> removed;
    if (os_name_ == "Windows") {
      removed = _remove_windows();
    } else if (os_name_ == "Darwin") {
      removed = _remove_macos();
    } else if (os_name_ == "Linux") {
      removed = _remove_linux();
    } else {
      throw std::runtime_error("Unsupported operating system: " + os_name_);
    }
    return {true, true, "Kolvane was removed successfully.", std::move(removed)};
  } catch (const std::exception& failure) {
    orvel::log::error(std::string("Unable to remove Kolvane: ") + failure.what());
    // Any exception is logged and returned as a failed result with its text. Paths removed before
    // the failure are not listed.
    return {true, false, failure.what(), {}};
  } catch (...) {
    const std::string text = "Unknown failure";
    orvel::log::error("Unable to remove Kolvane: " + text);
    return {true, false, text, {}};
  }
}

// ----- per-platform removal --------------------------------------------------

std::vector<std::string> LegacyKOLVCleanup::_remove_windows() const {
  // Registry first, then folders, then shortcut files; a throw ends the sequence. The components
  // and legacy installer lie inside product_data, so they go with it. User data is kept.
  const LegacyPathTable table = paths();
  std::vector<std::string> removed;
  _remove_windows_registry(removed);
  _remove_directory(table.at("binaries"), "binaries", removed);
  _remove_directory(table.at("app"), APP_NAME, removed);
  _remove_directory(table.at("product_data"), APP_NAME, removed);
  _remove_directory(table.at("public_start_menu"), APP_NAME, removed);
  _remove_directory(table.at("user_start_menu"), APP_NAME, removed);
  _remove_file(table.at("public_desktop_shortcut"), removed);
  _remove_file(table.at("user_desktop_shortcut"), removed);
  return removed;
}

std::vector<std::string> LegacyKOLVCleanup::_remove_macos() const {
  const LegacyPathTable table = paths();
  std::vector<std::string> removed;

  // The bundle and the machine-wide components need root: one script, one prompt.
  std::vector<std::string> elevated;
  // Only existing targets are collected, so no administrator prompt appears when neither is
  // present.
  for (const char* key : {"app", "components"}) {
    if (exists_for_removal(table.at(key))) elevated.push_back(table.at(key));
  }
  for (const auto& path : elevated) {
    // Both leaf names are checked before the script is built; a mismatch throws before any prompt.
    _validate_leaf(path, path == table.at("app") ? std::string(APP_NAME) + ".app" : "components");
  }
  if (!elevated.empty()) {
    std::vector<std::string> lines;
    // The "--" ends rm's options, so a path beginning with '-' is not read as a flag.
    for (const auto& path : elevated) lines.push_back(admin_script::command_line({"rm", "-rf", "--", path}));
    const auto result = admin_script::run_admin_script(lines, MACOS_PROMPT);
    // Failing to start and failing to run are told apart: the first uses the runner's error, the
    // second the trimmed standard error.
    if (!result.started) throw std::runtime_error(result.error.empty() ? "Unable to start osascript" : result.error);
    if (!result.succeeded()) {
      const std::string reason = trimmed(result.standard_error);
      throw std::runtime_error(reason.empty() ? "Administrator cleanup failed." : reason);
    }
    // Elevated targets are recorded only after the whole script succeeded.
    removed.insert(removed.end(), elevated.begin(), elevated.end());
  }

  // These live in user data and need no elevation.
  _remove_directory(table.at("binaries"), "binaries", removed);
  _remove_directory(table.at("cache"), "cache", removed);
  return removed;
}

std::vector<std::string> LegacyKOLVCleanup::_remove_linux() const {
  const LegacyPathTable table = paths();
  std::vector<std::string> removed;
  // The AppImage is removed as a file; the folders have their leaf names checked first.
  _remove_file(table.at("app"), removed);
  _remove_directory(table.at("components"), "components", removed);
  _remove_directory(table.at("binaries"), "binaries", removed);
  _remove_directory(table.at("cache"), "cache", removed);
  for (const char* key : {"desktop_entry", "legacy_desktop_entry", "previous_desktop_entry", "icon"}) {
    _remove_file(table.at(key), removed);
  }

  // Refresh the desktop database when the tool is there; its outcome does not matter.
  const std::string applications = parent_of(table.at("desktop_entry"), false);
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
  if (!tool.isEmpty()) {
    // Only a failure to start throws; the tool's exit status is ignored.
    const auto result = orvel::platform::program_runner().run(tool.toStdString(), {applications});
    if (!result.started) {
      throw std::runtime_error(result.error.empty() ? "Unable to start update-desktop-database" : result.error);
    }
  }
  return removed;
}

// ----- guarded removal -------------------------------------------------------

void LegacyKOLVCleanup::_validate_leaf(const std::string& path, const std::string& expected_name) const {
  // The last component must equal the expected name exactly. With expected "binaries",
  // ".../binaries" passes while "/" or ".../other" throws, so no other folder can be deleted.
  if (path.find('\0') != std::string::npos || last_component(path) != expected_name) {
    throw std::runtime_error(UNSAFE_PATH + path);
  }
}

void LegacyKOLVCleanup::_remove_directory(const std::string& path, const std::string& expected_name,
                                          std::vector<std::string>& removed) const {
  _validate_leaf(path, expected_name);
  // Existence is checked by following links, and a path that cannot be examined throws instead of
  // being skipped; a dangling link returns here.
  if (!exists_for_removal(path)) return;
  const fs::path folder = path_from_utf8(path);
  const auto status = fs::symlink_status(folder);
  // A link or junction is refused even when it points to a directory, so the tree removal never
  // starts through one.
  if (fs::is_symlink(status) || orvel::platform::directory_junctions().is_junction(folder) ||
      !fs::is_directory(status)) {
    throw std::runtime_error(NOT_A_DIRECTORY + path);
  }
  remove_tree(folder);
  removed.push_back(path);
}

void LegacyKOLVCleanup::_remove_file(const std::string& path, std::vector<std::string>& removed) const {
  // Files get no leaf-name check, only the NUL guard.
  if (path.find('\0') != std::string::npos) throw std::runtime_error(UNSAFE_PATH + path);
  const fs::path file = path_from_utf8(path);
  // Not following links lets a link be removed itself, even a dangling one.
  const auto status = examine(file, false);
  const bool link = fs::is_symlink(status);
  if (!link && !exists_for_removal(path)) return;
  // A real directory in a file slot is refused instead of deleted.
  if (!link && fs::is_directory(status)) throw std::runtime_error(NOT_A_FILE + path);
  fs::remove(file);
  removed.push_back(path);
}

// ----- registry --------------------------------------------------------------

std::vector<RegistryView> LegacyKOLVCleanup::_windows_registry_access_modes() {
  // The order in which registry views are tried: default first, then 64-bit, then 32-bit.
  return {RegistryView::Default, RegistryView::Bits64, RegistryView::Bits32};
}

bool LegacyKOLVCleanup::_windows_registry_exists() const {
  if (!windows()) return false;
  auto& registry = orvel::platform::registry();
  for (const auto view : _windows_registry_access_modes()) {
    const auto outcome = registry.open_key(view, WINDOWS_REGISTRY_KEY);
    // Any view holding the key counts. Missing keys are quiet, and other errors log a warning and
    // try the next view.
    if (outcome.ok()) return true;
    if (outcome.status != RegistryStatus::NotFound) {
      orvel::log::warning("Unable to inspect the KOLV registry entry: " + outcome.error);
    }
  }
  return false;
}

std::optional<std::string> LegacyKOLVCleanup::_windows_registry_install_location() const {
  if (!windows()) return std::nullopt;
  auto& registry = orvel::platform::registry();
  for (const auto view : _windows_registry_access_modes()) {
    const auto answer = registry.read_value(view, WINDOWS_REGISTRY_KEY, "InstallLocation");
    // Unreadable or non-text values are skipped without a warning, falling back to the next view.
    if (!answer.ok() || !answer.value->is_text()) continue;
    const std::string& location = answer.value->text;
    // A blank location or one containing NUL is treated as absent.
    if (trimmed(location).empty() || location.find('\0') != std::string::npos) continue;
    return location;
  }
  return std::nullopt;
}

void LegacyKOLVCleanup::_remove_windows_registry(std::vector<std::string>& removed) const {
  if (!windows()) return;
  auto& registry = orvel::platform::registry();
  const auto fail = [](const orvel::platform::RegistryOutcome& outcome) {
    throw std::runtime_error(outcome.error.empty() ? "Unable to delete the KOLV registry entry" : outcome.error);
  };
  bool deleted = false;
  for (const auto view : _windows_registry_access_modes()) {
    // Deletion is tried in every view, since the key may exist in more than one.
    auto outcome = registry.delete_key(view, WINDOWS_REGISTRY_KEY);
    if (outcome.status == RegistryStatus::Unsupported) {
      // No view-aware deletion on this system: the plain one acts on the default view.
      outcome = registry.delete_key(RegistryView::Default, WINDOWS_REGISTRY_KEY);
    }
    // NotFound is tolerated; any other failure throws through `fail`, leaving the remaining views
    // untried.
    if (outcome.ok()) {
      deleted = true;
    } else if (outcome.status != RegistryStatus::NotFound) {
      fail(outcome);
    }
  }
  // Recorded once under an HKLM path, however many views held the key.
  if (deleted) removed.push_back(std::string("HKLM\\") + WINDOWS_REGISTRY_KEY);
}

}  // namespace orvel::engine
