// The macOS update on this system: osascript, ditto, rm and chmod through the
// recording program runner; the administrator script is decoded from the
// AppleScript statement that osascript would have run.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/updater.h"
#include "orvel/utilities/admin_script.h"
#include "support/recording_program_runner.h"
#include "support/test_environment.h"
#include "support/update_harness.h"

namespace fs = std::filesystem;
using orvel::admin_script::command_line;
using orvel::platform::ScopedService;
using orvel::test::ProgramCall;
using orvel::test::RecordingProgramRunner;
using orvel::test::run_update;
using orvel::test::UpdateStage;

namespace {

const std::string N = "Corvantis Vantrel";

struct Statement {
  std::string script;
  std::string prompt;
};

// Reads one AppleScript string literal starting at `at` (the opening quote).
std::string read_literal(const std::string& text, std::size_t& at) {
  std::string value;
  EXPECT_EQ(text.at(at), '"');
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] != '\\') {
      value += text[at];
      continue;
    }
    const char escaped = text.at(++at);
    value += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
  }
  ++at;
  return value;
}

Statement decode(const ProgramCall& call) {
  EXPECT_EQ(call.program, "osascript");
  EXPECT_EQ(call.arguments.size(), 2u);
  EXPECT_EQ(call.arguments.at(0), "-e");
  const std::string& statement = call.arguments.at(1);
  const std::string head = "do shell script ";
  const std::string middle = " with administrator privileges with prompt ";
  EXPECT_TRUE(statement.starts_with(head)) << statement;
  std::size_t at = head.size();
  Statement decoded;
  decoded.script = read_literal(statement, at);
  EXPECT_EQ(statement.substr(at, middle.size()), middle);
  at += middle.size();
  decoded.prompt = read_literal(statement, at);
  EXPECT_EQ(at, statement.size());
  return decoded;
}

std::vector<std::string> lines_of(const std::string& script) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = script.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(script.substr(start, end - start));
  }
  lines.push_back(script.substr(start));
  return lines;
}

class MacUpdate : public testing::Test {
 protected:
  void SetUp() override {
    // An install base whose name the shell would otherwise read.
    stage.install_base = orvel::test::make_temp_dir("install") / "Apps 'n' \"$HOME\" `id` é";
    fs::create_directories(stage.install_base);
    stage.install("1.0.0", "1.0.0", "1.0.0");
    // Found on PATH; the runner stands in for it.
    orvel::test::write_file(tools / "ditto", "#!/bin/sh\nexit 1\n");
    fs::permissions(tools / "ditto", fs::perms(0755));
    runner.set_handler([this](const ProgramCall& call) {
      if (call.program == "osascript" && cancel) {
        return RecordingProgramRunner::exited(1, "", "0:88: execution error: User canceled. (-128)\n");
      }
      return RecordingProgramRunner::exited(0);
    });
  }

  std::vector<std::string> application_commands() const {
    const std::string base = stage.install_base.string();
    const std::string zip = (stage.temp_dir() / "vantrel_2.4.0.zip").string();
    return {command_line({"rm", "-r", "-f", stage.app_bundle()}),
            command_line({"mkdir", "-p", base}),
            command_line({"ditto", "-x", "-k", "--rsrc", zip, base}),
            command_line({"chown", "-R", "root:admin", stage.app_bundle()}),
            command_line({"chmod", "-R", "755", stage.app_bundle()}),
            command_line({"chmod", "+x", stage.app_executable()})};
  }
  std::vector<std::string> models_commands() const {
    const std::string components = OrvelPath::APP_COMPONENT_DIR;
    const std::string zip = (stage.temp_dir() / "models_2.4.0.zip").string();
    return {command_line({"rm", "-r", "-f", components}), command_line({"mkdir", "-p", components}),
            command_line({"ditto", "-x", "-k", "--rsrc", zip, components}),
            command_line({"chown", "-R", "root:admin", components}), command_line({"chmod", "-R", "755", components})};
  }

  UpdateStage stage{"Darwin"};
  fs::path tools = orvel::test::make_temp_dir("tools");
  orvel::test::ScopedEnv path{"PATH", tools.c_str()};
  RecordingProgramRunner runner;
  ScopedService<orvel::platform::ProgramRunner> runner_scope{runner};
  bool cancel = false;
  Updater updater{nullptr};
};

TEST_F(MacUpdate, OneAdministratorScriptReplacesTheApplicationTheModelsOrBoth) {
  struct Case {
    const char* name;
    std::string application;
    std::string models;
    bool application_commands;
    bool models_commands;
  };
  for (const auto& c : std::vector<Case>{{"application only", "2.4.0", "1.0.0", true, false},
                                         {"models only", "1.0.0", "2.4.0", false, true},
                                         {"both", "2.4.0", "2.4.0", true, true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    stage.publish(c.application, c.models, "1.0.0");
    Updater engine(nullptr);
    const std::size_t calls_before = runner.calls().size();
    const auto run = run_update(engine);
    ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
    // The application's version names the step even when only the models change.
    EXPECT_TRUE(run.has_status("Updating " + N + " to " + c.application));

    std::vector<ProgramCall> scripts;
    for (std::size_t i = calls_before; i < runner.calls().size(); ++i) {
      if (runner.calls()[i].program == "osascript") scripts.push_back(runner.calls()[i]);
    }
    ASSERT_EQ(scripts.size(), 1u);
    const Statement statement = decode(scripts[0]);
    EXPECT_EQ(statement.prompt, N + " Updater needs administrator privileges to update the application.");
    std::vector<std::string> expected = {"set -e"};
    if (c.application_commands) {
      for (const auto& line : application_commands()) expected.push_back(line);
    }
    if (c.models_commands) {
      for (const auto& line : models_commands()) expected.push_back(line);
    }
    EXPECT_EQ(lines_of(statement.script), expected);
    if (c.application_commands) {
      // Each path is one single-quoted word; the non-ASCII letter travels as it is.
      EXPECT_NE(statement.script.find("'" + stage.install_base.parent_path().string() +
                                      "/Apps '\"'\"'n'\"'\"' \"$HOME\" `id` é'"),
                std::string::npos)
          << statement.script;
      EXPECT_NE(scripts[0].arguments[1].find("é"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(stage.temp_dir()));
  }
}

TEST_F(MacUpdate, ACancelledPromptChangesNothing) {
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  cancel = true;
  const std::string before = stage.config_text();

  const auto run = run_update(updater);
  EXPECT_EQ(run.error, "Update was cancelled. Administrator privileges are required to update the application.");
  EXPECT_EQ(run.statuses().back(), "Error during update.");
  EXPECT_NE(run.output.find("[ERROR]: Admin update failed: 0:88: execution error: User canceled. (-128)\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(stage.config_text(), before);
  EXPECT_EQ(orvel::test::read_file(stage.app_executable()), "application 1.0.0");
  EXPECT_TRUE(fs::exists(stage.installer_path()));
  // The downloaded archives stay for the next attempt; the binaries were not begun.
  EXPECT_TRUE(fs::exists(stage.temp_dir() / "vantrel_2.4.0.zip"));
  EXPECT_TRUE(fs::exists(stage.temp_dir() / "models_2.4.0.zip"));
  EXPECT_EQ(stage.archive_requests().size(), 2u);
  EXPECT_TRUE(runner.calls_of("rm").empty());
}

TEST_F(MacUpdate, NewBinariesAloneNeedNoAdministratorAndReplaceTheBundleOnlyOnceDownloaded) {
  stage.publish("1.0.0", "1.0.0", "2.4.0");
  const auto run = run_update(updater);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_TRUE(runner.calls_of("osascript").empty());
  const std::string bundle = stage.installer_path().string();
  ASSERT_EQ(runner.calls().size(), 3u);
  EXPECT_EQ(runner.calls()[0].program, "rm");
  EXPECT_EQ(runner.calls()[0].arguments, (std::vector<std::string>{"-r", "-f", bundle}));
  EXPECT_EQ(runner.calls()[1].arguments.at(0), "-xk");
  EXPECT_EQ(runner.calls()[1].arguments.back(), OrvelPath::APP_BINARIES_DIR);
  EXPECT_EQ(runner.calls()[2].program, "chmod");
  EXPECT_EQ(runner.calls()[2].arguments, (std::vector<std::string>{"+x", bundle + "/Contents/MacOS/installer"}));
  EXPECT_EQ(stage.config()["binaries_version"], "2.4.0");

  // A download that fails leaves the bundle in use alone.
  UpdateStage again("Darwin");
  again.install("1.0.0", "1.0.0", "1.0.0");
  again.publish("1.0.0", "1.0.0", "2.5.0");
  again.release.server.on(again.release.archive_path("binaries", "2.5.0"), orvel::test::Reply::status_only(404));
  const std::size_t calls_before = runner.calls().size();
  Updater engine(nullptr);
  const auto failed = run_update(engine);
  EXPECT_EQ(failed.statuses().back(), "Error downloading " + N + " Binaries.");
  EXPECT_EQ(runner.calls().size(), calls_before);
  EXPECT_TRUE(fs::exists(again.installer_path() / "Contents/MacOS/installer"));
}

}  // namespace
