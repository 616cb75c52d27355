#pragma once
// Shell scripts that run as root on macOS after an administrator confirmed the
// system's authorisation prompt. A script is built from command lines whose
// every operand went through `shell_quote`; it starts with "set -e", so its
// first failing command ends it with that command's status. It is handed to
// `osascript` as one AppleScript statement
//   do shell script "<script>" with administrator privileges with prompt "<prompt>"
// through the program runner (argument list, no shell), waited for without a
// time-out.

#include <string>
#include <vector>

#include "orvel/platform/program_runner.h"

namespace orvel::admin_script {

// POSIX shell quoting: a non-empty text made only of ASCII letters, digits and
// _ - . / : , + = % @ is returned unchanged; any other text is enclosed in
// single quotes, each single quote inside written as '"'"'; an empty text
// becomes ''. The shell reads the result back as exactly one word.
std::string shell_quote(const std::string& text);

// One command line: every word quoted with shell_quote, joined by blanks.
std::string command_line(const std::vector<std::string>& words);

// Lines that test the file system before they act. Every path in them is
// one word in shell quoting; only the fixed syntax around it is the shell's.
//   if_present(p, words):   "if [ -e p ] || [ -L p ]; then <words>; fi"
//   if_present_then(p, line): the same around a line built by the caller
//   put_back(aside, p):     "if [ ! -e p ] && [ ! -L p ] && { [ -e aside ] || [ -L aside ]; }; then mv -- aside p; fi"
//   require(flag, p, text): "[ <flag> p ] && [ ! -L p ] || { printf '%s\n' text >&2; exit 1; }"
//                           (flag "-f" for a file, "-d" for a folder)
//   require_absent(p, text): "if [ -e p ] || [ -L p ]; then printf '%s\n' text >&2; exit 1; fi"
std::string if_present(const std::string& path, const std::vector<std::string>& words);
std::string if_present_then(const std::string& path, const std::string& line);
std::string put_back(const std::string& aside, const std::string& path);
std::string require(const std::string& flag, const std::string& path, const std::string& text);
std::string require_absent(const std::string& path, const std::string& text);

// The script: "set -e", then the lines, joined by single line feeds (none
// after the last).
std::string build_script(const std::vector<std::string>& lines);

// An AppleScript string literal: the text in double quotes, with backslash and
// double quote escaped by a backslash, line feed, carriage return and tab
// written as \n, \r and \t; every other character, ASCII or not, as it is.
std::string applescript_literal(const std::string& text);

// The statement that runs `script` with administrator privileges.
std::string applescript_statement(const std::string& script, const std::string& prompt);

// Builds the script from `lines` and runs it through `osascript -e`. The
// result tells whether osascript started and its exit status and output;
// nothing is printed.
orvel::platform::ProgramResult run_admin_script(const std::vector<std::string>& lines, const std::string& prompt);

}  // namespace orvel::admin_script
