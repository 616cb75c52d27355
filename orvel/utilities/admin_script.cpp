/*
 * Turns command words into POSIX shell text and hands the finished script to AppleScript. Every
 * operand passes through shell_quote, whether it goes straight into a command line or into one of
 * the test-then-act lines, whose fixed syntax comes from the shared fragments present_test and
 * fail_with. build_script then joins the lines, applescript_statement wraps the whole script in
 * one AppleScript string literal, and run_admin_script passes that statement to osascript. Nothing
 * is kept between calls, so each helper can be used on its own.
 */
#include "orvel/utilities/admin_script.h"

namespace orvel::admin_script {
namespace {

// The byte is taken unsigned, so every byte of a multi-byte UTF-8 character falls outside the
// ASCII ranges and forces quoting.
bool is_plain_shell_character(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_':
    case '-':
    case '.':
    case '/':
    case ':':
    case ',':
    case '+':
    case '=':
    case '%':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string shell_quote(const std::string& text) {
  // An empty word still has to reach the shell as one word; left bare, it would vanish from the
  // command line.
  if (text.empty()) return "''";
  bool plain = true;
  for (unsigned char c : text) plain = plain && is_plain_shell_character(c);
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted run, adds a double-quoted single quote and opens a new run: "it's"
      // becomes 'it'"'"'s'.
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string command_line(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    // Blanks go only between words, so an empty list gives an empty line.
    if (!line.empty()) line += ' ';
    line += shell_quote(word);
  }
  return line;
}

namespace {

// A dangling link fails -e because -e follows links, so the -L test is what makes it count as
// present.
std::string present_test(const std::string& quoted) { return "[ -e " + quoted + " ] || [ -L " + quoted + " ]"; }
// The text is printf's argument, not its format, so a % in it prints as it is. The trailing ';'
// lets the fragment stand directly before '}' or 'fi'.
std::string fail_with(const std::string& text) { return "printf '%s\\n' " + shell_quote(text) + " >&2; exit 1;"; }

}  // namespace

std::string if_present(const std::string& path, const std::vector<std::string>& words) {
  // Only this form quotes the words; if_present_then inserts its line as given.
  return if_present_then(path, command_line(words));
}

std::string if_present_then(const std::string& path, const std::string& line) {
  return "if " + present_test(shell_quote(path)) + "; then " + line + "; fi";
}

std::string put_back(const std::string& aside, const std::string& path) {
  const std::string p = shell_quote(path);
  const std::string a = shell_quote(aside);
  // The mv runs only when nothing, not even a dangling link, holds the target, so it never
  // overwrites. The "--" keeps an aside path that starts with '-' (which shell_quote leaves bare)
  // from being read as an option.
  return "if [ ! -e " + p + " ] && [ ! -L " + p + " ] && { " + present_test(a) + "; }; then mv -- " + a + " " + p +
         "; fi";
}

std::string require(const std::string& flag, const std::string& path, const std::string& text) {
  const std::string p = shell_quote(path);
  // [ -f ] and [ -d ] follow links, so a link to the right kind of entry would pass without the -L
  // test. Under set -e a failed test inside an && list does not end the script, which is why the
  // explicit exit 1 is needed.
  return "[ " + shell_quote(flag) + " " + p + " ] && [ ! -L " + p + " ] || { " + fail_with(text) + " }";
}

std::string require_absent(const std::string& path, const std::string& text) {
  return "if " + present_test(shell_quote(path)) + "; then " + fail_with(text) + " fi";
}

std::string build_script(const std::vector<std::string>& lines) {
  std::string script = "set -e";
  for (const auto& line : lines) script += "\n" + line;
  return script;
}

std::string applescript_literal(const std::string& text) {
  std::string literal = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        literal += "\\\\";
        break;
      case '"':
        literal += "\\\"";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      case '\t':
        literal += "\\t";
        break;
      default:
        literal += c;
    }
  }
  literal += '"';
  return literal;
}

std::string applescript_statement(const std::string& script, const std::string& prompt) {
  // The script is first shell-quoted and then AppleScript-escaped; AppleScript removes its own
  // escaping before the shell reads the script.
  return "do shell script " + applescript_literal(script) + " with administrator privileges with prompt " +
         applescript_literal(prompt);
}

orvel::platform::ProgramResult run_admin_script(const std::vector<std::string>& lines, const std::string& prompt) {
  // The statement goes in as one argument, so no local shell parses it.
  return orvel::platform::program_runner().run("osascript",
                                               {"-e", applescript_statement(build_script(lines), prompt)});
}

}  // namespace orvel::admin_script
