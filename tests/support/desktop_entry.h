#pragma once
// Reading a freedesktop desktop entry as a launcher does, for tests: the
// key's value with the string escapes resolved, and the Exec value split
// into arguments by the quoting rules of the freedesktop.org desktop entry format,
// field codes left out.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvel::test {

// Keys of the "[Desktop Entry]" group, values unescaped (\s \n \t \r \\).
// Throws std::runtime_error for a malformed line or escape.
std::map<std::string, std::string> read_desktop_entry(const std::filesystem::path& file);

// The arguments of an Exec value; field codes (%f, %F, %u, ...) are dropped
// and "%%" becomes "%". Throws std::runtime_error for a malformed value
// (unterminated quote, a reserved character outside quotes, a bad escape).
std::vector<std::string> exec_arguments(const std::string& exec);

// desktop-file-validate's verdict: std::nullopt when it passes, else its output.
std::optional<std::string> validate_desktop_entry(const std::filesystem::path& file);

}  // namespace orvel::test
