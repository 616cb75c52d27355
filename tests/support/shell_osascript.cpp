/*
 * Stands in for osascript: each call must be a single `-e` argument holding an administrator `do
 * shell script` statement. The script and prompt literals are read back and recorded under the
 * mutex. The test's answer is then returned, or else the script runs with /bin/sh. The parser
 * accepts exactly one statement shape and throws std::runtime_error for anything else.
 */
#include "support/shell_osascript.h"

#include <stdexcept>

namespace orvel::test {
namespace {

// Reads one AppleScript string literal at `at` (which holds the opening quote).
std::string read_literal(const std::string& text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') throw std::runtime_error("literal expected at " + std::to_string(at));
  std::string value;
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"') {
      // Leaves `at` just past the closing quote, where the caller goes on reading the statement.
      ++at;
      return value;
    }
    // n, r and t after a backslash become newline, carriage return and tab, and any other escaped
    // character stands for itself, so an escaped quote or backslash gives that character. A
    // backslash as the very last character makes at() throw std::out_of_range.
    if (c == '\\') {
      c = text.at(++at);
      value += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      value += c;
    }
  }
  throw std::runtime_error("unterminated literal");
}

}  // namespace

AppleScriptStatement parse_applescript_statement(const std::string& statement) {
  const std::string head = "do shell script ";
  const std::string middle = " with administrator privileges with prompt ";
  // rfind from position 0 can only match at the start, so this is a prefix test.
  if (statement.rfind(head, 0) != 0) throw std::runtime_error("not a shell script statement");
  std::size_t at = head.size();
  AppleScriptStatement parsed;
  parsed.script = read_literal(statement, at);
  if (statement.compare(at, middle.size(), middle) != 0) throw std::runtime_error("no administrator clause");
  at += middle.size();
  parsed.prompt = read_literal(statement, at);
  if (at != statement.size()) throw std::runtime_error("text after the prompt");
  return parsed;
}

ShellOsascript::ShellOsascript() {
  runner.set_handler([this](const ProgramCall& call) {
    if (call.program != "osascript") {
      if (run_other_programs) return orvel::platform::ProgramRunner::system().run(call.program, call.arguments);
      return RecordingProgramRunner::exited(99, "", "unexpected call");
    }
    if (call.arguments.size() != 2 || call.arguments[0] != "-e") {
      return RecordingProgramRunner::exited(99, "", "unexpected call");
    }
    const AppleScriptStatement statement = parse_applescript_statement(call.arguments[1]);
    {
      // The lock is released before `answer` runs, so an answer may call scripts() or prompts()
      // without deadlocking on this non-recursive mutex.
      std::lock_guard lock(mutex_);
      scripts_.push_back(statement.script);
      prompts_.push_back(statement.prompt);
    }
    if (answer) {
      if (auto result = answer(statement)) return *result;
    }
    return orvel::platform::ProgramRunner::system().run("/bin/sh", {"-c", statement.script});
  });
}

std::vector<std::string> ShellOsascript::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<std::string> ShellOsascript::prompts() const {
  std::lock_guard lock(mutex_);
  return prompts_;
}

}  // namespace orvel::test
