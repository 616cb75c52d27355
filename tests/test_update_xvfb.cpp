// The real program (its test build) under a virtual X server, started for an
// update the way the installed application starts it: by a running process
// that passes its own process id and keeps running. The page waits, closes
// that process after 5 seconds, updates against the loopback release server
// and ends on the finish page.
//
// Each run also keeps pictures of the window in <build>/bin/screenshots/ for
// a person to look at.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/program_driver.h"
#include "support/release_fixture.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::test::FakeRelease;
using orvel::test::InstalledLayout;
using orvel::test::mode_of;
using orvel::test::Reply;
using orvel::test::RunningProgram;
using orvel::test::Subreaper;
using orvel::test::VirtualDisplay;
using orvel::test::screenshot_folder;
using orvel::test::write_file;
using Clock = std::chrono::steady_clock;

// Waits until the widget shows `text`. Unlike RunningProgram::wait_for_widget
// it goes on after the started process (the stand-in) has ended.
bool wait_for_text(const RunningProgram& program, const std::string& path, const std::string& text,
                   std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto widget = program.widget(path);
    if (widget && widget->text == text) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

TEST(UpdateUnderXvfb, TheRunningApplicationIsClosedAfterFiveSecondsThenEverythingIsUpdated) {
  Subreaper subreaper;
  auto server = orvel::test::serve_loopback_program_port();
  FakeRelease release(orvel::test::make_temp_dir("release"), 3 << 20);
  release.manifest = "LINUX:\n  APPLICATION: ['1.0.0', '2.4.0']\n  MODEL: ['3']\n  BINARIES: ['1.8.0']\n";
  release.serve(*server);
  // Slow enough to be seen in the middle of the download.
  server->on(FakeRelease::application_path(), Reply::file(release.application_zip()).rate(1 << 20));
  const fs::path models_zip = orvel::test::make_temp_dir("models") / "models_3.zip";
  orvel::test::ZipBuilder().file("models/weights.bin", "models 3").write(models_zip);
  server->on(FakeRelease::models_path(), Reply::file(models_zip));

  // Version 1.0.0 of everything, as an install left it.
  const fs::path home = orvel::test::make_temp_dir("update-xvfb");
  const InstalledLayout layout(home);
  write_file(layout.appimage(), "#!/bin/sh\nexit 0\n");
  write_file(layout.models() / "weights.bin", "models 1");
  write_file(layout.installer(), "manager 1.0.0");
  write_file(layout.desktop_entry(), "[Desktop Entry]\nName=old\n");
  write_file(layout.icon(), "old icon");
  write_file(layout.configuration(),
             nlohmann::ordered_json{{"application_version", "1.0.0"},
                                    {"model_version", "1"},
                                    {"binaries_version", "1.0.0"},
                                    {"install_directory", layout.install_base().string()},
                                    {"telemetry", false}}
                 .dump());

  // The running application: it starts the manager with its own process id,
  // does not give way to SIGTERM, and keeps running.
  const fs::path manager_pid_file = home / "manager.pid";
  orvel::test::ProgramOptions options;
  options.home = home;
  options.program = "/bin/sh";
  options.arguments = {"-c", "trap '' TERM; \"$0\" update --parent-pid $$ & echo $! > \"$1\"; while :; do sleep 1; done",
                       orvel::test::loopback_program().string(), manager_pid_file.string()};
  VirtualDisplay display;
  RunningProgram application(display, options);
  const auto shots = screenshot_folder();

  application.wait_for_widget("status_container/progress_label", 20s, "Waiting for Corvantis Vantrel to close...");
  const auto waiting_seen = Clock::now();
  ASSERT_TRUE(fs::exists(manager_pid_file));
  const pid_t manager = std::stoi(orvel::test::read_file(manager_pid_file));
  application.screenshot(shots / "update_page_waiting.png");

  // The close begins 5 s after the wait began; the stand-in ignores SIGTERM,
  // so it takes 2 s more and a SIGKILL, while the page shows that it closes.
  std::this_thread::sleep_until(waiting_seen + 5600ms);
  EXPECT_TRUE(application.running());
  // The window is blocked while it closes: its picture comes from the screen
  // (where the window sits at the top left), not from its report.
  display.screenshot(shots / "update_page_closing.png", 0, 0, 1200, 685);
  EXPECT_EQ(application.wait_for_exit(10s), 128 + SIGKILL);
  EXPECT_GE(Clock::now() - waiting_seen, 6s);

  // The update: first the slow application download.
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    const auto stats = application.widget("status_container/statistics_label");
    if (stats && stats->text.find(" MB - ") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(wait_for_text(application, "status_container/progress_label", "Downloading Corvantis Vantrel - 2.4.0", 5s));
  application.screenshot(shots / "update_page_downloading.png");

  ASSERT_TRUE(wait_for_text(application, "update_finish_page/status_panel", "Corvantis Vantrel Updated Successfully!", 60s))
      << application.output();
  application.screenshot(shots / "update_finish_page.png");

  EXPECT_EQ(mode_of(layout.appimage()), 0755u);
  EXPECT_NE(orvel::test::read_file(layout.appimage()).find("launched.txt"), std::string::npos);
  EXPECT_EQ(orvel::test::read_file(layout.models() / "weights.bin"), "models 3");
  EXPECT_EQ(mode_of(layout.installer()), 0755u);
  EXPECT_NE(orvel::test::read_file(layout.installer()), "manager 1.0.0");
  const auto config = nlohmann::ordered_json::parse(orvel::test::read_file(layout.configuration()));
  EXPECT_EQ(config["application_version"], "2.4.0");
  EXPECT_EQ(config["model_version"], "3");
  EXPECT_EQ(config["binaries_version"], "1.8.0");
  EXPECT_EQ(config["telemetry"], false);
  EXPECT_NE(orvel::test::read_file(layout.desktop_entry()).find("Exec=\"" + layout.appimage().string() + "\" %F"),
            std::string::npos);
  EXPECT_NE(orvel::test::read_file(layout.icon()), "old icon");
  EXPECT_TRUE(fs::is_empty(layout.temp()));

  // Launch starts the new version and ends the manager with 0.
  application.click("update_finish_page/accept_button");
  EXPECT_EQ(orvel::test::wait_for_exit(manager, 10s), 0) << application.output() << application.error_output();
  const fs::path launched = layout.install_base() / "launched.txt";
  for (int i = 0; i < 200 && !fs::exists(launched); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(fs::exists(launched)) << application.output();
}

namespace {

// Version 1.0.0 of everything below `home`, as an install left it.
InstalledLayout install_version_one(const fs::path& home) {
  const InstalledLayout layout(home);
  write_file(layout.appimage(), "#!/bin/sh\necho 1.0.0\n");
  fs::permissions(layout.appimage(), fs::perms(0755));
  write_file(layout.models() / "weights.bin", "models 1");
  write_file(layout.installer(), "manager 1.0.0");
  write_file(layout.configuration(), nlohmann::ordered_json{{"application_version", "1.0.0"},
                                                            {"model_version", "1"},
                                                            {"binaries_version", "1.0.0"},
                                                            {"install_directory", layout.install_base().string()}}
                                         .dump());
  return layout;
}

}  // namespace

TEST(UpdateUnderXvfb, ABadApplicationArchiveEndsOnTheErrorPageWithTheOldAppImageThenASoundOneFinishes) {
  auto server = orvel::test::serve_loopback_program_port();
  FakeRelease release(orvel::test::make_temp_dir("release"));
  release.serve(*server);
  const fs::path bad_zip = orvel::test::make_temp_dir("bad") / "vantrel_2.4.0.zip";
  orvel::test::ZipBuilder().file("README.txt", "no AppImage in here").write(bad_zip);
  server->on(FakeRelease::application_path(), Reply::file(bad_zip));

  const fs::path home = orvel::test::make_temp_dir("update-bad-archive");
  const InstalledLayout layout = install_version_one(home);
  const std::string configuration = orvel::test::read_file(layout.configuration());
  VirtualDisplay display;
  {
    RunningProgram program(display, home, {"update"});
    program.wait_for_widget("update_error_page/status_panel", 30s,
                            "Unable to update Corvantis Vantrel, Updater may not have the necessary permissions.");
    program.screenshot(screenshot_folder() / "update_error_page_bad_archive.png");
    EXPECT_EQ(orvel::test::read_file(layout.appimage()), "#!/bin/sh\necho 1.0.0\n");
    EXPECT_EQ(mode_of(layout.appimage()), 0755u);
    EXPECT_EQ(orvel::test::read_file(layout.configuration()), configuration);
    EXPECT_EQ(orvel::test::read_file(layout.models() / "weights.bin"), "models 1");
    EXPECT_TRUE(fs::is_empty(layout.temp()));
    EXPECT_FALSE(fs::exists(layout.install_base() / ".vantrel-staging-application"));
    program.click("update_error_page/accept_button");
    EXPECT_EQ(program.wait_for_exit(10s), 0) << program.output() << program.error_output();
  }

  // The release is mended: the next run updates.
  server->on(FakeRelease::application_path(), Reply::file(release.application_zip()));
  RunningProgram program(display, home, {"update"});
  program.wait_for_widget("update_finish_page/status_panel", 60s, "Corvantis Vantrel Updated Successfully!");
  EXPECT_NE(orvel::test::read_file(layout.appimage()).find("launched.txt"), std::string::npos);
  EXPECT_EQ(mode_of(layout.appimage()), 0755u);
  EXPECT_EQ(nlohmann::ordered_json::parse(orvel::test::read_file(layout.configuration()))["application_version"],
            "2.4.0");
  program.close_window();
  EXPECT_EQ(program.wait_for_exit(10s), 0);
}

// The real program killed in the middle of extracting the models (thousands
// of members, a millisecond each): the components folder holds the old models
// or the new ones, never neither, and the next run completes the update.
TEST(UpdateUnderXvfb, AManagerKilledDuringAnExtractionLeavesOldOrNewAndTheNextRunCompletes) {
  auto server = orvel::test::serve_loopback_program_port();
  FakeRelease release(orvel::test::make_temp_dir("release"));
  release.serve(*server);
  const fs::path models_zip = orvel::test::make_temp_dir("models") / "models_3.zip";
  orvel::test::ZipBuilder many;
  constexpr int MEMBERS = 4000;
  for (int i = 0; i < MEMBERS; ++i) many.file("models/shard-" + std::to_string(i) + ".bin", "models 3");
  many.write(models_zip);
  server->on(FakeRelease::models_path(), Reply::file(models_zip));

  const fs::path home = orvel::test::make_temp_dir("update-killed");
  const InstalledLayout layout = install_version_one(home);
  VirtualDisplay display;
  {
    RunningProgram program(display, home, {"update"});
    program.wait_for_widget("status_container/progress_label", 60s, "Updating Corvantis Vantrel Models to 3");
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(program.running());
    ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
    EXPECT_EQ(program.wait_for_exit(10s), 128 + SIGKILL);
  }
  // Old or new, whole.
  ASSERT_TRUE(fs::is_directory(layout.models()));
  if (fs::exists(layout.models() / "weights.bin")) {
    EXPECT_EQ(orvel::test::read_file(layout.models() / "weights.bin"), "models 1");
  } else {
    EXPECT_EQ(std::distance(fs::directory_iterator(layout.models()), fs::directory_iterator()), MEMBERS);
  }
  EXPECT_TRUE(fs::is_regular_file(layout.appimage()));
  EXPECT_TRUE(fs::is_regular_file(layout.installer()));

  RunningProgram program(display, home, {"update"});
  program.wait_for_widget("update_finish_page/status_panel", 90s, "Corvantis Vantrel Updated Successfully!");
  EXPECT_EQ(std::distance(fs::directory_iterator(layout.models()), fs::directory_iterator()), MEMBERS);
  EXPECT_FALSE(fs::exists(layout.models().parent_path() / ".vantrel-staging-models"));
  EXPECT_TRUE(fs::is_empty(layout.temp()));
  const auto config = nlohmann::ordered_json::parse(orvel::test::read_file(layout.configuration()));
  EXPECT_EQ(config["model_version"], "3");
  program.close_window();
  EXPECT_EQ(program.wait_for_exit(10s), 0);
}

TEST(UpdateUnderXvfb, AFailedUpdateEndsOnTheErrorPageWhoseButtonsEndWithZero) {
  auto server = orvel::test::serve_loopback_program_port();
  const fs::path home = orvel::test::make_temp_dir("update-failed");
  VirtualDisplay display;
  // Nothing is installed and no parent is named: the update starts at once.
  const auto started = Clock::now();
  RunningProgram program(display, home, {"update", "--parent-pid", "abc"});
  program.wait_for_widget("update_error_page/status_panel", 30s, "Error initializing updater.");
  EXPECT_LT(Clock::now() - started, 4500ms);
  program.screenshot(screenshot_folder() / "update_error_page.png");
  program.click("update_error_page/accept_button");
  EXPECT_EQ(program.wait_for_exit(10s), 0) << program.output() << program.error_output();
  EXPECT_NE(program.output().find("[ERROR]: Error updating Corvantis Vantrel."), std::string::npos)
      << program.output();
}

}  // namespace
