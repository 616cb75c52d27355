#pragma once
// Plays `osascript -e <statement>` for the elevated macOS scripts: the
// statement's two AppleScript literals are read back, recorded, and the
// script runs with the real /bin/sh (as the test's user), so every quoted
// path goes through a real shell. Installed as the program runner for its
// lifetime.
//
//   orvel::test::ShellOsascript osascript;
//   osascript.run_other_programs = true;  // rm, chmod, ditto... run for real
//   osascript.answer = [](const Statement&) { return cancelled(); };  // instead of running

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvel/platform/program_runner.h"
#include "support/recording_program_runner.h"

namespace orvel::test {

struct AppleScriptStatement {
  std::string script;
  std::string prompt;
};

// Reads `do shell script "<script>" with administrator privileges with
// prompt "<prompt>"` back; throws std::runtime_error for anything else.
AppleScriptStatement parse_applescript_statement(const std::string& statement);

class ShellOsascript {
 public:
  ShellOsascript();

  // Other programs: when false (the default) they fail with exit code 99;
  // when true they run through the system's program runner.
  bool run_other_programs = false;
  // When set, its result replaces running the script (the script is still
  // recorded); std::nullopt runs it.
  std::function<std::optional<orvel::platform::ProgramResult>(const AppleScriptStatement&)> answer;

  std::vector<std::string> scripts() const;
  std::vector<std::string> prompts() const;

  RecordingProgramRunner runner;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
  std::vector<std::string> prompts_;
  orvel::platform::ScopedService<orvel::platform::ProgramRunner> scope_{runner};
};

}  // namespace orvel::test
