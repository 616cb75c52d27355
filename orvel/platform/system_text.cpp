/*
 * Converts between the program's UTF-8 text and the system's paths and environment values: on
 * Windows through the win32 widen and narrow helpers, elsewhere by passing the bytes through
 * unchanged. The environment readers build on one another. environment_variable fetches the raw
 * value. non_empty_environment_variable also drops empty values. usable_environment_variable
 * applies usable_environment_value, which also rejects XDG base-directory values that do not start
 * with '/'.
 */
#include "orvel/platform/system_text.h"

#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#include "orvel/platform/win32/wide_text.h"
#endif

namespace orvel::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
#if defined(_WIN32)
  auto wide = win32::widen(text);
  if (!wide) throw std::invalid_argument("path is not valid UTF-8");
  return std::filesystem::path(std::move(*wide));
#else
  return std::filesystem::path(std::string(text));
#endif
}

std::string utf8_from_path(const std::filesystem::path& path) {
#if defined(_WIN32)
  return win32::narrow(path.native());
#else
  return path.native();
#endif
}

std::optional<std::string> environment_variable(const std::string& name) {
#if defined(_WIN32)
  const auto wide_name = win32::widen(name);
  if (!wide_name || wide_name->empty()) return std::nullopt;
  // Starts with room for 256 wide characters; when that is too small the loop grows the buffer to
  // the size the call reports and asks again.
  std::wstring value(256, L'\0');
  for (;;) {
    // Clearing the last error first keeps a stale code from being read after a zero return.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero means either not set (ERROR_ENVVAR_NOT_FOUND) or set but empty; any other last error,
    // including the cleared ERROR_SUCCESS, yields an empty string.
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: `length` is the size needed, the terminating NUL included.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    // On success `length` excludes the NUL, so this trims the buffer to exactly the value.
    value.resize(length);
    return win32::narrow(value);
  }
#else
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

std::optional<std::string> non_empty_environment_variable(const std::string& name) {
  auto value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

namespace {

bool is_base_directory_variable(const std::string& name) {
  // XDG_DATA_HOME and XDG_CONFIG_DIRS match; XDG_SESSION_TYPE does not.
  return name.starts_with("XDG_") && (name.ends_with("_HOME") || name.ends_with("_DIR") || name.ends_with("_DIRS"));
}

}  // namespace

bool usable_environment_value(const std::string& name, const std::string& value) {
  if (value.empty()) return false;
  // Other variables accept any non-empty value; XDG_CACHE_HOME="cache" is rejected, "/tmp/cache"
  // accepted.
  return !is_base_directory_variable(name) || value.front() == '/';
}

std::optional<std::string> usable_environment_variable(const std::string& name) {
  auto value = environment_variable(name);
  if (!value || !usable_environment_value(name, *value)) return std::nullopt;
  return value;
}

}  // namespace orvel::platform
