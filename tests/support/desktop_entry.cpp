/*
 * Parses desktop entries for tests the way a launcher does. read_desktop_entry keeps only the keys
 * of the [Desktop Entry] group and resolves their string escapes through unescape_string.
 * exec_arguments then splits an Exec value into arguments under the quoting rules, dropping field
 * codes that stand alone. validate_desktop_entry runs desktop-file-validate and hands back its
 * output when the tool reports a problem.
 */
#include "support/desktop_entry.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "orvel/platform/program_runner.h"

namespace orvel::test {
namespace {

std::string unescape_string(const std::string& value) {
  std::string result;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      result += value[i];
      continue;
    }
    // A backslash as the last character has nothing to escape, so the value is rejected.
    if (++i == value.size()) throw std::runtime_error("trailing backslash in: " + value);
    switch (value[i]) {
      case 's': result += ' '; break;
      case 'n': result += '\n'; break;
      case 't': result += '\t'; break;
      case 'r': result += '\r'; break;
      case '\\': result += '\\'; break;
      // Other escapes are kept as they stand for the key's own level (Exec).
      default: result += '\\'; result += value[i];
    }
  }
  return result;
}

// Characters that must be quoted in Exec; exec_arguments throws on any of them found unquoted.
bool reserved_outside_quotes(char c) {
  return std::string(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string::npos;
}

}  // namespace

std::map<std::string, std::string> read_desktop_entry(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::map<std::string, std::string> keys;
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header ends the group, so keys of later groups are skipped, though they
      // must still contain '='.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    // The key-line check runs before the group test, so a malformed line anywhere in the file
    // throws.
    if (equals == std::string::npos) throw std::runtime_error("not a key line: " + line);
    if (!in_group) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(equals + 1);
    // Spaces around '=' are trimmed on both sides, so "Name = A" yields key "Name" and value "A".
    value.erase(0, value.find_first_not_of(' '));
    // emplace fails on an existing key, which makes a repeated key an error instead of an
    // overwrite.
    if (!keys.emplace(key, unescape_string(value)).second) throw std::runtime_error("key twice: " + key);
  }
  return keys;
}

std::vector<std::string> exec_arguments(const std::string& exec) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = exec.size();
  while (i < n) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    bool quoted = false;
    bool field_code_only = false;
    if (exec[i] == '"') {
      quoted = true;
      ++i;
      for (;;) {
        if (i >= n) throw std::runtime_error("unterminated quote in: " + exec);
        const char c = exec[i++];
        if (c == '"') break;
        if (c == '\\') {
          if (i >= n || std::string("\"`$\\").find(exec[i]) == std::string::npos) {
            throw std::runtime_error("bad escape inside quotes in: " + exec);
          }
          argument += exec[i++];
        } else if (c == '%') {
          if (i < n && exec[i] == '%') {
            argument += '%';
            ++i;
          } else {
            throw std::runtime_error("field code inside quotes in: " + exec);
          }
        } else {
          argument += c;
        }
      }
      // A closing quote must end the argument, so "a"b is refused.
      if (i < n && exec[i] != ' ') throw std::runtime_error("text after a closing quote in: " + exec);
    } else {
      while (i < n && exec[i] != ' ') {
        const char c = exec[i++];
        if (c == '%') {
          if (i >= n) throw std::runtime_error("lone percent sign in: " + exec);
          const char code = exec[i++];
          if (code == '%') {
            argument += '%';
          } else if (std::string("fFuUdDnNickvm").find(code) != std::string::npos) {
            // Only a field code that is the whole word drops the word: "app %U" gives ["app"],
            // while "--file=%f" keeps "--file=" with the code removed.
            field_code_only = argument.empty() && (i >= n || exec[i] == ' ');
          } else {
            throw std::runtime_error("unknown field code in: " + exec);
          }
        } else if (reserved_outside_quotes(c)) {
          throw std::runtime_error("reserved character outside quotes in: " + exec);
        } else {
          argument += c;
        }
      }
    }
    // Quoted words are always kept, so "" yields an empty argument.
    if (quoted || !field_code_only) arguments.push_back(argument);
  }
  return arguments;
}

std::optional<std::string> validate_desktop_entry(const std::filesystem::path& file) {
  const auto result = orvel::platform::ProgramRunner::system().run("desktop-file-validate", {file.string()},
                                                                  std::chrono::seconds(30));
  const std::string output = result.standard_output + result.standard_error;
  // A passing exit status is not enough: any "error:" in either stream fails the entry, while
  // output without it, such as warnings, still passes.
  if (result.succeeded() && output.find("error:") == std::string::npos) return std::nullopt;
  // When both streams are empty, the runner's own error text is returned instead.
  return output.empty() ? result.error : output;
}

}  // namespace orvel::test
