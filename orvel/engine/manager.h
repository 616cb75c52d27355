#pragma once
// OrvelBaseManager: what the install, update and uninstall engines share.
// The progress of the running step, the cancel flag, the worker of the running
// operation thread, configuration.json, the release manifest, and the download
// and extraction of component archives.
//
// Threads: the engine object, its start and exit operations, `terminate_thread`
// and `get_progress` belong to the GUI thread; everything else runs on the
// operation's own thread (`current_thread`). The progress pair and the cancel
// flag are atomics, written by one thread and read by the other, no locks.

#include <yaml-cpp/yaml.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "orvel/engine/worker_thread.h"

class OrvelLinker;

// One component's downloaded archive and the place it goes to (see
// OrvelBaseManager::replace_component).
struct ComponentReplacement {
  // "application", "models" or "binaries": names the staging folder.
  std::string component;
  std::string zip_path;
  // The folder that receives the component.
  std::string place;
  // The component's own item, as path components below the extracted
  // archive: the first names its entry in `place` ("Corvantis
  // Vantrel.AppImage"; "Corvantis Vantrel", "vantrel.exe"; "models"), the
  // whole path must lead to a file, or to a folder when `item_is_folder`.
  std::vector<std::string> own_item;
  bool item_is_folder = false;
  // The archive's content becomes the folder named by `own_item`'s first
  // component, replaced whole; otherwise the archive's top-level items become
  // entries of `place`.
  bool archive_fills_item = false;
  // Other programs keep items in `place` too: only the component's own entry
  // may be replaced there, and an archive item whose name is taken by
  // anything else fails the replacement.
  bool shared_place = false;
  // Runs on the staged own item before it goes into place (file modes).
  std::function<void(const std::filesystem::path&)> prepare;

  // The failure texts, the same from the routine and from the macOS
  // administrator script: "The <component> archive does not provide <own
  // item>", and "Refusing to replace <path>: it is not part of <APP_NAME>".
  std::string missing_item_error() const;
  static std::string taken_name_error(const std::string& path);
};

// How a replacement ended.
enum class ReplacementOutcome {
  Replaced,
  // The archive could not be extracted, did not provide the component's own
  // item, collided with another program's item, or could not be put in
  // place: the old component is as it was.
  NotReplaced,
  // The entry in the way of the component's own item could not be moved out
  // of the way (a folder where a file belongs, or the move refused).
  OldInTheWay,
};

// Progress of the running step: `current` of `end`, in one unit (bytes of a
// download, members of an extraction). An `end` of 0 means no known total.
struct OrvelProgress {
  std::atomic<std::int64_t> current{0};
  std::atomic<std::int64_t> end{0};
};

// How an install or update flow ended: `status` true for success, and the
// text the finish or error page shows.
struct OperationResult {
  bool status = false;
  std::string message;
};

class OrvelBaseManager {
 public:
  static constexpr std::int64_t DEFAULT_PACKET_SIZE = 1048576;

  // Stores the linker (never dereferenced here) and takes the platform name in
  // force ("Windows", "Darwin" or "Linux").
  explicit OrvelBaseManager(OrvelLinker* linker);
  virtual ~OrvelBaseManager();
  OrvelBaseManager(const OrvelBaseManager&) = delete;
  OrvelBaseManager& operator=(const OrvelBaseManager&) = delete;

  OrvelLinker* linker;
  std::string os_name;
  OrvelProgress progress;
  // The running operation's thread, or nullptr. Written on the GUI thread only,
  // before the thread starts and after it has finished.
  OrvelWorkerThread* current_thread = nullptr;

  OrvelWorkerThread* get_current_thread() const;

  // The worker of `current_thread`, or nullptr once the thread's `quit` has
  // released it. Throws std::logic_error when no thread is set.
  OrvelWorker* get_current_worker() const;

  // Sleeps the calling thread (which must be the operation's thread) for `ms`
  // milliseconds; returns at once when no thread is set.
  void sleep_thread_for_ms(int ms) const;
  // The same pause, cut short (within 50 ms) once the cancel flag is raised.
  void pause_unless_cancelled(int ms) const;

  // --- configuration.json and versions.yaml -------------------------------

  // The parsed content of configuration.json in the user data folder, or
  // nullopt (with an error line) when it cannot be read or parsed; the JSON
  // literal null also gives nullopt, without a line.
  static std::optional<nlohmann::ordered_json> read_application_config();

  // Whether a configuration value holds nothing: null, false, 0, "", [] or {}.
  static bool holds_nothing(const nlohmann::ordered_json& value);
  // The same for a manifest node: undefined, null, an empty map or list, or an
  // empty scalar.
  static bool section_holds_nothing(const YAML::Node& node);

  // The install base recorded in a configuration record ("install_directory"),
  // as stored: no expansion, no normalisation. Throws std::runtime_error with
  // a sentence naming the fault when the record is not an object, or the
  // member is missing, not a text, empty, holds a NUL character or is not an
  // absolute path of `platform` ("~" and "$HOME" are not), so that no path
  // built on it can land relative to the working folder.
  static std::string recorded_install_directory(const nlohmann::ordered_json& config, const std::string& platform);

  // Sets each non-empty version into the existing configuration (a member keeps
  // its place; a missing one is appended), keeps every other member in its
  // order and saves atomically. Never creates the file. False (with a line) on
  // any failure.
  static bool update_application_config(const std::string& new_app_version = {},
                                        const std::string& new_model_version = {},
                                        const std::string& new_binaries_version = {});

  // This platform's section of the release manifest (the map holding the lists
  // APPLICATION, MODEL and BINARIES, latest last), scalars kept as the text
  // written in the document, or nullopt (with an error line) on any failure.
  // A section that is present but null gives nullopt without a line. A
  // latest (last) list entry that is not a safe version text fails the read;
  // older entries are kept as written, unchecked.
  std::optional<YAML::Node> get_available_versions() const;

  // The last entry of `list_name` in a manifest section, as its text. Throws
  // std::runtime_error when the list is missing or empty or the entry is not a
  // safe version text.
  static std::string latest_version(const YAML::Node& section, const std::string& list_name);

  // A version text that can go into an address and a file name: not empty, no
  // path separator, not "." or "..", no NUL or other control character.
  static bool is_safe_version(const std::string& version);

  // --- archives --------------------------------------------------------------

  // Downloads the archive of `archive_type` ("application", "models" or
  // "binaries") at `version` into `download_archive_path`, resuming after
  // interruptions. True when the whole archive is in the file; on failure or
  // cancel the partial file is removed. Throws std::invalid_argument for any
  // other kind. Runs on the operation's thread.
  bool download_archive(const std::string& archive_type, const std::string& version,
                        const std::string& download_archive_path,
                        std::int64_t packet_size = DEFAULT_PACKET_SIZE);

  // Lists and cleans the archive's top-level items in the target, then
  // extracts with the platform's extractor. Runs on the operation's thread.
  bool decompress_zip(const std::string& zip_path, const std::string& extract_path, bool delete_archive = true);
  bool decompress_zip_zipfile(const std::string& zip_path, const std::string& extract_path, bool delete_archive = true);
  bool decompress_zip_ditto(const std::string& zip_path, const std::string& extract_path, bool delete_archive = true);

  // Replaces a component in two halves. The archive is extracted into a
  // new hidden staging folder in `place` (or beside the replaced folder, when
  // the archive fills it) and checked: the extraction succeeded, the
  // component's own item is there, and in a shared place no other archive
  // item takes a name already in use. Only then does each entry go into
  // place, the component's own item last, each recorded first in the staging
  // folder's journal: a folder is exchanged in one step where the system
  // can, else (and always on Windows, where a running program cannot be
  // removed) the old entry is moved aside into the staging folder first.
  // When an entry cannot go in, the entries already in go back and the old
  // ones return to their places: the component is old or new, never half.
  // Every rename is tried for up to RENAME_PATIENCE while Windows reports the
  // entry locked. The staging folder, with the replaced entries, is removed
  // at the end; an old entry that could not be put back keeps it for a later
  // run, and what cannot be removed yet stays for a later run too
  // (`settle_staging_folder`). Before anything else the staging folder of an
  // earlier run is settled; while it cannot be, nothing is replaced. Prints
  // its own lines. Runs on the operation's thread.
  ReplacementOutcome replace_component(const ComponentReplacement& replacement);

  // How long a rename of a replacement is tried again while Windows answers
  // that another program holds the entry: the patience of a folder removal.
  static constexpr std::chrono::seconds RENAME_PATIENCE{10};

  // The hidden staging folder of `component` in `place`, and the two folders
  // in it that the macOS administrator script shares: the extracted archive,
  // and the old entries moved aside ("replaced-2", "replaced-3"... when a
  // name there is still held).
  static std::string staging_folder(const std::string& os_name, const std::string& place, const std::string& component);
  static constexpr const char* STAGING_CONTENT = "content";
  static constexpr const char* STAGING_REPLACED = "replaced";
  // The routine's own record of what moved (the macOS script writes none).
  static constexpr const char* STAGING_JOURNAL = "journal.json";

  // Settles what an earlier replacement left in `place`, so that the place
  // holds a whole component. With a journal that is not settled, every item
  // that went in is taken back out, the last first, and its old entry put
  // back (an item whose name was free is taken out); the journal then says
  // settled. Without a journal (an earlier version of this routine, the
  // macOS script) an entry moved aside whose name in `place` is empty goes
  // back there, the one moved aside last first. Then the staging folder of
  // `component` is removed, its journal last. An entry that cannot go back
  // keeps the whole staging folder, with a line naming it, and gives false;
  // so do entries at an item's names that cannot be told apart, and a
  // staging folder or journal that cannot be read. What cannot be
  // removed yet gets a warning line and stays for a later run (true).
  static bool settle_staging_folder(const std::string& os_name, const std::string& place,
                                    const std::string& component);

  // Where the old entry `name` of `component` in `place` waits in its
  // staging folder after a replacement that could not put it back: the entry
  // the journal names, or else the one moved aside last; empty when none is
  // there.
  static std::string waiting_entry(const std::string& os_name, const std::string& place,
                                   const std::string& component, const std::string& name);

  // Top-level items of the archive in order of first appearance, each mapped to
  // "dir" or "file"; nullopt (with a line) when the archive cannot be read.
  std::optional<nlohmann::ordered_json> get_zip_contents(const std::string& zip_path) const;

  // Deletes each listed item that exists directly in `extract_path` (a link is
  // removed as a link, never followed); names that are not a direct child are
  // passed over. False (with a line) on the first failure or without a listing.
  bool clean_extract_path(const std::optional<nlohmann::ordered_json>& zip_json,
                          const std::string& extract_path) const;

  // Throws std::runtime_error when extracting the archive with `ditto` into
  // `extract_path` could place anything outside it: an absolute name, a drive
  // or ".." component, a link to an absolute place or out of the target, a
  // member stored below a link, or (unless `extract_path` is empty) an
  // existing symbolic link on a member's way. `decompress_zip_ditto` runs it
  // first; so do the elevated macOS scripts before their `ditto` commands.
  static void check_archive_for_ditto(const std::string& zip_path, const std::string& extract_path);

  // --- the flows' own reports, through the worker of the running thread -----
  // Each finds the worker anew; it must implement OrvelFlowReporter. Throws
  // when no worker can be reached. Operation thread only.

  void emit_status(const std::string& status) const;
  void emit_clear_bar() const;
  void emit_show_spinner() const;
  void emit_hide_spinner() const;

  // --- progress and cancellation ---------------------------------------------

  void set_progress(std::int64_t current, std::int64_t end);
  // Whole percent of the running step, truncated; 0 while `end` is 0.
  std::int64_t get_progress() const;
  // Raises the cancel flag; the download and extraction loops stop at their
  // next poll. Never reset.
  void terminate_thread();
  bool cancel_requested() const;

  // --- operation thread bookkeeping for the engines' start and exit ----------

  // Stores `thread` as `current_thread` and starts it. Refuses (deleting
  // `thread`, which must not be started) while an earlier thread still runs.
  bool start_operation_thread(OrvelWorkerThread* thread);
  // The exit operations' release: quits the thread (releasing its worker) when
  // it still runs, waits until its run has returned, hands it to deferred
  // deletion and clears `current_thread`. GUI thread only.
  void release_operation_thread();
  // For the end of the program while an operation still runs: raises the
  // cancel flag and waits up to `timeout` for the thread. True when no thread
  // runs afterwards; the thread is then released.
  bool stop_operation_thread(std::chrono::milliseconds timeout);
  // For the end of the engine or of the page that owns it: raises the cancel
  // flag, waits for the thread (up to `limit`; without one, until it has
  // ended), then deletes it at once, with its worker and the reports still
  // queued from it, and clears `current_thread`. False, the thread left
  // alone, when it still runs at the limit. GUI thread only.
  bool discard_operation_thread(std::optional<std::chrono::milliseconds> limit = std::nullopt);

 protected:
  // The end of a successful install or update: the earlier product Kolvane,
  // when it is found, is removed under the status "Removing previous Kolvane
  // installation" and the spinner ("[INFO]: Kolvane removed after Vantrel
  // <activity>."). The failed result "<name> was <done> successfully, but
  // Kolvane could not be safely removed: <reason>", or none. Operation
  // thread only.
  std::optional<OperationResult> remove_legacy_kolvane(const std::string& done, const std::string& activity);

 private:
  OrvelProgressReporter* progress_reporter() const;
  OrvelFlowReporter* flow_reporter() const;

  std::atomic<bool> cancel_operation{false};
};
