#pragma once
// The Windows registry, hive HKEY_LOCAL_MACHINE only. Every call names the
// registry view it works in: the view the process sees by default, or the
// 64-bit or 32-bit view explicitly (KEY_WOW64_64KEY / KEY_WOW64_32KEY).
// Key paths are relative to HKEY_LOCAL_MACHINE and separated by backslashes;
// all texts are UTF-8. No call throws: each answers with a status and, on
// failure, the system's error text.
//
// The system backend is the Win32 one on Windows; everywhere else every call
// answers `RegistryStatus::Unavailable`. Tests install an in-memory stand-in
// with ScopedService<Registry>.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvel/platform/platform.h"

namespace orvel::platform {

enum class RegistryView {
  Default,  // no view flag: the view of the running process
  Bits64,   // KEY_WOW64_64KEY
  Bits32,   // KEY_WOW64_32KEY
};

enum class RegistryStatus {
  Ok,
  NotFound,      // the key or value does not exist
  AccessDenied,  // also: deleting a key that still has subkeys
  Unsupported,   // the operation does not exist on this system (view-aware key deletion)
  Unavailable,   // no registry on this system
  Failed,        // any other error
};

// Registry value types; the numbers are the system's REG_* codes.
enum class RegistryValueType : std::uint32_t {
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ (read as stored, never expanded)
  Binary = 3,        // REG_BINARY
  Dword = 4,         // REG_DWORD
  MultiString = 7,   // REG_MULTI_SZ
  Qword = 11,        // REG_QWORD
};

struct RegistryValue {
  // Any code the system reports; the enum names the common ones.
  std::uint32_t type = static_cast<std::uint32_t>(RegistryValueType::String);
  std::string text;                // String and ExpandString, without the terminating NUL
  std::uint64_t number = 0;        // Dword and Qword
  std::vector<unsigned char> raw;  // every other type, the bytes as stored

  bool is_text() const {
    return type == static_cast<std::uint32_t>(RegistryValueType::String) ||
           type == static_cast<std::uint32_t>(RegistryValueType::ExpandString);
  }
  static RegistryValue string(std::string value);
  static RegistryValue dword(std::uint32_t value);
};

struct RegistryOutcome {
  RegistryStatus status = RegistryStatus::Ok;
  std::string error;  // the system's error text; empty on success

  bool ok() const { return status == RegistryStatus::Ok; }
  static RegistryOutcome success() { return {}; }
};

template <class T>
struct RegistryAnswer {
  RegistryOutcome outcome;
  std::optional<T> value;  // set exactly when outcome.ok()

  bool ok() const { return outcome.ok(); }
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens the key for reading (KEY_READ) and closes it again: Ok when it opens.
  virtual RegistryOutcome open_key(RegistryView view, const std::string& key_path) = 0;

  // Reads one value ("" names the key's default value).
  virtual RegistryAnswer<RegistryValue> read_value(RegistryView view, const std::string& key_path,
                                                   const std::string& name) = 0;

  // Names of the key's direct subkeys, in the registry's order.
  virtual RegistryAnswer<std::vector<std::string>> subkeys(RegistryView view, const std::string& key_path) = 0;

  // Creates the key with any missing parents, or opens it when it exists.
  virtual RegistryOutcome create_key(RegistryView view, const std::string& key_path) = 0;

  // Writes one value into an existing key, replacing a value of that name.
  virtual RegistryOutcome set_value(RegistryView view, const std::string& key_path, const std::string& name,
                                    const RegistryValue& value) = 0;

  virtual RegistryOutcome delete_value(RegistryView view, const std::string& key_path,
                                       const std::string& name) = 0;

  // Deletes one key that has no subkeys (AccessDenied when it has some).
  // `view` Default deletes without a view flag.
  virtual RegistryOutcome delete_key(RegistryView view, const std::string& key_path) = 0;

  // Deletes the key with all its subkeys and values.
  virtual RegistryOutcome delete_tree(RegistryView view, const std::string& key_path) = 0;

  // Convenience writers over set_value.
  RegistryOutcome set_string(RegistryView view, const std::string& key_path, const std::string& name,
                             const std::string& value) {
    return set_value(view, key_path, name, RegistryValue::string(value));
  }
  RegistryOutcome set_dword(RegistryView view, const std::string& key_path, const std::string& name,
                            std::uint32_t value) {
    return set_value(view, key_path, name, RegistryValue::dword(value));
  }

  static Registry& system();
};

inline Registry& registry() { return Service<Registry>::get(); }

// "Default", "64-bit", "32-bit" (for diagnostics and test names).
const char* registry_view_name(RegistryView view);

}  // namespace orvel::platform
