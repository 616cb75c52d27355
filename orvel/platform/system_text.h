#pragma once
// Text at the boundary to the operating system. Inside the program every
// text is UTF-8. On Windows, paths and environment values go through the
// wide-character API and are converted here, never through the ANSI code
// page; elsewhere the bytes are handed over as they are.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::platform {

// The path named by UTF-8 `text`. On Windows, text that is not valid UTF-8
// throws std::invalid_argument (it names no file).
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text (on Windows a lone surrogate becomes U+FFFD).
std::string utf8_from_path(const std::filesystem::path& path);

// The value of the process environment's variable `name` as UTF-8;
// std::nullopt when it is not set. An empty value is returned as it is.
std::optional<std::string> environment_variable(const std::string& name);

// The same, with a set but empty variable counted as unset.
std::optional<std::string> non_empty_environment_variable(const std::string& name);

// Whether `value`, held by the environment variable `name`, may be used. An
// empty value may not: it counts as unset. The freedesktop base-directory
// variables (XDG_..._HOME, XDG_..._DIR, XDG_..._DIRS, such as XDG_DATA_HOME
// and XDG_CACHE_HOME) must hold an absolute path: a relative one is invalid
// and is ignored like an unset one, so no folder of the program ever depends
// on the folder it was started from. Other XDG variables (XDG_SESSION_TYPE)
// name no folder and are not concerned.
bool usable_environment_value(const std::string& name, const std::string& value);

// The variable's value when `usable_environment_value` accepts it, else
// std::nullopt.
std::optional<std::string> usable_environment_variable(const std::string& name);

}  // namespace orvel::platform
