// UTF-8 and UTF-16 conversions at the boundary to the Win32 API (Windows
// builds only; plain Win32, no Qt).

#include "orvel/platform/win32/wide_text.h"

#include <climits>

namespace orvel::platform::win32 {

std::optional<std::wstring> widen(std::string_view text) {
  // An empty input gives an empty string, not nullopt, since the API fails on a zero length.
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(text.size());
  // The first call measures and the second fills; MB_ERR_INVALID_CHARS makes either fail on bad
  // UTF-8, giving nullopt. The int length parameters are why inputs past INT_MAX are refused.
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), size) != size) {
    return std::nullopt;
  }
  return wide;
}

std::string narrow(std::wstring_view text) {
  // Empty input, oversized input and a failed conversion all give an empty string, so callers
  // cannot tell them apart.
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
  return result;
}

std::string trim_message(std::string text) {
  // "Text.\r\n" becomes "Text"; a trailing "..." goes too.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

std::string error_description(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, hence the pointer-to-pointer cast and LocalFree;
  // IGNORE_INSERTS keeps %1-style placeholders literal.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = buffer ? narrow(std::wstring_view(buffer, length)) : std::string();
  if (buffer) LocalFree(buffer);
  return trim_message(std::move(text));
}

std::string error_message(DWORD code, const char* fallback) {
  const std::string text = error_description(code);
  // Code 2 gives "[WinError 2] " followed by the description or the fallback.
  return "[WinError " + std::to_string(code) + "] " + (text.empty() ? fallback : text);
}

}  // namespace orvel::platform::win32
