// The elevated script helper and the removal of the earlier product Kolvane
// on macOS. `osascript` is played by a stand-in that reads the AppleScript
// statement back and runs the script with the real /bin/sh, so every quoted
// path goes through a real shell.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvel/engine/legacy_kolv_cleanup.h"
#include "orvel/utilities/admin_script.h"
#include "support/recording_program_runner.h"
#include "support/shell_osascript.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using orvel::engine::LegacyKOLVCleanup;
using orvel::platform::ProgramResult;
using orvel::test::make_temp_dir;
using orvel::test::ProgramCall;
using orvel::test::read_file;
using orvel::test::RecordingProgramRunner;
using orvel::test::ScopedEnv;
using orvel::test::ShellOsascript;
using orvel::test::write_file;
namespace admin = orvel::admin_script;

namespace {

// Names that a shell would otherwise read as something else.
const std::vector<std::string> AWKWARD = {
    "plain/path-1.0", "with space", "it's", "say \"hi\"", "$HOME and ${PATH}", "back\\slash", "`date`",
    "a;b|c&d", "Ünïcødé ✓ 日本", "new\nline", "*?[x]", "-rf", "tab\there", "~user", ""};

// Goes through ProgramRunner::system() and not through any runner a test installs, so the quoting
// checks below are judged by the real /bin/sh.
ProgramResult run_shell(const std::string& script) {
  return orvel::platform::ProgramRunner::system().run("/bin/sh", {"-c", script});
}

// ----- the helper ---------------------------------------------------------------

TEST(AdminScript, QuotingSurvivesARealShell) {
  // Text made only of letters, digits and the characters : , + = % @ _ - . / is expected back
  // unchanged and unquoted. An empty string must become '' so that it still reaches the command as
  // one argument.
  EXPECT_EQ(admin::shell_quote("/usr/local/bin:x,y+z=1%@a_b-c.d"), "/usr/local/bin:x,y+z=1%@a_b-c.d");
  EXPECT_EQ(admin::shell_quote(""), "''");
  // A single quote cannot appear inside single quotes. The quote is closed, the ' is given inside
  // double quotes, and the quote reopens: it's becomes 'it' then "'" then 's'.
  EXPECT_EQ(admin::shell_quote("it's"), "'it'\"'\"'s'");
  // A lone ~ is quoted so the shell does not expand it to a home folder.
  EXPECT_EQ(admin::shell_quote("~"), "'~'");

  // Each awkward text comes back from the shell as exactly one, unchanged word.
  std::string script;
  // Each text is printed between angle brackets, so an empty word, a leading dash, a newline or a
  // word split in two would show up as a difference in the joined output.
  for (const auto& text : AWKWARD) script += "printf '<%s>' " + admin::shell_quote(text) + "\n";
  const auto result = run_shell(script);
  ASSERT_TRUE(result.succeeded()) << result.standard_error;
  std::string expected;
  for (const auto& text : AWKWARD) expected += "<" + text + ">";
  EXPECT_EQ(result.standard_output, expected);
}

TEST(AdminScript, StatementCarriesScriptAndPrompt) {
  // Backslashes are doubled, double quotes get a backslash and the newline becomes \n, while é
  // passes through. So a\b"c, a newline, then d é becomes "a\\b\"c\nd é".
  EXPECT_EQ(admin::applescript_literal("a\\b\"c\nd é"), "\"a\\\\b\\\"c\\nd é\"");
  // The script starts with set -e and joins its lines with newlines, with no trailing newline.
  EXPECT_EQ(admin::build_script({"one", "two"}), "set -e\none\ntwo");
  // Each word is quoted on its own; only "/a b" holds a character that needs quoting.
  EXPECT_EQ(admin::command_line({"rm", "-rf", "--", "/a b"}), "rm -rf -- '/a b'");

  // Every awkward text is joined into one script, and the prompt holds quotes and non-ASCII text.
  // The statement is built and parsed back, and both must come out exactly as they went in.
  std::string script;
  for (const auto& text : AWKWARD) script += text;
  const auto parsed = orvel::test::parse_applescript_statement(admin::applescript_statement(script, "Prompt \"quoted\" ✓"));
  EXPECT_EQ(parsed.script, script);
  EXPECT_EQ(parsed.prompt, "Prompt \"quoted\" ✓");
}

TEST(AdminScript, FirstFailingLineEndsTheScript) {
  // Declared before the call so that run_admin_script's osascript call reaches this object and its
  // prompts can be read afterwards.
  ShellOsascript osascript;
  const fs::path folder = make_temp_dir("admin-script");
  const auto marker = (folder / "after failure").string();
  // The first line writes to stderr and exits with 4. Because of set -e, the touch line never
  // runs, and the exit code and stderr of the failing line come back in the result.
  const auto result = admin::run_admin_script(
      {admin::command_line({"sh", "-c", "echo broken >&2; exit 4"}), admin::command_line({"touch", marker})},
      "prompt");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.standard_error, "broken\n");
  EXPECT_FALSE(fs::exists(marker));
  // One prompt for the whole list of lines, not one per line.
  ASSERT_EQ(osascript.prompts().size(), 1u);
  EXPECT_EQ(osascript.prompts()[0], "prompt");
}

// ----- the macOS removal ----------------------------------------------------------

class MacLegacy : public ::testing::Test {
 protected:
  // The install folder and library names hold a single quote, double quotes, a $ name, a backslash
  // and non-ASCII letters. configuration.json records the install folder, and the bundle path is
  // taken from it (checked at the start of the first removal test).
  void SetUp() override {
    root = make_temp_dir("legacy-mac");
    home = root / "home";
    // Folders whose names hold blanks, quotes, $, a backslash and letters outside ASCII.
    install_base = root / "Appl'ications \"Ü\" $KOLV_UNSET_NAME \\ ✓";
    library = root / "Lïbrary 'system' $x";
    fs::create_directories(home);
    // The path is escaped as JSON so that its backslash and double quotes survive being written
    // into the configuration.
    write_file(user_data() / "configuration.json",
               "{\"install_directory\": " + json_string(install_base.string()) + "}");
    // preferences.plist is user data outside every removal target; expect_neighbours_kept checks
    // that it survives.
    write_file(user_data() / "preferences.plist", "keep");
  }

  static std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  LegacyKOLVCleanup cleanup() const {
    // A fresh object on each call, with an empty environment. The fourth argument puts the system
    // library folder below the test root.
    return LegacyKOLVCleanup("Darwin", LegacyKOLVCleanup::Environment{}, home.string(), library.string());
  }
  fs::path user_data() const { return home / "Library" / "Application Support" / "Corvantis" / "Kolvane"; }
  fs::path bundle() const { return install_base / "Kolvane.app"; }
  fs::path components() const { return library / "Application Support" / "Corvantis" / "Kolvane" / "components"; }

  // Puts content into all four removal targets: the bundle and components, which need the
  // administrator step, and the user-owned binaries and cache. It also writes neighbours that only
  // share a prefix or a parent folder with those targets.
  void install_everything() const {
    write_file(bundle() / "Contents" / "MacOS" / "kolv", "exe");
    write_file(components() / "model.bin", "weights");
    write_file(user_data() / "binaries" / "installer.app" / "Contents" / "Info.plist", "plist");
    write_file(user_data() / "cache" / "cached", "cache");
    // Neighbours that must survive.
    write_file(install_base / "Kolvane.app.backup" / "keep", "keep");
    write_file(install_base / "Other.app" / "keep", "keep");
    write_file(library / "Application Support" / "Corvantis" / "Kolvane" / "license.txt", "keep");
  }

  // Kolvane.app.backup starts with the bundle's name, and license.txt sits beside components.
  // These must survive, which shows that removal does not match names by prefix and does not climb
  // to parent folders.
  void expect_neighbours_kept() const {
    EXPECT_TRUE(fs::exists(install_base / "Kolvane.app.backup" / "keep"));
    EXPECT_TRUE(fs::exists(install_base / "Other.app" / "keep"));
    EXPECT_TRUE(fs::exists(library / "Application Support" / "Corvantis" / "Kolvane" / "license.txt"));
    EXPECT_EQ(read_file(user_data() / "preferences.plist"), "keep");
    EXPECT_TRUE(fs::exists(user_data() / "configuration.json"));
  }

  fs::path root, home, install_base, library;
};

TEST_F(MacLegacy, ScriptRemovesExactlyTheBundleAndComponents) {
  ShellOsascript osascript;
  install_everything();
  // The bundle path comes from install_directory in configuration.json.
  ASSERT_EQ(cleanup().paths().at("app"), bundle().string());

  const auto result = cleanup().remove();
  ASSERT_TRUE(result.success) << result.message;
  // The administrator paths come first, then the user-owned folders that the cleanup removes with
  // the user's own rights.
  EXPECT_EQ(result.removed, (std::vector<std::string>{bundle().string(), components().string(),
                                                      (user_data() / "binaries").string(),
                                                      (user_data() / "cache").string()}));
  for (const auto& gone : {bundle(), components(), user_data() / "binaries", user_data() / "cache"}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  expect_neighbours_kept();

  // Only the bundle and components reach the elevated script; binaries and cache are never part of
  // it.
  ASSERT_EQ(osascript.scripts().size(), 1u);
  // Each line is rm -rf -- with one quoted path; the -- keeps a path that starts with a dash from
  // being read as an option.
  EXPECT_EQ(osascript.scripts()[0], "set -e\nrm -rf -- " + admin::shell_quote(bundle().string()) + "\nrm -rf -- " +
                                      admin::shell_quote(components().string()));
  EXPECT_EQ(osascript.prompts()[0], "Vantrel needs administrator privileges to remove Kolvane.");
  EXPECT_FALSE(cleanup().is_installed());
}

TEST_F(MacLegacy, FailingLineFailsTheStep) {
  ShellOsascript osascript;
  install_everything();
  // An `rm` that refuses the bundle; the components line must not run after it.
  const fs::path tools = make_temp_dir("mac-tools");
  // The loop leaves the last argument in $last. A path ending in Kolvane.app is refused with a
  // message padded by spaces, and every other call goes on to /bin/rm.
  write_file(tools / "rm",
             "#!/bin/sh\n"
             "for last; do :; done\n"
             "case \"$last\" in *Kolvane.app) echo '  rm: Operation not permitted  ' >&2; exit 1;; esac\n"
             "exec /bin/rm \"$@\"\n");
  // owner_all sets the execute bit so the shell can run the script.
  fs::permissions(tools / "rm", fs::perms::owner_all);
  // The tools folder is placed first so that the unquoted rm in the elevated script resolves to
  // the script above.
  const std::string path = tools.string() + ":" + std::getenv("PATH");
  ScopedEnv scoped_path("PATH", path.c_str());

  testing::internal::CaptureStdout();
  const auto result = cleanup().remove();
  // The message is reported with its surrounding spaces trimmed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR]: Unable to remove Kolvane: rm: Operation not permitted\n");
  EXPECT_TRUE(result.found);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "rm: Operation not permitted");
  // set -e stops the script at the refused bundle line, so components stay. The user-owned folders
  // also stay, because a failed administrator step ends the removal.
  EXPECT_TRUE(result.removed.empty());
  EXPECT_TRUE(fs::exists(bundle()));
  EXPECT_TRUE(fs::exists(components() / "model.bin"));
  EXPECT_TRUE(fs::exists(user_data() / "binaries"));
  EXPECT_TRUE(fs::exists(user_data() / "cache"));
}

TEST_F(MacLegacy, AdministratorStepFailures) {
  install_everything();
  struct Case {
    const char* name;
    ProgramResult answer;
    std::string message;
  };
  // A result that carries an error text stands for a program that could not be started at all.
  ProgramResult not_started;
  not_started.error = "No such file or directory";
  // stderr is trimmed of its trailing newline. Whitespace-only stderr falls back to the generic
  // message. A start failure reports its error text.
  const std::vector<Case> cases = {
      {"prompt cancelled", RecordingProgramRunner::exited(1, "", "execution error: User canceled. (-128)\n"),
       "execution error: User canceled. (-128)"},
      {"silent failure", RecordingProgramRunner::exited(1, "", " \n"), "Administrator cleanup failed."},
      {"cannot start", not_started, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every program call is answered with the case's result, so no shell or prompt is ever run.
    RecordingProgramRunner runner;
    runner.set_handler([&](const ProgramCall&) { return c.answer; });
    // The runner is installed as ProgramRunner only for this iteration.
    orvel::platform::ScopedService<orvel::platform::ProgramRunner> scope(runner);
    testing::internal::CaptureStdout();
    const auto result = cleanup().remove();
    // The captured output is read and dropped only to end the capture.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
    // Exactly one call: the single elevated run, with no retry.
    EXPECT_EQ(runner.calls().size(), 1u);
    // Nothing with the user's own rights happens after a failed step.
    EXPECT_TRUE(fs::exists(user_data() / "binaries"));
    EXPECT_TRUE(fs::exists(user_data() / "cache"));
  }
}

TEST_F(MacLegacy, OnlyWhatExistsGoesIntoTheScript) {
  ShellOsascript osascript;
  // Neither bundle nor components: no prompt at all.
  write_file(user_data() / "binaries" / "installer.app" / "x", "x");
  write_file(user_data() / "cache" / "x", "x");
  auto result = cleanup().remove();
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_TRUE(osascript.runner.calls().empty());
  EXPECT_EQ(result.removed, (std::vector<std::string>{(user_data() / "binaries").string(),
                                                      (user_data() / "cache").string()}));

  // Components only: one line, listed first.
  write_file(components() / "model.bin", "weights");
  // binaries and cache were removed by the first call, so only components is left to report.
  result = cleanup().remove();
  ASSERT_TRUE(result.success) << result.message;
  // The earlier removal made no osascript call, so this run's script is the only one recorded.
  ASSERT_EQ(osascript.scripts().size(), 1u);
  EXPECT_EQ(osascript.scripts()[0], "set -e\nrm -rf -- " + admin::shell_quote(components().string()));
  EXPECT_EQ(result.removed, std::vector<std::string>{components().string()});
  EXPECT_FALSE(fs::exists(components()));

  // The cache alone is no installation; the bundle's executable is.
  EXPECT_EQ(cleanup().paths().at("executable"), (bundle() / "Contents" / "MacOS" / "kolv").string());
  // A cache folder alone, with no bundle executable, does not count as an installation.
  fs::create_directories(user_data() / "cache");
  EXPECT_FALSE(cleanup().is_installed());
  // Without the fourth constructor argument, components is expected under the system /Library.
  EXPECT_EQ(LegacyKOLVCleanup("Darwin", LegacyKOLVCleanup::Environment{}, home.string()).paths().at("components"),
            "/Library/Application Support/Corvantis/Kolvane/components");
}

}  // namespace
