// Win32 backend of the registry interface (Windows builds only; plain Win32,
// no Qt). Every key is below HKEY_LOCAL_MACHINE; texts cross the interface as
// UTF-8 and the wide-character API is used throughout.

#include "orvel/platform/win32/win32_api.h"

#include <cstring>
#include <string>
#include <vector>

#include "orvel/platform/registry.h"
#include "orvel/platform/win32/wide_text.h"

namespace orvel::platform {
namespace {

using win32::narrow;

// Codes not listed here become Failed; every failure carries the system's text for the code.
RegistryOutcome outcome_of(LSTATUS code) {
  if (code == ERROR_SUCCESS) return RegistryOutcome::success();
  RegistryStatus status = RegistryStatus::Failed;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) status = RegistryStatus::NotFound;
  if (code == ERROR_ACCESS_DENIED) status = RegistryStatus::AccessDenied;
  if (code == ERROR_CALL_NOT_IMPLEMENTED) status = RegistryStatus::Unsupported;
  return {status, win32::error_message(static_cast<DWORD>(code), "Registry error")};
}

// A UTF-8 conversion failure has no system code, so it reports Failed with a fixed text naming
// what was invalid.
RegistryOutcome invalid_text(const char* what) {
  return {RegistryStatus::Failed, std::string(what) + " is not valid UTF-8"};
}

// A key path names a key below the hive, never the hive itself: an empty
// path would make a deletion empty the whole of HKEY_LOCAL_MACHINE.
bool names_a_key(const std::wstring& path) { return path.find_first_not_of(L'\\') != std::wstring::npos; }

// The result is ORed into each access mask; Default adds nothing, so the process's own view
// applies.
REGSAM view_flag(RegistryView view) {
  switch (view) {
    case RegistryView::Bits64:
      return KEY_WOW64_64KEY;
    case RegistryView::Bits32:
      return KEY_WOW64_32KEY;
    case RegistryView::Default:
      break;
  }
  return 0;
}

// An open key, closed when it goes out of scope.
class Key {
 public:
  Key() = default;
  // Closes only a handle that is set, so a Key that never opened closes nothing.
  ~Key() {
    if (handle_) RegCloseKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Opens an existing key only; an absent key gives an error code instead of creating it.
  LSTATUS open(RegistryView view, const std::wstring& path, REGSAM access) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | view_flag(view), &handle_);
  }
  // Creates missing parents, or opens the key when it exists, with both read and write access.
  LSTATUS create(RegistryView view, const std::wstring& path) {
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_WRITE | KEY_READ | view_flag(view), nullptr, &handle_, nullptr);
  }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

class Win32Registry final : public Registry {
 public:
  RegistryOutcome open_key(RegistryView view, const std::string& key_path) override {
    const auto path = win32::widen(key_path);
    if (!path) return invalid_text("key path");
    Key key;
    // Only tests that the key opens; the Key destructor closes it again on return.
    return outcome_of(key.open(view, *path, KEY_READ));
  }

  RegistryAnswer<RegistryValue> read_value(RegistryView view, const std::string& key_path,
                                           const std::string& name) override {
    const auto path = win32::widen(key_path);
    if (!path) return {invalid_text("key path"), {}};
    const auto wide_name = win32::widen(name);
    if (!wide_name) return {invalid_text("value name"), {}};
    Key key;
    if (LSTATUS code = key.open(view, *path, KEY_READ); code != ERROR_SUCCESS) return {outcome_of(code), {}};
    DWORD type = 0;
    DWORD size = 0;
    // A null buffer asks only for the type and the byte size.
    LSTATUS code = RegQueryValueExW(key.get(), wide_name->c_str(), nullptr, &type, nullptr, &size);
    std::vector<unsigned char> data;
    // The value may grow between the two calls; ask again with the new size.
    for (int attempt = 0; code == ERROR_SUCCESS || code == ERROR_MORE_DATA; ++attempt) {
      // The buffer is one wide character larger than the size offered to the call in `capacity`.
      data.resize(static_cast<size_t>(size) + sizeof(wchar_t));
      DWORD capacity = size;
      code = RegQueryValueExW(key.get(), wide_name->c_str(), nullptr, &type, data.data(), &capacity);
      if (code == ERROR_SUCCESS) {
        // Trims to the bytes actually written.
        data.resize(capacity);
        break;
      }
      // After the fifth ERROR_MORE_DATA the loop stops, and the code maps to Failed below.
      if (code != ERROR_MORE_DATA || attempt == 4) break;
      size = capacity;
    }
    if (code != ERROR_SUCCESS) return {outcome_of(code), {}};

    RegistryValue value;
    value.type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      // An odd trailing byte is dropped by the division: 11 bytes give 5 characters.
      size_t length = data.size() / sizeof(wchar_t);
      std::wstring wide(length, L'\0');
      if (length) memcpy(wide.data(), data.data(), length * sizeof(wchar_t));
      while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
      // Trailing NULs were stripped above, so the text never includes the terminator.
      value.text = narrow(wide);
    } else if (type == REG_DWORD && data.size() >= sizeof(DWORD)) {
      DWORD number = 0;
      // memcpy reads the bytes without assuming their alignment; DWORD data shorter than four
      // bytes skips this branch and stays raw.
      memcpy(&number, data.data(), sizeof number);
      value.number = number;
    } else if (type == REG_QWORD && data.size() >= sizeof(ULONGLONG)) {
      ULONGLONG number = 0;
      memcpy(&number, data.data(), sizeof number);
      value.number = number;
    } else {
      // Every other type, and DWORD or QWORD data too short for its width, is kept as the stored
      // bytes.
      value.raw = std::move(data);
    }
    return {RegistryOutcome::success(), std::move(value)};
  }

  RegistryAnswer<std::vector<std::string>> subkeys(RegistryView view, const std::string& key_path) override {
    const auto path = win32::widen(key_path);
    if (!path) return {invalid_text("key path"), {}};
    Key key;
    if (LSTATUS code = key.open(view, *path, KEY_READ); code != ERROR_SUCCESS) return {outcome_of(code), {}};
    std::vector<std::string> names;
    // Key names are at most 255 characters.
    wchar_t buffer[256];
    for (DWORD index = 0;; ++index) {
      // Counted in characters with room for the NUL, and reset each time because the call
      // overwrites it with the name's length.
      DWORD length = 256;
      const LSTATUS code = RegEnumKeyExW(key.get(), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
      if (code == ERROR_NO_MORE_ITEMS) break;
      // Any other error discards the names gathered so far.
      if (code != ERROR_SUCCESS) return {outcome_of(code), {}};
      // `length` now excludes the NUL, so the view covers only the name.
      names.push_back(narrow(std::wstring_view(buffer, length)));
    }
    return {RegistryOutcome::success(), std::move(names)};
  }

  RegistryOutcome create_key(RegistryView view, const std::string& key_path) override {
    const auto path = win32::widen(key_path);
    if (!path) return invalid_text("key path");
    Key key;
    return outcome_of(key.create(view, *path));
  }

  RegistryOutcome set_value(RegistryView view, const std::string& key_path, const std::string& name,
                            const RegistryValue& value) override {
    const auto path = win32::widen(key_path);
    if (!path) return invalid_text("key path");
    const auto wide_name = win32::widen(name);
    if (!wide_name) return invalid_text("value name");
    Key key;
    // KEY_SET_VALUE suffices to write; the key must already exist, as nothing here creates it.
    if (LSTATUS code = key.open(view, *path, KEY_SET_VALUE); code != ERROR_SUCCESS) return outcome_of(code);
    const DWORD type = value.type;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      const auto text = win32::widen(value.text);
      if (!text) return invalid_text("value");
      // Includes the terminating NUL: "ab" writes 6 bytes.
      const DWORD bytes = static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t));
      return outcome_of(RegSetValueExW(key.get(), wide_name->c_str(), 0, type,
                                       reinterpret_cast<const BYTE*>(text->c_str()), bytes));
    }
    if (type == REG_DWORD) {
      // Keeps only the low 32 bits of `number`.
      const DWORD number = static_cast<DWORD>(value.number);
      return outcome_of(RegSetValueExW(key.get(), wide_name->c_str(), 0, type,
                                       reinterpret_cast<const BYTE*>(&number), sizeof number));
    }
    if (type == REG_QWORD) {
      const ULONGLONG number = value.number;
      return outcome_of(RegSetValueExW(key.get(), wide_name->c_str(), 0, type,
                                       reinterpret_cast<const BYTE*>(&number), sizeof number));
    }
    // Other types write `raw` as stored; `text` and `number` are ignored.
    return outcome_of(RegSetValueExW(key.get(), wide_name->c_str(), 0, type, value.raw.data(),
                                     static_cast<DWORD>(value.raw.size())));
  }

  RegistryOutcome delete_value(RegistryView view, const std::string& key_path, const std::string& name) override {
    const auto path = win32::widen(key_path);
    if (!path) return invalid_text("key path");
    const auto wide_name = win32::widen(name);
    if (!wide_name) return invalid_text("value name");
    Key key;
    if (LSTATUS code = key.open(view, *path, KEY_SET_VALUE); code != ERROR_SUCCESS) return outcome_of(code);
    return outcome_of(RegDeleteValueW(key.get(), wide_name->c_str()));
  }

  RegistryOutcome delete_key(RegistryView view, const std::string& key_path) override {
    const auto path = win32::widen(key_path);
    if (!path) return invalid_text("key path");
    // An empty path, or one of backslashes only, is refused before any system call.
    if (!names_a_key(*path)) return hive_refused();
    return remove_key(view, *path);
  }

  RegistryOutcome delete_tree(RegistryView view, const std::string& key_path) override {
    const auto path = win32::widen(key_path);
    if (!path) return invalid_text("key path");
    if (!names_a_key(*path)) return hive_refused();
    {
      Key key;
      // The rights RegDeleteTreeW needs to enumerate, read and remove what lies below the key.
      LSTATUS code = key.open(view, *path, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE);
      if (code != ERROR_SUCCESS) return outcome_of(code);
      // Empties the key (subkeys and values); the key itself goes below.
      code = RegDeleteTreeW(key.get(), nullptr);
      if (code != ERROR_SUCCESS) return outcome_of(code);
    }
    // The block has closed the key's handle by the time the key itself is deleted.
    return remove_key(view, *path);
  }

 private:
  // Deletes the key at `path`, already checked to name a key below the hive.
  static RegistryOutcome remove_key(RegistryView view, const std::wstring& path) {
    // Default deletes with RegDeleteKeyW and no view flag; an explicit view needs RegDeleteKeyExW
    // with that view's flag.
    if (view == RegistryView::Default) return outcome_of(RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()));
    return outcome_of(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view_flag(view), 0));
  }

  static RegistryOutcome hive_refused() {
    return {RegistryStatus::AccessDenied, "Refusing to delete HKEY_LOCAL_MACHINE itself: the key path is empty."};
  }
};

}  // namespace

// One function-local instance, built on the first call and returned by reference after that.
Registry& win32_registry() {
  static Win32Registry registry;
  return registry;
}

}  // namespace orvel::platform
