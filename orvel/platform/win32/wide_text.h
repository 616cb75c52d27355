#pragma once
// UTF-8 and the wide-character (UTF-16) API of Windows (Windows builds only).
// Text inside the program is UTF-8; it is converted here, at the call into
// the system, and never through the ANSI code page.

#include "orvel/platform/win32/win32_api.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvel::platform::win32 {

// UTF-8 to UTF-16; std::nullopt when `text` is not valid UTF-8.
std::optional<std::wstring> widen(std::string_view text);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// A system message without the line end, spaces and full stops at its end.
std::string trim_message(std::string text);

// The system's description of an error code, trimmed; empty when the system
// has none.
std::string error_description(DWORD code);

// "[WinError <code>] <description>", with `fallback` when the system has no
// description.
std::string error_message(DWORD code, const char* fallback);

}  // namespace orvel::platform::win32
