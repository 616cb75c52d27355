#pragma once
// Removal of the publisher's earlier product, Kolvane, after an install or an
// update. The product is removed directly (its own uninstaller never runs);
// its per-user data folder with its configuration.json stays, and so do the
// publisher folders it shares with the managed application. Every folder is
// removed only when its last path component is the name expected for it and
// it is a real folder, never a link or a junction.
//
// This unit carries its own copy of the earlier product's names and reads the
// environment, the home folder, the registry and the file system itself.
//
// Usage: LegacyKOLVCleanup cleanup; if (cleanup.is_installed()) { auto r = cleanup.remove(); ... }

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvel/engine/path_table.h"
#include "orvel/platform/registry.h"

namespace orvel::engine {

struct LegacyCleanupResult {
  bool found = false;    // an installation was detected, or the attempt failed
  bool success = false;  // ended without failure (also when nothing was found)
  std::string message;   // a sentence for the caller, or the failure's own text
  std::vector<std::string> removed;  // what went, in removal order
};

// Where the earlier product keeps its pieces on one platform: keys in a fixed
// order, values the paths as text in the platform's native form.
using LegacyPathTable = ::ApplicationDirectories;

class LegacyKOLVCleanup {
 public:
  using Environment = std::map<std::string, std::string>;

  static constexpr const char* APP_NAME = "Kolvane";
  static constexpr const char* APP_ABBREVIATION = "kolv";
  static constexpr const char* PUBLISHER = "Corvantis";
  static constexpr const char* CONFIG_FILENAME = "configuration.json";
  static constexpr const char* WINDOWS_REGISTRY_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kolvane";

  // Without arguments the cleanup works for the platform in force, a copy of
  // the process environment and the user's home folder. An empty platform
  // name also means the platform in force; an empty map is kept empty.
  // `macos_library` is the machine-wide library folder of macOS ("/Library"),
  // replaced only by tests. Touches nothing on disk.
  explicit LegacyKOLVCleanup(std::optional<std::string> os_name = std::nullopt,
                             std::optional<Environment> environment = std::nullopt,
                             std::optional<std::string> home = std::nullopt,
                             std::string macos_library = "/Library");

  const std::string& os_name() const { return os_name_; }
  // (`environ` itself is a name of the C library.)
  const Environment& environ_() const { return environ_copy_; }
  const std::string& home() const { return home_; }

  // The table of the platform, recomputed on every call (it reads the earlier
  // product's configuration and, on Windows, its uninstall key). Throws
  // std::runtime_error "Unsupported operating system: <name>" off the three platforms.
  LegacyPathTable paths() const;

  // True when any installation marker exists, or on Windows when the uninstall
  // key opens in any registry view. Only reads. Throws as `paths` does.
  bool is_installed() const;

  // Removes the installation of the platform. Never throws for a failure of
  // the removal: it prints "[ERROR]: Unable to remove Kolvane: <text>" and
  // returns found true, success false, the text as message, removed empty.
  LegacyCleanupResult remove() const;

  // Building blocks below are public so that each can be exercised alone.

  // The install base recorded under "install_directory" in `config_path`, or
  // `default_base`. Expands $NAME, ${NAME} (on Windows also %NAME%) from the
  // process environment and a leading "~" to the real home folder.
  std::string _legacy_install_base(const std::string& config_path, const std::string& default_base) const;
  std::vector<std::string> _installation_markers(const LegacyPathTable& paths) const;

  LegacyPathTable _windows_paths() const;
  LegacyPathTable _macos_paths() const;
  LegacyPathTable _linux_paths() const;

  std::vector<std::string> _remove_windows() const;
  std::vector<std::string> _remove_macos() const;
  std::vector<std::string> _remove_linux() const;

  // Throws "Refusing to remove unsafe legacy path: <path>" unless the path's
  // last component is exactly `expected_name` (case-sensitive everywhere).
  void _validate_leaf(const std::string& path, const std::string& expected_name) const;
  // Deletes a real folder tree (never a link or junction, never descending
  // into one) whose leaf is `expected_name`; a missing folder is skipped.
  void _remove_directory(const std::string& path, const std::string& expected_name,
                         std::vector<std::string>& removed) const;
  // Deletes one file or link (a dangling link too); refuses a real folder.
  void _remove_file(const std::string& path, std::vector<std::string>& removed) const;

  // The registry views in the order they are searched: Default, 64-bit, 32-bit.
  static std::vector<orvel::platform::RegistryView> _windows_registry_access_modes();
  bool _windows_registry_exists() const;
  std::optional<std::string> _windows_registry_install_location() const;
  void _remove_windows_registry(std::vector<std::string>& removed) const;

 private:
  bool windows() const { return os_name_ == "Windows"; }
  std::string join(const std::vector<std::string>& parts) const;
  std::string last_component(const std::string& path) const;
  std::optional<std::string> env(const std::string& name) const;

  std::string os_name_;
  Environment environ_copy_;
  std::string home_;
  std::string macos_library_;
};

}  // namespace orvel::engine
