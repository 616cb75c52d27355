/*
 * Carries out the platform-side steps of the engines: Windows shortcuts, uninstall registry values
 * and folder permissions; the Linux desktop entry and its caches; the macOS elevated shell script
 * that swaps components; and helpers for files, removals and launching. Every step looks up its
 * paths by key in an ApplicationDirectories table, so the table must carry the keys a step uses.
 * The shortcut, registry, permission, desktop entry and launch steps catch exceptions, log them
 * and return false. Helpers such as desktop_string_value, run_and_wait and macos_replacement_lines
 * throw to their caller instead. The ComponentReplacement builders only describe a swap; the
 * staging and moving happen elsewhere.
 */
#include "orvel/engine/engine_steps.h"

#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "orvel/config/config.h"
#include "orvel/engine/manager.h"
#include "orvel/platform/detached_launcher.h"
#include "orvel/platform/directory_junction.h"
#include "orvel/platform/program_runner.h"
#include "orvel/platform/registry.h"
#include "orvel/platform/shell_link.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/admin_script.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"
#include "orvel/utilities/utf8.h"

namespace fs = std::filesystem;
using orvel::platform::path_from_utf8;
using orvel::platform::utf8_from_path;

namespace orvel::engine {
namespace {

// `text` with every byte that is not part of a valid UTF-8 sequence dropped.
std::string valid_utf8_only(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  // A byte that does not start a valid sequence is skipped alone, so a valid sequence after it is
  // still kept; e.g. an invalid byte between "a" and "b" gives "ab".
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (orvel::utf8::next_code_point(text, at)) {
      kept.append(text, start, at - start);
    } else {
      ++at;
    }
  }
  return kept;
}

void require_utf8(const std::string& text) {
  if (!orvel::utf8::is_valid(text)) {
    // The message carries only the valid parts of the text, so the error text itself stays UTF-8.
    throw std::runtime_error("A desktop entry cannot hold text that is not UTF-8: '" + valid_utf8_only(text) + "'");
  }
}

// The text of one program's failure to start.
std::string start_failure(const std::string& program, const orvel::platform::ProgramResult& result) {
  // Prefers the runner's own error text; an empty one becomes "<program> could not be started".
  return result.error.empty() ? program + " could not be started" : result.error;
}

// Every shortcut gets the same properties; a failed save becomes an exception with the link
// layer's error, which the calling step's catch logs.
void save_shortcut(const std::string& link_path, const ApplicationDirectories& paths) {
  const auto outcome = orvel::platform::shell_links().save_shortcut(link_path, windows_shortcut_properties(paths));
  if (!outcome.ok) throw std::runtime_error(outcome.error);
}

void check_registry(const orvel::platform::RegistryOutcome& outcome) {
  if (!outcome.ok()) throw std::runtime_error(outcome.error);
}

}  // namespace

// ---------------------------------------------------------------------------
// Windows registrations

std::vector<std::pair<std::string, std::string>> windows_shortcut_properties(const ApplicationDirectories& paths) {
  // IconLocation is the executable followed by ",0", the first icon inside that file.
  const std::string& executable = paths.at("app_executable_path");
  return {{"TargetPath", executable},
          {"Description", OrvelText::APP_NAME},
          {"IconLocation", executable + ",0"},
          {"WorkingDirectory", paths.at("app_executable_dir")}};
}

// A leftover per-user desktop shortcut is removed before the all-users one is saved; a failure in
// either part is logged and gives false.
bool create_windows_desktop_shortcut(const ApplicationDirectories& paths) {
  try {
    const std::string& own = paths.at("app_user_desktop_shortcut_path");
    if (path_exists(own)) fs::remove(path_from_utf8(own));
    const std::string& shortcut = paths.at("app_public_desktop_shortcut_path");
    save_shortcut(shortcut, paths);
    orvel::log::info("Created desktop shortcut for all users: " + shortcut);
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error creating desktop shortcut", error.what());
    return false;
  }
}

// Removes the whole per-user Start Menu folder when present, then creates the public folder first
// because the shortcut is saved inside it.
bool create_windows_start_menu_shortcut(const ApplicationDirectories& paths) {
  try {
    const std::string& own = paths.at("app_user_start_menu_directory_path");
    if (path_exists(own)) orvel::app_ops::delete_directory(own);
    orvel::app_ops::create_directory(paths.at("app_public_start_menu_directory_path"));
    const std::string& shortcut = paths.at("app_public_start_menu_shortcut_path");
    save_shortcut(shortcut, paths);
    orvel::log::info("Created Start Menu shortcut for all users: " + shortcut);
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error creating Start Menu shortcut", error.what());
    return false;
  }
}

// The local date as year, month and day with no separators; localtime_s and localtime_r are the
// Windows and POSIX thread-safe forms, with their arguments in opposite order.
std::string windows_install_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[16];
  // The 16-byte buffer holds the eight digits and the terminator; strftime returns 0 only when the
  // result does not fit.
  if (std::strftime(text, sizeof text, "%Y%m%d", &local) == 0) throw std::runtime_error("The date could not be formatted");
  return text;
}

bool write_windows_uninstall_entry(const ApplicationDirectories& paths, const std::string& application_version,
                                   const UninstallEntryOptions& options) {
  using orvel::platform::RegistryStatus;
  using orvel::platform::RegistryView;
  try {
    auto& registry = orvel::platform::registry();
    const std::string& key = paths.at("app_windows_registry_key_path");
    const RegistryView view = RegistryView::Default;
    // Each write goes through check_registry, so the first failing one throws to the catch and
    // returns false, and the values written before it stay in the key.
    check_registry(registry.create_key(view, key));
    check_registry(registry.set_string(view, key, "DisplayName", OrvelText::APP_NAME));
    check_registry(registry.set_string(view, key, "DisplayVersion", application_version));
    check_registry(registry.set_string(view, key, "InstallLocation", paths.at("app_executable_dir")));
    check_registry(registry.set_string(view, key, "Publisher", OrvelText::PUBLISHER));
    check_registry(
        registry.set_string(view, key, "UninstallString", "\"" + paths.at("app_installer_path") + "\" uninstall"));
    if (options.remove_quiet_uninstall_string) {
      // Removing a value that is not there is accepted; any other failure throws like the writes.
      const auto removed = registry.delete_value(view, key, "QuietUninstallString");
      if (removed.status != RegistryStatus::NotFound) check_registry(removed);
    }
    check_registry(registry.set_string(view, key, "DisplayIcon", paths.at("app_installed_ico_path")));
    check_registry(registry.set_dword(view, key, "IconIndex", 0));
    // Sums the three folders in kilobytes, then clamps to 0..4294967295 because a DWORD holds 32
    // bits, e.g. 5,000,000,000 KB is stored as 4294967295.
    const std::int64_t size_kb = orvel::app_ops::get_folder_size_kb(paths.at("app_executable_dir")) +
                                 orvel::app_ops::get_folder_size_kb(paths.at("app_component_dir")) +
                                 orvel::app_ops::get_folder_size_kb(paths.at("app_user_data_dir"));
    const auto dword_max = static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
    check_registry(registry.set_dword(view, key, "EstimatedSize",
                                      static_cast<std::uint32_t>(std::clamp<std::int64_t>(size_kb, 0, dword_max))));
    check_registry(registry.set_dword(view, key, "NoModify", 1));
    check_registry(registry.set_dword(view, key, "NoRepair", 1));
    // Written only when the options carry a date.
    if (options.install_date) check_registry(registry.set_string(view, key, "InstallDate", *options.install_date));
    check_registry(registry.set_string(view, key, "URLInfoAbout", PRODUCT_WEB_PAGE));
    orvel::log::info("Created registry entries.");
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error creating registry entries", error.what());
    return false;
  }
}

// Off Windows it does nothing and reports success. It grants read and execute on the application
// folder, then modify on the shared folder above the binaries folder, each recursively with /T; a
// grant that runs but fails logs a warning and returns false without trying the next.
bool set_windows_user_permissions(const std::string& os_name, const ApplicationDirectories& paths) {
  if (os_name != "Windows") return true;
  try {
    auto& runner = orvel::platform::program_runner();
    const std::string& application_folder = paths.at("app_executable_dir");
    auto result = runner.run("icacls", {application_folder, "/grant", USERS_READ_EXECUTE_GRANT, "/T"});
    if (!result.started) throw std::runtime_error(start_failure("icacls", result));
    if (!result.succeeded()) {
      // Only the valid UTF-8 bytes of the program's error output are logged.
      orvel::log::warning("Failed to set user permissions on install dir", valid_utf8_only(result.standard_error));
      return false;
    }
    orvel::log::info("Set read & execute permissions on " + application_folder + " for all users.");

    // The grant target is the binaries folder's parent, made absolute and resolved with
    // weakly_canonical so ".." parts and existing links are resolved before the name check; if its
    // last name is not the application name the step throws rather than grant modify rights on
    // that folder.
    const std::string parent = parent_path_text(os_name, paths.at("app_binaries_dir"));
    const std::string shared_folder = utf8_from_path(fs::weakly_canonical(fs::absolute(path_from_utf8(parent))));
    if (orvel::app_ops::last_path_component(shared_folder, os_name) != OrvelText::APP_NAME) {
      throw std::runtime_error("ProgramData parent directory name mismatch.");
    }
    result = runner.run("icacls", {shared_folder, "/grant", USERS_MODIFY_GRANT, "/T"});
    if (!result.started) throw std::runtime_error(start_failure("icacls", result));
    if (!result.succeeded()) {
      orvel::log::warning("Failed to set user permissions on ProgramData dir", valid_utf8_only(result.standard_error));
      return false;
    }
    orvel::log::info("Set modify permissions on " + shared_folder + " for all users.");
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error setting user permissions", error.what());
    return false;
  }
}

// ---------------------------------------------------------------------------
// Linux desktop entry

std::string desktop_string_value(const std::string& text) {
  // Backslash, newline, tab and carriage return become two-character escapes, e.g. a\b becomes
  // a\\b; any other byte below 0x20, or 0x7F, throws, as does text that is not UTF-8.
  require_utf8(text);
  std::string value;
  value.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          throw std::runtime_error("A desktop entry cannot hold the control character " + std::to_string(byte) +
                                   " of '" + valid_utf8_only(text) + "'");
        }
        value += c;
      }
    }
  }
  return value;
}

std::string desktop_exec_argument(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return desktop_string_value(quoted);
}

std::string desktop_entry_text(const ApplicationDirectories& paths) {
  // The executable goes through the Exec quoting and is followed by " %F" for the files passed to
  // the entry; the icon is an absolute path, escaped as a plain string value.
  return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + OrvelText::APP_NAME + "\n" +
         "Exec=" + desktop_exec_argument(paths.at("app_executable_path")) + " %F\n" +
         "Icon=" + desktop_string_value(paths.at("app_installed_icon_path")) + "\n" +
         "Categories=Graphics;Photography;\n" + "Terminal=false\n" + "StartupNotify=false\n" +
         "StartupWMClass=" + OrvelText::APP_ABBREVIATION + "\n";
}

namespace {

// Runs one desktop cache program when it is on PATH; the outcome is not
// examined, but a program that is found and does not start fails the step.
void run_cache_program(const char* name, const std::string& folder) {
  // Found through Qt's PATH search; a missing tool is skipped without a message, and a run that
  // times out only logs a warning.
  const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
  if (found.isEmpty()) return;
  const auto result = orvel::platform::program_runner().run(
      found.toStdString(), {folder}, std::chrono::duration_cast<std::chrono::milliseconds>(DESKTOP_CACHE_PROGRAM_TIMEOUT));
  if (!result.started) throw std::runtime_error(start_failure(name, result));
  if (result.timed_out) {
    orvel::log::warning(std::string(name) + " did not finish within " +
                        std::to_string(DESKTOP_CACHE_PROGRAM_TIMEOUT.count()) + " seconds and was stopped.");
  }
}

}  // namespace

// Both keys are looked up before the try block, so anything those lookups throw reaches the caller
// instead of being logged and turned into false.
bool create_linux_desktop_entry(const ApplicationDirectories& paths) {
  const std::string& desktop_file = paths.at("app_desktop_file_path");
  const std::string& icon_file = paths.at("app_installed_icon_path");
  try {
    const fs::path desktop_path = path_from_utf8(desktop_file);
    const fs::path icon_path = path_from_utf8(icon_file);
    // The parent folders are created first because both files are written into them.
    orvel::app_ops::create_directory(utf8_from_path(desktop_path.parent_path()));
    orvel::app_ops::create_directory(utf8_from_path(icon_path.parent_path()));
    // Both files are written as new files renamed over their names: a link
    // planted at either name is replaced, never written through. A real
    // folder at the icon's place is refused rather than given the copy.
    if (fs::is_directory(fs::symlink_status(icon_path))) {
      throw std::runtime_error("A folder stands where the icon goes: '" + icon_file + "'");
    }
    // The icon is copied before the entry is written, so an entry that exists names an icon
    // already in place.
    orvel::app_ops::copy_file_atomically(OrvelIcons::VANTREL, icon_file);

    const std::string text = desktop_entry_text(paths);
    // The callback gives the entry mode 0644, owner read-write and everyone else read, replacing
    // any other mode bits.
    orvel::app_ops::write_file_atomically(desktop_file, text, [](const fs::path& entry) {
      fs::permissions(entry, fs::perms(0644), fs::perm_options::replace);
    });

    // A cache program that is found but cannot start throws here, so the step returns false
    // although both files are already in place.
    refresh_linux_desktop_caches(desktop_file, icon_file);
    orvel::log::info("Created Linux desktop entry: " + desktop_file);
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error creating Linux desktop entry", error.what());
    return false;
  }
}

// update-desktop-database gets the applications folder; gtk-update-icon-cache gets the folder
// three levels above the icon, e.g. .../icons/hicolor/512x512/apps/x.png gives .../icons/hicolor.
void refresh_linux_desktop_caches(const std::string& desktop_file, const std::string& icon_file) {
  const fs::path desktop_path = path_from_utf8(desktop_file);
  const fs::path icon_path = path_from_utf8(icon_file);
  run_cache_program("update-desktop-database", utf8_from_path(desktop_path.parent_path()));
  run_cache_program("gtk-update-icon-cache", utf8_from_path(icon_path.parent_path().parent_path().parent_path()));
}

// ---------------------------------------------------------------------------
// macOS elevated step

const ElevatedStepTexts MACOS_INSTALL_STEP_TEXTS{
    "installation", "Installation was cancelled. Administrator privileges are required to install the application.",
    "Installation failed: "};
const ElevatedStepTexts MACOS_UPDATE_STEP_TEXTS{
    "update", "Update was cancelled. Administrator privileges are required to update the application.",
    "Update failed: "};
// Only the uninstall texts set the fourth field, the message shown when the executable folder is
// not a bundle.
const ElevatedStepTexts MACOS_UNINSTALL_STEP_TEXTS{
    "uninstallation",
    "Uninstallation was cancelled. Administrator privileges are required to remove the application.",
    "Uninstallation failed: ", "Uninstallation failed: Invalid application path."};

// Any executable folder that does not end in .app is refused before anything runs. The script's
// error output is trimmed; text holding "user canceled" in any case, or holding -128, gives the
// cancelled message, anything else the failure prefix followed by the text.
std::pair<bool, std::string> run_macos_elevated_step(const std::string& app_executable_dir,
                                                     const std::vector<std::string>& lines,
                                                     const std::vector<DittoExtraction>& extractions,
                                                     const std::string& prompt, const ElevatedStepTexts& texts) {
  const std::string bundle_suffix = ".app";
  if (app_executable_dir.size() < bundle_suffix.size() ||
      app_executable_dir.compare(app_executable_dir.size() - bundle_suffix.size(), bundle_suffix.size(),
                                 bundle_suffix) != 0) {
    orvel::log::error("Path validation failed", "App executable directory must end with .app");
    return {false, texts.invalid_path_message};
  }
  try {
    for (const auto& extraction : extractions) {
      // Each archive is checked before the privilege prompt, so a bad one throws to the catch
      // without asking for a password.
      OrvelBaseManager::check_archive_for_ditto(extraction.zip_path, {});
    }
    orvel::log::info("Requesting administrator privileges for " + texts.activity + "...");
    const auto result = orvel::admin_script::run_admin_script(lines, prompt);
    if (!result.started) throw std::runtime_error(start_failure("osascript", result));
    if (result.succeeded()) {
      orvel::log::info("Successfully completed all admin " + texts.activity + " tasks");
      return {true, ""};
    }
    std::string error_text = result.standard_error;
    if (error_text.empty()) {
      error_text = "Unknown error";
    } else {
      // Trims whitespace at both ends, e.g. "  x\n" gives "x"; text that is all whitespace becomes
      // empty and the message is then just the failure prefix.
      const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
      const auto first = std::find_if_not(error_text.begin(), error_text.end(), space);
      const auto last = std::find_if_not(error_text.rbegin(), error_text.rend(), space).base();
      error_text = first < last ? std::string(first, last) : std::string();
    }
    orvel::log::error("Admin " + texts.activity + " failed", error_text);
    std::string lower = error_text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The lowercase copy serves only the phrase test; the code test and the returned text use the
    // trimmed original.
    if (lower.find("user canceled") != std::string::npos || error_text.find("-128") != std::string::npos) {
      return {false, texts.cancelled_message};
    }
    return {false, texts.failed_prefix + error_text};
  } catch (const std::exception& error) {
    orvel::log::error("Error during admin " + texts.activity, error.what());
    return {false, error.what()};
  }
}

// Builds the lines of one elevated script in three passes: staging each component (extract with
// ditto, check the item, set owner and modes), then moving each into place with undo on failure,
// then deleting the staging folders. All staging lines come before any move of a live item. Names
// holds each replacement's paths so that the trap, both passes and the final removal agree on
// them.
std::vector<std::string> macos_replacement_lines(const std::vector<ScriptedReplacement>& replacements,
                                                 const std::vector<std::string>& ditto_options) {
  namespace admin = orvel::admin_script;
  const auto join = [](const std::vector<std::string>& parts) { return OrvelPath::join("Darwin", parts); };
  struct Names {
    std::string staging, content, aside_folder, staged, own, aside;
  };
  std::vector<Names> names;
  for (const auto& [r, others] : replacements) {
    Names n;
    n.staging = OrvelBaseManager::staging_folder("Darwin", r.place, r.component);
    n.content = join({n.staging, OrvelBaseManager::STAGING_CONTENT});
    n.aside_folder = join({n.staging, OrvelBaseManager::STAGING_REPLACED});
    // own_item[0] is the top entry that is moved as a whole; the later parts only name the item
    // that must exist inside it.
    n.staged = join({n.content, r.own_item.at(0)});
    n.own = join({r.place, r.own_item.at(0)});
    n.aside = join({n.aside_folder, r.own_item.at(0)});
    names.push_back(std::move(n));
  }

  // However the script ends, the extracted content goes; an old entry moved
  // aside stays for the next run to put back.
  std::string cleanup;
  for (const auto& n : names) {
    if (!cleanup.empty()) cleanup += "; ";
    // rm removes the extracted content; rmdir removes only empty folders, so a folder still
    // holding an entry moved aside survives, and "|| :" keeps one component's failure from
    // stopping the next cleanup.
    cleanup += admin::command_line({"rm", "-rf", "--", n.content}) + "; " +
               admin::command_line({"rmdir", "--", n.aside_folder, n.staging}) + " 2>/dev/null || :";
  }
  std::vector<std::string> lines;
  // The cleanup is quoted once and set as an EXIT trap, so it runs on a normal end, on the "exit
  // 1" of a failed move, and on any other exit.
  if (!names.empty()) lines.push_back("trap " + admin::shell_quote(cleanup) + " EXIT");
  for (std::size_t i = 0; i < replacements.size(); ++i) {
    const auto& [r, others] = replacements[i];
    const Names& n = names[i];
    // Other items are moved straight into the place beside the own item, which is allowed only
    // where that place is shared.
    if (!others.empty() && !r.shared_place) throw std::logic_error("Other items only go into a shared place");
    std::vector<std::string> item_parts = {n.staged};
    item_parts.insert(item_parts.end(), r.own_item.begin() + 1, r.own_item.end());
    const std::string item = join(item_parts);
    // When the archive fills the item, ditto extracts into the staged item itself; otherwise into
    // the content folder, whose top entry becomes the staged item.
    const std::string extraction_root = r.archive_fills_item ? n.staged : n.content;

    lines.push_back(admin::command_line({"mkdir", "-p", r.place}));
    // An entry that an earlier run left aside is put back before rm -rf wipes the staging folder
    // that holds it.
    lines.push_back(admin::put_back(n.aside, n.own));
    lines.push_back(admin::command_line({"rm", "-rf", "--", n.staging}));
    lines.push_back(admin::command_line({"mkdir", "-p", extraction_root}));
    std::vector<std::string> ditto = {"ditto"};
    ditto.insert(ditto.end(), ditto_options.begin(), ditto_options.end());
    ditto.push_back(r.zip_path);
    ditto.push_back(extraction_root);
    lines.push_back(admin::command_line(ditto));
    // Checks the deepest named part, e.g. the bundle's executable, with -d for a folder or -f for
    // a file.
    lines.push_back(admin::require(r.item_is_folder ? "-d" : "-f", item, r.missing_item_error()));
    for (const auto& other : others) {
      // Each other item's name must be free in the place, since the second pass moves it there.
      const std::string taken = join({r.place, other});
      lines.push_back(admin::require_absent(taken, ComponentReplacement::taken_name_error(taken)));
    }
    // Owner root:admin and mode 755 are set on the whole staged tree before it goes live; a file
    // item also gets +x.
    lines.push_back(admin::command_line({"chown", "-R", "root:admin", n.staged}));
    lines.push_back(admin::command_line({"chmod", "-R", "755", n.staged}));
    if (!r.item_is_folder) lines.push_back(admin::command_line({"chmod", "+x", item}));
  }
  for (std::size_t i = 0; i < replacements.size(); ++i) {
    const auto& [r, others] = replacements[i];
    const Names& n = names[i];
    // A move that fails takes this component's items that went in before it
    // back out, and puts the old one back, before the script stops: the
    // component stays old, never half new, and its place is never left empty.
    std::vector<std::string> undo;
    // Wraps a command so that on failure it runs the undo commands recorded so far in reverse
    // order, each allowed to fail, then exits 1; e.g. with two other items already moved, a
    // failing third runs the second's move back, then the first's, then exit 1.
    const auto or_undo = [&undo](const std::string& command) {
      std::string recovery;
      for (auto it = undo.rbegin(); it != undo.rend(); ++it) recovery += *it + " || :; ";
      return command + " || { " + recovery + "exit 1; }";
    };
    for (const auto& other : others) {
      const std::string staged_other = join({n.content, other});
      const std::string placed_other = join({r.place, other});
      lines.push_back(or_undo(admin::command_line({"mv", "--", staged_other, placed_other})));
      // The undo is recorded after its move line, so a failing move undoes only the moves before
      // it.
      undo.push_back(admin::command_line({"mv", "--", placed_other, staged_other}));
    }
    lines.push_back(admin::command_line({"mkdir", "-p", n.aside_folder}));
    // The live entry goes aside only when it exists; its put-back is then recorded so a failing
    // final move restores it.
    lines.push_back(admin::if_present_then(n.own, or_undo(admin::command_line({"mv", "--", n.own, n.aside}))));
    undo.push_back(admin::put_back(n.aside, n.own));
    lines.push_back(or_undo(admin::command_line({"mv", "--", n.staged, n.own})));
  }
  // The staging folders are removed only after every component is in place.
  for (const auto& n : names) lines.push_back(admin::command_line({"rm", "-rf", "--", n.staging}));
  return lines;
}

// Every listed name except the bundle and __MACOSX becomes an other item, moved into the install
// base beside the bundle; an archive that cannot be read throws.
ScriptedReplacement macos_scripted_application(const OrvelBaseManager& engine, const ApplicationDirectories& paths) {
  ScriptedReplacement scripted;
  ComponentReplacement& r = scripted.replacement;
  r.component = "application";
  r.zip_path = paths.at("app_download_zip_path");
  r.place = paths.at("app_install_dir");
  r.own_item = {std::string(OrvelText::APP_NAME) + ".app", "Contents", "MacOS", OrvelText::APP_ABBREVIATION};
  r.shared_place = true;
  const auto listing = engine.get_zip_contents(r.zip_path);
  if (!listing) throw std::runtime_error("The application archive cannot be read: '" + r.zip_path + "'");
  for (const auto& [name, type] : listing->items()) {
    if (name != r.own_item.front() && name != "__MACOSX") scripted.other_items.push_back(name);
  }
  return scripted;
}

ScriptedReplacement macos_scripted_models(const ApplicationDirectories& paths) {
  // On macOS the models are replaced as the whole components folder, with no other items.
  return {models_replacement("Darwin", paths, true), {}};
}

std::string macos_installer_executable(const ApplicationDirectories& paths) {
  const std::string& file_name = OrvelPath::APP_INSTALLER_FILENAME;
  // The executable is named after the installer file name up to its first dot, e.g. "setup.app"
  // gives .../Contents/MacOS/setup; a name with no dot is used whole, since find returns npos.
  return paths.at("app_installer_path") + "/Contents/MacOS/" + file_name.substr(0, file_name.find('.'));
}

// ---------------------------------------------------------------------------
// Files and programs

bool path_exists(const std::string& path) {
  std::error_code error;
  // Looks at the link itself, so a dangling link counts as present; any error counts as absent.
  return fs::exists(fs::symlink_status(path_from_utf8(path), error));
}

bool path_leads_somewhere(const std::string& path) {
  std::error_code error;
  // Follows links, so a dangling link counts as absent.
  return fs::exists(fs::status(path_from_utf8(path), error));
}

std::string application_moved_aside(const std::string& os_name, const ApplicationDirectories& paths,
                                    const std::string& path) {
  // The application's own entry in the install base: the bundle on macOS,
  // the folder on Windows, the AppImage on Linux.
  if (os_name != "Linux" && os_name != "Darwin" && os_name != "Windows") return {};
  const std::string& entry = paths.at(os_name == "Linux" ? "app_executable_path" : "app_executable_dir");
  // Only the entry itself or a path below it maps: with entry /x/A.app, /x/A.app/Contents gives
  // the waiting entry plus "/Contents", while /x/A.apps fails the separator test; an unknown
  // platform or an empty waiting entry gives "".
  if (path.rfind(entry, 0) != 0) return {};
  const bool below = path.size() > entry.size() &&
                     (path[entry.size()] == '/' || (os_name == "Windows" && path[entry.size()] == '\\'));
  if (path.size() != entry.size() && !below) return {};
  const std::string waiting = OrvelBaseManager::waiting_entry(os_name, paths.at("app_install_dir"), "application",
                                                              orvel::app_ops::last_path_component(entry, os_name));
  if (waiting.empty()) return {};
  return waiting + path.substr(entry.size());
}

bool installed_item_present(const std::string& os_name, const ApplicationDirectories& paths,
                            const std::string& path) {
  // Present when the path leads somewhere, or when the same path below the application's waiting
  // entry does.
  if (path_leads_somewhere(path)) return true;
  const std::string aside = application_moved_aside(os_name, paths, path);
  return !aside.empty() && path_leads_somewhere(aside);
}

std::optional<std::string> unsafe_windows_application_folder(const ApplicationDirectories& paths) {
  const std::string& application_folder = paths.at("app_executable_dir");
  // Only an existing folder is checked; when its last name is not the application name, the
  // returned message is for the caller to report.
  if (path_exists(application_folder) &&
      orvel::app_ops::last_path_component(application_folder, "Windows") != OrvelText::APP_NAME) {
    return "Refusing to replace an unsafe application directory.";
  }
  return std::nullopt;
}

// Walks down the kept names one level at a time, listing at each level every entry except the next
// kept name, sorted, and puts the folder itself last; e.g. kept {a, b} under F gives F's other
// entries, then F/a's entries other than b, then F. The walk stops at a level that is not a real
// folder or is a junction, and a listing error ends that level's listing early.
std::vector<std::string> removal_order_keeping_last(const std::string& folder, const std::vector<std::string>& kept) {
  std::vector<std::string> order;
  fs::path level = path_from_utf8(folder);
  for (const auto& name : kept) {
    // Never into a link or junction: what lies behind one is not ours.
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(level, error)) ||
        orvel::platform::directory_junctions().is_junction(level)) {
      break;
    }
    std::vector<std::string> others;
    for (fs::directory_iterator it(level, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename() != path_from_utf8(name)) others.push_back(utf8_from_path(it->path()));
    }
    std::sort(others.begin(), others.end());
    order.insert(order.end(), others.begin(), others.end());
    level /= path_from_utf8(name);
  }
  order.push_back(folder);
  return order;
}

bool delete_all_but_kept(const std::string& folder, const std::vector<std::string>& kept) {
  auto order = removal_order_keeping_last(folder, kept);
  // Drops the folder itself, which is last, so only the entries beside the kept chain are removed;
  // the first one that cannot be removed is logged and ends the loop with false, leaving the rest.
  order.pop_back();
  for (const auto& entry : order) {
    if (!orvel::app_ops::remove_tree_quietly(entry, std::chrono::seconds(10))) {
      orvel::log::error("Unable to remove " + entry);
      return false;
    }
  }
  return true;
}

void remove_downloaded_archives(const ApplicationDirectories& paths) {
  try {
    // An archive is removed when anything, even a link, stands at its path; the first failure
    // stops the loop and is only logged as a warning.
    for (const char* key : {"app_download_zip_path", "models_download_zip_path", "binaries_download_zip_path"}) {
      const fs::path archive = path_from_utf8(paths.at(key));
      if (fs::exists(fs::symlink_status(archive))) fs::remove(archive);
    }
  } catch (const std::exception& error) {
    orvel::log::warning("Could not clean up temporary files", error.what());
  }
}

void discard_downloaded_archives(const std::function<ApplicationDirectories()>& read_paths) {
  ApplicationDirectories paths;
  try {
    paths = read_paths();
  } catch (const std::exception&) {
    return;  // no table, no versions: nothing was downloaded
  }
  remove_downloaded_archives(paths);
}

void run_and_wait(const std::string& program, const std::vector<std::string>& arguments) {
  const auto result = orvel::platform::program_runner().run(program, arguments);
  // The program's exit status is not examined; only a failure to start throws.
  if (!result.started) throw std::runtime_error(start_failure(program, result));
}

// ---------------------------------------------------------------------------
// Replacing components

namespace {

void make_executable(const fs::path& file) { fs::permissions(file, fs::perms(0755), fs::perm_options::replace); }

}  // namespace

// On Windows the own item is the application folder, with the executable inside it as the part to
// check; elsewhere it is the AppImage, whose prepare step replaces its mode with 0755.
ComponentReplacement application_replacement(const std::string& os_name, const ApplicationDirectories& paths) {
  ComponentReplacement replacement;
  replacement.component = "application";
  replacement.zip_path = paths.at("app_download_zip_path");
  replacement.place = paths.at("app_install_dir");
  replacement.shared_place = true;
  if (os_name == "Windows") {
    replacement.own_item = {OrvelText::APP_NAME, std::string(OrvelText::APP_ABBREVIATION) + ".exe"};
  } else {
    replacement.own_item = {std::string(OrvelText::APP_NAME) + ".AppImage"};
    replacement.prepare = make_executable;
  }
  return replacement;
}

// whole_folder swaps the entire components folder from its parent, with "models" as the part to
// check and the archive extracted straight into it, e.g. /x/C gives place /x and own item {C,
// models}; otherwise only the models folder inside the components folder is swapped.
ComponentReplacement models_replacement(const std::string& os_name, const ApplicationDirectories& paths,
                                        bool whole_folder) {
  ComponentReplacement replacement;
  replacement.component = "models";
  replacement.zip_path = paths.at("models_download_zip_path");
  replacement.item_is_folder = true;
  const std::string& components = paths.at("app_component_dir");
  if (whole_folder) {
    replacement.place = parent_path_text(os_name, components);
    replacement.own_item = {orvel::app_ops::last_path_component(components, os_name), "models"};
    replacement.archive_fills_item = true;
  } else {
    replacement.place = components;
    replacement.own_item = {"models"};
  }
  return replacement;
}

ComponentReplacement binaries_replacement(const std::string& os_name, const ApplicationDirectories& paths) {
  ComponentReplacement replacement;
  replacement.component = "binaries";
  replacement.zip_path = paths.at("binaries_download_zip_path");
  replacement.place = paths.at("app_binaries_dir");
  const std::string& file_name = OrvelPath::APP_INSTALLER_FILENAME;
  // On macOS the installer is a bundle whose executable inside Contents/MacOS is the part to
  // check; on Linux the single file gets the 0755 prepare step, and on Windows it has none.
  if (os_name == "Darwin") {
    replacement.own_item = {file_name, "Contents", "MacOS", file_name.substr(0, file_name.find('.'))};
  } else {
    replacement.own_item = {file_name};
    if (os_name == "Linux") replacement.prepare = make_executable;
  }
  return replacement;
}

void settle_staging_folders(const std::string& os_name, const ApplicationDirectories& paths) {
  // Settles both models places, inside the components folder and beside it, to cover either models
  // layout; on macOS only the binaries place is settled here, since its application and models are
  // swapped by the elevated script.
  if (os_name != "Darwin") {
    const std::string& components = paths.at("app_component_dir");
    OrvelBaseManager::settle_staging_folder(os_name, paths.at("app_install_dir"), "application");
    OrvelBaseManager::settle_staging_folder(os_name, components, "models");
    OrvelBaseManager::settle_staging_folder(os_name, parent_path_text(os_name, components), "models");
  }
  OrvelBaseManager::settle_staging_folder(os_name, paths.at("app_binaries_dir"), "binaries");
}

// ---------------------------------------------------------------------------
// Launching the installed application

bool launch_installed_application(const std::string& os_name,
                                  const std::function<ApplicationDirectories()>& read_paths) {
  try {
    const ApplicationDirectories paths = read_paths();
    auto& launcher = orvel::platform::detached_launcher();
    // Starts the executable through explorer.exe first; if that does not start it logs the failure
    // and falls back to a shell open, which throws only when it also fails to start.
    if (os_name == "Windows") {
      const std::string& executable = paths.at("app_executable_path");
      const auto outcome = launcher.launch("explorer.exe", {executable});
      if (outcome.started) {
        orvel::log::info("Launched application in user context via explorer.exe");
        return true;
      }
      orvel::log::error("Failed to launch app in user context", outcome.error);
      const auto opened = launcher.shell_open(executable);
      if (!opened.started) throw std::runtime_error(opened.error);
      return true;
    }
    if (os_name == "Darwin") {
      // Opens the bundle with open; only a failure to start throws.
      run_and_wait("open", {paths.at("app_executable_dir")});
      return true;
    }
    if (os_name == "Linux") {
      const auto outcome = launcher.launch(paths.at("app_executable_path"), {});
      if (!outcome.started) throw std::runtime_error(outcome.error);
      return true;
    }
    // Any other platform name returns false without logging.
    return false;
  } catch (const std::exception& error) {
    orvel::log::error(std::string("Failed to launch ") + OrvelText::APP_NAME, error.what());
    return false;
  }
}

}  // namespace orvel::engine
