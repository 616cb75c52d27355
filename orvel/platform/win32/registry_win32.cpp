// Win32 backend of the registry interface (Windows builds only; plain Win32,
// no Qt). Every key is below HKEY_LOCAL_MACHINE; texts cross the interface as
// UTF-8 and the wide-character API is used throughout.

#include "orvel/platform/win32/win32_api.h"

#include <cstring>
#include <string>
#include <vector>

#include "orvel/platform/registry.h"

namespace orvel::platform {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr, nullptr);
  return result;
}

std::string system_message(LSTATUS code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = buffer ? narrow(buffer, length) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return "[WinError " + std::to_string(code) + "] " + (text.empty() ? "Registry error" : text);
}

RegistryOutcome outcome_of(LSTATUS code) {
  if (code == ERROR_SUCCESS) return RegistryOutcome::success();
  RegistryStatus status = RegistryStatus::Failed;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) status = RegistryStatus::NotFound;
  if (code == ERROR_ACCESS_DENIED) status = RegistryStatus::AccessDenied;
  if (code == ERROR_CALL_NOT_IMPLEMENTED) status = RegistryStatus::Unsupported;
  return {status, system_message(code)};
}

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
  ~Key() {
    if (handle_) RegCloseKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  LSTATUS open(RegistryView view, const std::string& path, REGSAM access) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), 0, access | view_flag(view), &handle_);
  }
  LSTATUS create(RegistryView view, const std::string& path) {
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_WRITE | KEY_READ | view_flag(view), nullptr, &handle_, nullptr);
  }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

class Win32Registry final : public Registry {
 public:
  RegistryOutcome open_key(RegistryView view, const std::string& key_path) override {
    Key key;
    return outcome_of(key.open(view, key_path, KEY_READ));
  }

  RegistryAnswer<RegistryValue> read_value(RegistryView view, const std::string& key_path,
                                           const std::string& name) override {
    Key key;
    if (LSTATUS code = key.open(view, key_path, KEY_READ); code != ERROR_SUCCESS) return {outcome_of(code), {}};
    const std::wstring wide_name = widen(name);
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS code = RegQueryValueExW(key.get(), wide_name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<unsigned char> data;
    // The value may grow between the two calls; ask again with the new size.
    for (int attempt = 0; code == ERROR_SUCCESS || code == ERROR_MORE_DATA; ++attempt) {
      data.resize(static_cast<size_t>(size) + sizeof(wchar_t));
      DWORD capacity = size;
      code = RegQueryValueExW(key.get(), wide_name.c_str(), nullptr, &type, data.data(), &capacity);
      if (code == ERROR_SUCCESS) {
        data.resize(capacity);
        break;
      }
      if (code != ERROR_MORE_DATA || attempt == 4) break;
      size = capacity;
    }
    if (code != ERROR_SUCCESS) return {outcome_of(code), {}};

    RegistryValue value;
    value.type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      size_t length = data.size() / sizeof(wchar_t);
      std::wstring wide(length, L'\0');
      if (length) memcpy(wide.data(), data.data(), length * sizeof(wchar_t));
      while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
      value.text = narrow(wide.data(), wide.size());
    } else if (type == REG_DWORD && data.size() >= sizeof(DWORD)) {
      DWORD number = 0;
      memcpy(&number, data.data(), sizeof number);
      value.number = number;
    } else if (type == REG_QWORD && data.size() >= sizeof(ULONGLONG)) {
      ULONGLONG number = 0;
      memcpy(&number, data.data(), sizeof number);
      value.number = number;
    } else {
      value.raw = std::move(data);
    }
    return {RegistryOutcome::success(), std::move(value)};
  }

  RegistryAnswer<std::vector<std::string>> subkeys(RegistryView view, const std::string& key_path) override {
    Key key;
    if (LSTATUS code = key.open(view, key_path, KEY_READ); code != ERROR_SUCCESS) return {outcome_of(code), {}};
    std::vector<std::string> names;
    // Key names are at most 255 characters.
    wchar_t buffer[256];
    for (DWORD index = 0;; ++index) {
      DWORD length = 256;
      const LSTATUS code = RegEnumKeyExW(key.get(), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
      if (code == ERROR_NO_MORE_ITEMS) break;
      if (code != ERROR_SUCCESS) return {outcome_of(code), {}};
      names.push_back(narrow(buffer, length));
    }
    return {RegistryOutcome::success(), std::move(names)};
  }

  RegistryOutcome create_key(RegistryView view, const std::string& key_path) override {
    Key key;
    return outcome_of(key.create(view, key_path));
  }

  RegistryOutcome set_value(RegistryView view, const std::string& key_path, const std::string& name,
                            const RegistryValue& value) override {
    Key key;
    if (LSTATUS code = key.open(view, key_path, KEY_SET_VALUE); code != ERROR_SUCCESS) return outcome_of(code);
    const std::wstring wide_name = widen(name);
    const DWORD type = value.type;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
      const std::wstring text = widen(value.text);
      const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
      return outcome_of(RegSetValueExW(key.get(), wide_name.c_str(), 0, type,
                                       reinterpret_cast<const BYTE*>(text.c_str()), bytes));
    }
    if (type == REG_DWORD) {
      const DWORD number = static_cast<DWORD>(value.number);
      return outcome_of(RegSetValueExW(key.get(), wide_name.c_str(), 0, type,
                                       reinterpret_cast<const BYTE*>(&number), sizeof number));
    }
    if (type == REG_QWORD) {
      const ULONGLONG number = value.number;
      return outcome_of(RegSetValueExW(key.get(), wide_name.c_str(), 0, type,
                                       reinterpret_cast<const BYTE*>(&number), sizeof number));
    }
    return outcome_of(RegSetValueExW(key.get(), wide_name.c_str(), 0, type, value.raw.data(),
                                     static_cast<DWORD>(value.raw.size())));
  }

  RegistryOutcome delete_value(RegistryView view, const std::string& key_path, const std::string& name) override {
    Key key;
    if (LSTATUS code = key.open(view, key_path, KEY_SET_VALUE); code != ERROR_SUCCESS) return outcome_of(code);
    return outcome_of(RegDeleteValueW(key.get(), widen(name).c_str()));
  }

  RegistryOutcome delete_key(RegistryView view, const std::string& key_path) override {
    const std::wstring path = widen(key_path);
    if (view == RegistryView::Default) return outcome_of(RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()));
    return outcome_of(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view_flag(view), 0));
  }

  RegistryOutcome delete_tree(RegistryView view, const std::string& key_path) override {
    {
      Key key;
      LSTATUS code = key.open(view, key_path, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE);
      if (code != ERROR_SUCCESS) return outcome_of(code);
      // Empties the key (subkeys and values); the key itself goes below.
      code = RegDeleteTreeW(key.get(), nullptr);
      if (code != ERROR_SUCCESS) return outcome_of(code);
    }
    return delete_key(view, key_path);
  }
};

}  // namespace

Registry& win32_registry() {
  static Win32Registry registry;
  return registry;
}

}  // namespace orvel::platform
