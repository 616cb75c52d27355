#pragma once
// Steps that more than one of the engines (install, update, uninstall)
// take, each one routine with parameters where the engines differ. Most take
// the path table the calling engine built (ApplicationDirectories); they
// print their own diagnostic lines and emit no worker signals (the flows do).
//
//   Windows:  create_windows_desktop_shortcut, create_windows_start_menu_shortcut,
//             write_windows_uninstall_entry, set_windows_user_permissions,
//             unsafe_windows_application_folder
//   Linux:    create_linux_desktop_entry (icon, desktop entry, cache programs),
//             refresh_linux_desktop_caches
//   macOS:    run_macos_elevated_step (administrator script), macos_installer_executable
//   files:    path_exists, path_leads_somewhere, application_moved_aside, installed_item_present,
//             removal_order_keeping_last, delete_all_but_kept,
//             remove_downloaded_archives, discard_downloaded_archives, run_and_wait
//   replace:  application_replacement, models_replacement, binaries_replacement,
//             settle_staging_folders
//   launch:   launch_installed_application

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvel/engine/application_directories.h"
#include "orvel/engine/manager.h"

namespace orvel::engine {

// What the result of a failed download adds after "Unable to download <what>".
inline constexpr const char* CONNECTION_ADVICE =
    ", please check your internet connection. If the problem persists, please try again later, it may be a "
    "temporary issue on our end.";

// ---------------------------------------------------------------------------
// Windows registrations

// The product's web page, written as the uninstall entry's "URLInfoAbout".
inline constexpr const char* PRODUCT_WEB_PAGE = "https://www.corvantis.com/vantrel";
// icacls grants for the built-in Users group (S-1-5-32-545).
inline constexpr const char* USERS_READ_EXECUTE_GRANT = "*S-1-5-32-545:(OI)(CI)(RX)";
inline constexpr const char* USERS_MODIFY_GRANT = "*S-1-5-32-545:(OI)(CI)(M)";

// The four properties of both shortcuts, in setting order: TargetPath
// (`app_executable_path`), Description (APP_NAME), IconLocation
// (`app_executable_path` + ",0"), WorkingDirectory (`app_executable_dir`).
std::vector<std::pair<std::string, std::string>> windows_shortcut_properties(const ApplicationDirectories& paths);

// Deletes the file at `app_user_desktop_shortcut_path` when anything is
// there, then writes the all-users shortcut at
// `app_public_desktop_shortcut_path`. Prints "[INFO]: Created desktop
// shortcut for all users: <path>" or "[ERROR]: Error creating desktop
// shortcut: <text>".
bool create_windows_desktop_shortcut(const ApplicationDirectories& paths);

// Removes the folder `app_user_start_menu_directory_path` when it exists
// (result not tested), creates `app_public_start_menu_directory_path` (result
// not tested) and writes `app_public_start_menu_shortcut_path`. Prints
// "[INFO]: Created Start Menu shortcut for all users: <path>" or "[ERROR]:
// Error creating Start Menu shortcut: <text>".
bool create_windows_start_menu_shortcut(const ApplicationDirectories& paths);

struct UninstallEntryOptions {
  // "InstallDate" (eight digits) is written, after "NoRepair", only when set:
  // the installer sets it, an update keeps the one from the install.
  std::optional<std::string> install_date;
  // The updater deletes "QuietUninstallString" (a missing one is no error)
  // right after "UninstallString".
  bool remove_quiet_uninstall_string = false;
};

// Creates or opens HKEY_LOCAL_MACHINE\<app_windows_registry_key_path> in the
// process's default view and writes, in this order: DisplayName,
// DisplayVersion (`application_version`), InstallLocation
// (`app_executable_dir`), Publisher, UninstallString ("\"<installer>\"
// uninstall"), [QuietUninstallString deleted], DisplayIcon
// (`app_installed_ico_path`), IconIndex 0, EstimatedSize (KiB of the
// application, components and user data folders), NoModify 1, NoRepair 1,
// [InstallDate], URLInfoAbout. Other values in the key stay. Prints
// "[INFO]: Created registry entries." or "[ERROR]: Error creating registry
// entries: <text>" (values written before the failure stay).
bool write_windows_uninstall_entry(const ApplicationDirectories& paths, const std::string& application_version,
                                   const UninstallEntryOptions& options);

// Today's local date as "%Y%m%d".
std::string windows_install_date();

// Off "Windows": true at once. On it: `icacls <app_executable_dir> /grant
// *S-1-5-32-545:(OI)(CI)(RX) /T`, then, when the parent of
// `app_binaries_dir` (absolute, links resolved) is named exactly APP_NAME,
// `icacls <that folder> /grant *S-1-5-32-545:(OI)(CI)(M) /T`. A non-zero exit
// gives "[WARNING]: Failed to set user permissions on install dir: " (or "on
// ProgramData dir: ") with the tool's error output and false; a name
// mismatch or a tool that cannot start gives "[ERROR]: Error setting user
// permissions: <text>" and false.
bool set_windows_user_permissions(const std::string& os_name, const ApplicationDirectories& paths);

// ---------------------------------------------------------------------------
// Linux desktop entry

// Time allowed to each desktop cache program before it is stopped.
inline constexpr std::chrono::seconds DESKTOP_CACHE_PROGRAM_TIMEOUT{30};

// `path` as one quoted argument of an Exec key, escaped at both levels of
// the freedesktop.org desktop entry format: inside double quotes `"`, `` ` ``, `$` and
// `\` get a backslash and `%` is doubled; then the string-value escapes turn
// `\` into `\\`, and line feed, tab and carriage return into `\n`, `\t`,
// `\r`. Throws std::runtime_error for invalid UTF-8 or another control
// character, which a desktop entry cannot carry.
std::string desktop_exec_argument(const std::string& path);

// `text` as a desktop-entry string value (the second level above alone).
std::string desktop_string_value(const std::string& text);

// The nine lines of the desktop entry, each ended by a line feed.
std::string desktop_entry_text(const ApplicationDirectories& paths);

// Creates the folders of `app_desktop_file_path` and `app_installed_icon_path`,
// copies the product icon there (permission bits and times kept), writes the
// desktop entry (mode 0644), each as a new file renamed over its name so that
// a link planted at either name is replaced, never followed; then runs
// `update-desktop-database <its folder>` and `gtk-update-icon-cache <hicolor
// folder>` when each is on PATH, each
// bounded by DESKTOP_CACHE_PROGRAM_TIMEOUT, output and exit status not
// examined (a program that cannot start fails the step). Prints "[INFO]:
// Created Linux desktop entry: <path>" or "[ERROR]: Error creating Linux
// desktop entry: <text>".
bool create_linux_desktop_entry(const ApplicationDirectories& paths);

// Runs `update-desktop-database <folder of desktop_file>` and
// `gtk-update-icon-cache <hicolor folder, three levels above icon_file>`,
// each only when it is on PATH and each bounded by
// DESKTOP_CACHE_PROGRAM_TIMEOUT, output and exit status not examined. Throws
// when a program that was found cannot be started.
void refresh_linux_desktop_caches(const std::string& desktop_file, const std::string& icon_file);

// ---------------------------------------------------------------------------
// macOS elevated step

// The texts in which the install, the update and the uninstall step differ.
struct ElevatedStepTexts {
  std::string activity;           // "installation" / "update" / "uninstallation"
  std::string cancelled_message;  // the result text when the administrator cancelled
  std::string failed_prefix;      // "Installation failed: " / "Update failed: " / "Uninstallation failed: "
  // The result text when the bundle path does not end with ".app".
  std::string invalid_path_message = "App executable directory must end with .app";
};
extern const ElevatedStepTexts MACOS_INSTALL_STEP_TEXTS;
extern const ElevatedStepTexts MACOS_UPDATE_STEP_TEXTS;
extern const ElevatedStepTexts MACOS_UNINSTALL_STEP_TEXTS;

// An archive that a script command extracts with `ditto` into `target`.
struct DittoExtraction {
  std::string zip_path;
  std::string target;
};

// One component that the administrator script replaces in two halves
// (`macos_replacement_lines`): `replacement` says what and where as for
// OrvelBaseManager::replace_component; `other_items` are the archive's other
// top-level names, which may only take names that are free in a shared place.
struct ScriptedReplacement {
  ComponentReplacement replacement;
  std::vector<std::string> other_items;
};

// The administrator script's lines that replace each of `replacements`, root
// owning the new items (root:admin, modes 755, the own item's file
// executable):
//   first a trap that removes the extracted content however the script ends
//     (an entry moved aside stays for the next run);
//   for each: the place created; an entry that an interrupted run moved
//     aside put back; the staging folder made anew; the archive extracted
//     there with `ditto <ditto_options>`; the own item required; in a shared
//     place every other item's name required free; owner and modes set;
//   then for each: the other items and, last, the own item moved into place,
//     the old one moved aside into the staging folder first; a move that
//     fails takes the component's items moved in before it back out and
//     puts the old one back before the script stops;
//   then every staging folder removed.
// The script stops at the first failing line ("set -e"), before anything in
// place changed when an archive does not provide what it must.
std::vector<std::string> macos_replacement_lines(const std::vector<ScriptedReplacement>& replacements,
                                                 const std::vector<std::string>& ditto_options);

// The application bundle (APP_NAME + ".app" with its executable) in the
// shared install base, with the other top-level items of its archive as
// `engine` lists them. Throws when the archive cannot be listed.
ScriptedReplacement macos_scripted_application(const OrvelBaseManager& engine, const ApplicationDirectories& paths);
// The components folder, replaced whole by the models archive.
ScriptedReplacement macos_scripted_models(const ApplicationDirectories& paths);

// Runs `lines` (built with admin_script) as one administrator script through
// osascript (admin_script: "set -e" first).
//   - `app_executable_dir` must end with ".app", else "[ERROR]: Path
//     validation failed: App executable directory must end with .app" and
//     (false, invalid_path_message);
//   - each archive of `extractions` is checked for members that `ditto` would
//     place outside the target;
//   - "[INFO]: Requesting administrator privileges for <activity>...", run;
//   - exit 0: "[INFO]: Successfully completed all admin <activity> tasks",
//     (true, "");
//   - otherwise the error text is osascript's trimmed standard error
//     ("Unknown error" when it wrote none): "[ERROR]: Admin <activity>
//     failed: <text>", then (false, cancelled_message) when it holds "user
//     canceled" in any case or "-128", else (false, failed_prefix + text);
//   - any other failure: "[ERROR]: Error during admin <activity>: <text>",
//     (false, text).
std::pair<bool, std::string> run_macos_elevated_step(const std::string& app_executable_dir,
                                                     const std::vector<std::string>& lines,
                                                     const std::vector<DittoExtraction>& extractions,
                                                     const std::string& prompt, const ElevatedStepTexts& texts);

// The manager's own executable inside its bundle: `app_installer_path` +
// "/Contents/MacOS/" + the part of APP_INSTALLER_FILENAME before its first ".".
std::string macos_installer_executable(const ApplicationDirectories& paths);

// ---------------------------------------------------------------------------
// Files and programs

// Whether anything is at `path` (a file, a folder, a link, a dangling link
// too); a path that cannot be examined counts as nothing there.
bool path_exists(const std::string& path);
// Whether `path` leads to a file or folder, through links: a dangling link
// counts as nothing there.
bool path_leads_somewhere(const std::string& path);
// Where `path`, the application's own entry in the install base or a path
// inside it (the bundle on macOS, the folder on Windows, the AppImage on
// Linux), lies while that entry waits in the application's staging folder,
// moved aside by a replacement that could not put it back yet; empty when
// `path` is not the application's or no entry waits.
std::string application_moved_aside(const std::string& os_name, const ApplicationDirectories& paths,
                                    const std::string& path);
// Whether the installed item at `path` (the installed test's) is there: it
// leads somewhere, or it lies in the application entry that waits in its
// staging folder (the next replacement puts it back before anything else;
// an uninstall removes it there).
bool installed_item_present(const std::string& os_name, const ApplicationDirectories& paths,
                            const std::string& path);
// The refusal to replace `app_executable_dir` on Windows when its last
// component is not APP_NAME ("Refusing to replace an unsafe application
// directory."), or none.
std::optional<std::string> unsafe_windows_application_folder(const ApplicationDirectories& paths);
// The order in which to remove the tree `folder` so that the entry `kept`
// (path components below it) goes last: every other entry along the way to
// `kept` first (listed now; a folder that cannot be listed adds nothing, and
// links are not entered), then `folder` itself, which takes `kept` with it.
std::vector<std::string> removal_order_keeping_last(const std::string& folder, const std::vector<std::string>& kept);
// Removes, in that order, every entry but `folder` itself (and so what
// `kept` names), each tried for up to 10 seconds. False (after an error line
// naming the entry) at the first that could not be removed; what `kept`
// names is there whatever happens.
bool delete_all_but_kept(const std::string& folder, const std::vector<std::string>& kept);
// Deletes the three downloaded archives of the table that exist, in order;
// the first failure prints "[WARNING]: Could not clean up temporary files:
// <text>" and leaves the rest.
void remove_downloaded_archives(const ApplicationDirectories& paths);
// The end of a failed or cancelled install or update: the downloaded
// archives of the table that `read_paths` gives are removed; a table that
// cannot be built (no versions or no install base were read) means nothing
// was downloaded.
void discard_downloaded_archives(const std::function<ApplicationDirectories()>& read_paths);
// Runs a program through the program runner and waits for it; its outcome is
// not examined. Throws when it cannot be started.
void run_and_wait(const std::string& program, const std::vector<std::string>& arguments);

// ---------------------------------------------------------------------------
// Replacing components (OrvelBaseManager::replace_component)

// The application on Windows (the folder APP_NAME holding vantrel.exe) and
// Linux (the AppImage, given the mode 0755 before it goes into place), in the
// install base, which other programs share. macOS replaces its bundle in the
// administrator script instead.
ComponentReplacement application_replacement(const std::string& os_name, const ApplicationDirectories& paths);

// The models: with `whole_folder`, the archive becomes the components folder,
// replaced whole (the install); otherwise its items replace their namesakes
// in the components folder (the update). Either way it must provide the
// folder "models".
ComponentReplacement models_replacement(const std::string& os_name, const ApplicationDirectories& paths,
                                        bool whole_folder);

// The manager program in the binaries folder: installer.AppImage (mode 0755),
// installer.exe, or the bundle installer.app with its executable.
ComponentReplacement binaries_replacement(const std::string& os_name, const ApplicationDirectories& paths);

// Settles the staging folders that an interrupted replacement may have left
// (OrvelBaseManager::settle_staging_folder): in the install base, the
// components folder and the folder that holds it, and the binaries folder;
// on macOS only the binaries folder's (the others belong to root and the
// administrator script settles them).
void settle_staging_folders(const std::string& os_name, const ApplicationDirectories& paths);

// ---------------------------------------------------------------------------
// Launching the installed application

// Reads the table through `read_paths` and starts the application on its own:
//   Windows: explorer.exe <app_executable_path>, detached ("[INFO]: Launched
//     application in user context via explorer.exe"); when that cannot start,
//     "[ERROR]: Failed to launch app in user context: <text>", then the
//     shell's default action on the executable;
//   Darwin: `open <app_executable_dir>`, waited for, outcome not examined;
//   Linux: the AppImage with no arguments in a session of its own.
// Never throws: a table that cannot be read or a start that fails prints one
// "[ERROR]: Failed to launch Corvantis Vantrel: <text>" line and gives false.
bool launch_installed_application(const std::string& os_name,
                                  const std::function<ApplicationDirectories()>& read_paths);

}  // namespace orvel::engine
