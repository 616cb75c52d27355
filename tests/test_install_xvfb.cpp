// The real program (its test build) under a virtual X server, clicked through
// an install against the loopback release server: a whole install into a
// folder with awkward characters and Launch, Cancel and closing the window
// in the middle of a download, and the end of the program while the install
// is inside a step that does not look at the cancel flag.
//
// Each run also keeps pictures of the window in <build>/bin/screenshots/ for
// a person to look at.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/desktop_entry.h"
#include "support/program_driver.h"
#include "support/release_fixture.h"
#include "support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::test::FakeRelease;
using orvel::test::InstalledLayout;
using orvel::test::Reply;
using orvel::test::RunningProgram;
using orvel::test::Subreaper;
using orvel::test::VirtualDisplay;
using orvel::test::screenshot_folder;

std::string read_text(const fs::path& file) { return orvel::test::read_file(file); }

TEST(InstallUnderXvfb, AwkwardFolderInstallThenLaunchStartsTheApplicationAloneAndEndsWithZero) {
  Subreaper subreaper;
  auto server = orvel::test::serve_loopback_program_port();
  FakeRelease release(orvel::test::make_temp_dir("release"));
  release.serve(*server);
  // The install base is the home's "Applications" folder: a home whose name
  // holds the characters that need quoting in a desktop entry.
  const fs::path home = orvel::test::make_temp_dir("xvfb") / "a b$c\"d`e\\f%g'h";
  fs::create_directories(home);
  const InstalledLayout layout(home);
  const auto shots = screenshot_folder();

  VirtualDisplay display;
  RunningProgram program(display, home);
  program.wait_for_widget("home_page_container/install_button");
  program.screenshot(shots / "home_page.png");
  program.click("home_page_container/install_button");
  program.wait_for_widget("license_page/accept_button");
  program.screenshot(shots / "license_page.png");
  program.click("license_page/accept_button");
  program.click("install_page/install_button");
  program.wait_for_widget("finish_page/accept_button", 60s, " Launch");
  program.screenshot(shots / "finish_page.png");

  // The desktop entry is valid, and a launcher gets the whole path as one argument.
  ASSERT_TRUE(fs::exists(layout.desktop_entry()));
  EXPECT_EQ(orvel::test::validate_desktop_entry(layout.desktop_entry()), std::nullopt);
  const auto entry = orvel::test::read_desktop_entry(layout.desktop_entry());
  EXPECT_EQ(orvel::test::exec_arguments(entry.at("Exec")), std::vector<std::string>{layout.appimage().string()});

  program.click("finish_page/accept_button");
  EXPECT_EQ(program.wait_for_exit(10s), 0) << program.output() << program.error_output();

  // The application started with no arguments, as the leader of its own session.
  const fs::path launched = layout.appimage().parent_path() / "launched.txt";
  for (int i = 0; i < 200 && !fs::exists(launched); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(fs::exists(launched)) << program.output();
  const std::string record = read_text(launched);
  EXPECT_NE(record.find("args:0\n"), std::string::npos) << record;
  const auto pid = record.substr(record.find("pid:") + 4, record.find('\n', record.find("pid:")) - record.find("pid:") - 4);
  EXPECT_NE(record.find("sid:" + pid + "\n"), std::string::npos) << record;
}

TEST(InstallUnderXvfb, NoticesAndBackThenAFailedInstallEndsOnTheErrorPageWhoseApplyEndsWithZero) {
  auto server = orvel::test::serve_loopback_program_port();
  FakeRelease release(orvel::test::make_temp_dir("release"));
  release.manifest = "LINUX:\n  APPLICATION: ['2.4.0']\n  BINARIES: ['1.8.0']\n";
  release.serve(*server);
  const auto shots = screenshot_folder();
  VirtualDisplay display;
  RunningProgram program(display, orvel::test::make_temp_dir("failed"));

  program.click("home_page_container/notices_button");
  const auto notices = program.wait_for_widget("notices_page_container/text_viewer");
  EXPECT_NE(notices.text.find("Qt"), std::string::npos) << notices.text.substr(0, 200);
  program.screenshot(shots / "notices_page.png");
  program.click("notices_page_container/back_button");
  program.click("home_page_container/install_button");
  program.click("license_page/accept_button");
  program.click("install_page/install_button");
  program.wait_for_widget("error_page/status_panel", 30s, "Error initializing installer.");
  program.screenshot(shots / "error_page.png");
  program.click("error_page/accept_button");
  EXPECT_EQ(program.wait_for_exit(10s), 0) << program.output() << program.error_output();
  EXPECT_NE(program.output().find("[ERROR]: Error installing Corvantis Vantrel."), std::string::npos)
      << program.output();
}

// Starts the program in a fresh home and clicks through to the moment the
// application archive, sent slowly, is being downloaded.
struct SlowDownload {
  explicit SlowDownload(const std::string& name, std::vector<std::pair<std::string, std::string>> environment = {})
      : server(orvel::test::serve_loopback_program_port()),
        release(orvel::test::make_temp_dir("release"), 6 << 20),
        home(orvel::test::make_temp_dir(name)),
        layout(home) {
    release.serve(*server);
    server->on(FakeRelease::application_path(), Reply::file(release.application_zip()).rate(1 << 20));
    orvel::test::ProgramOptions options;
    options.home = home;
    options.environment = std::move(environment);
    program = std::make_unique<RunningProgram>(display, options);
    program->click("home_page_container/install_button");
    program->click("license_page/accept_button");
    program->click("install_page/install_button");
    // Some of the archive has arrived.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto bar = program->widget("install_page/task_progressbar");
      if (bar && bar->text != "0" && fs::exists(layout.temp() / "vantrel_2.4.0.zip")) break;
      std::this_thread::sleep_for(50ms);
    }
  }

  // The program has ended with 0 soon after, leaving no record and no archive.
  void expect_quick_clean_end() {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(program->wait_for_exit(10s), 0) << program->output() << program->error_output();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 6s);
    EXPECT_FALSE(fs::exists(layout.configuration()));
    EXPECT_FALSE(fs::exists(layout.temp() / "vantrel_2.4.0.zip"));
    EXPECT_FALSE(fs::exists(layout.appimage()));
  }

  std::unique_ptr<orvel::test::LoopbackServer> server;
  FakeRelease release;
  fs::path home;
  InstalledLayout layout;
  VirtualDisplay display;
  std::unique_ptr<RunningProgram> program;
};

TEST(InstallUnderXvfb, CancelDuringADownloadEndsWithZeroAndLeavesNoArchiveOrRecord) {
  SlowDownload run("cancel");
  const auto status = run.program->wait_for_widget("install_page/task_progress_label");
  EXPECT_EQ(status.text, "Downloading Corvantis Vantrel - 2.4.0");
  run.program->wait_until_gone("install_page/install_button");
  run.program->screenshot(screenshot_folder() / "install_page.png");
  run.program->click("install_page/cancel_button");
  run.expect_quick_clean_end();
}

TEST(InstallUnderXvfb, ClosingTheWindowDuringADownloadEndsWithZeroAndLeavesNoArchiveOrRecord) {
  SlowDownload run("close");
  run.program->close_window();
  run.expect_quick_clean_end();
}

// A desktop cache program that hangs: the install thread waits inside a step
// that does not look at the cancel flag. Closing the window still ends the
// program with 0, once the bounded wait has passed; what was installed stays.
TEST(InstallUnderXvfb, ClosingTheWindowWhileAStepIgnoresTheCancelFlagEndsWithZeroAfterTheBoundedWait) {
  Subreaper subreaper;
  const fs::path tools = orvel::test::make_temp_dir("tools");
  const fs::path marker = tools / "started";
  orvel::test::write_file(tools / "update-desktop-database",
                          "#!/bin/sh\necho $$ > '" + marker.string() + ".part'\nmv '" + marker.string() + ".part' '" +
                              marker.string() + "'\nexec sleep 60\n");
  fs::permissions(tools / "update-desktop-database", fs::perms(0755));
  auto server = orvel::test::serve_loopback_program_port();
  FakeRelease release(orvel::test::make_temp_dir("release"));
  release.serve(*server);
  const fs::path home = orvel::test::make_temp_dir("stuck");
  const InstalledLayout layout(home);

  VirtualDisplay display;
  orvel::test::ProgramOptions options;
  options.home = home;
  options.environment = {{"PATH", tools.string() + ":" + std::getenv("PATH")}};
  RunningProgram program(display, options);
  program.click("home_page_container/install_button");
  program.click("license_page/accept_button");
  program.click("install_page/install_button");
  for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(marker)) << program.output();

  const auto asked = std::chrono::steady_clock::now();
  program.close_window();
  EXPECT_EQ(program.wait_for_exit(15s), 0) << program.output() << program.error_output();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(took, 2500ms);
  EXPECT_LT(took, 8s);
  EXPECT_TRUE(fs::exists(layout.configuration()));
  EXPECT_TRUE(fs::exists(layout.appimage()));

  // The hanging tool is this test's own grandchild: stop it.
  const pid_t tool = std::stoi(orvel::test::read_file(marker));
  ::kill(tool, SIGKILL);
}

}  // namespace
