// The real program (its test build) started with "uninstall" on a virtual X
// server and driven by the server's own pointer: nothing installed, an
// install made by the manager itself, and the window closed during a run.
// The screens before, during and after a run are kept in the screenshots folder.

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "orvel/config/config.h"
#include "orvel/engine/installer.h"
#include "support/engine_harness.h"
#include "support/install_release.h"
#include "support/program_driver.h"
#include "support/test_environment.h"
#include "support/uninstall_harness.h"
#include "support/widget_testing.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::test::InstallRelease;
using orvel::test::MachineScope;
using orvel::test::make_temp_dir;
using orvel::test::OperationRun;
using orvel::test::ProgramOptions;
using orvel::test::read_file;
using orvel::test::RunningProgram;
using orvel::test::VirtualDisplay;
using orvel::test::write_file;
using orvel::test::ZipBuilder;

namespace {

const std::string N = "Corvantis Vantrel";
const std::string PANEL = "uninstall_page/progress_panel";

// Stand-ins for the desktop cache programs, first on PATH. Each appends its
// name and argument to `calls`; while `$HOLD` names a file that does not
// exist yet, it waits for it (at most 20 seconds).
struct CacheTools {
  CacheTools() {
    for (const char* tool : {"update-desktop-database", "gtk-update-icon-cache"}) {
      write_file(folder / tool, "#!/bin/sh\nprintf '%s %s\\n' \"$(basename \"$0\")\" \"$1\" >> '" + calls.string() +
                                    "'\nif [ -n \"$HOLD\" ]; then i=0; while [ ! -e \"$HOLD\" ] && [ $i -lt 400 ]; do "
                                    "sleep 0.05; i=$((i+1)); done; fi\n");
      fs::permissions(folder / tool, fs::perms(0755));
    }
  }
  std::string path() const { return folder.string() + ":" + std::getenv("PATH"); }
  std::string recorded() const { return fs::exists(calls) ? read_file(calls) : ""; }

  fs::path folder = make_temp_dir("tools");
  fs::path calls = folder / "calls";
};

// Saves the screen once the window shows on it: the first report of the
// widgets can come before the first paint.
void screenshot_when_painted(const VirtualDisplay& display, const fs::path& file) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    display.screenshot(file);
    const QImage image(QString::fromStdString(file.string()));
    if (!image.isNull() && image.pixel(600, 300) != qRgb(0, 0, 0)) return;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "the window never showed on the screen";
}

}  // namespace

// The record of an earlier install is there, the application is not.
TEST(UninstallProgram, NothingInstalledSaysSoAndFinishExitsWithZero) {
  MachineScope machine("Linux");
  machine.write_config(MachineScope::config_for((machine.root / "home" / "Applications").string()));
  VirtualDisplay display;
  RunningProgram program(display, machine.root / "home", {"uninstall"});

  program.wait_for_widget(PANEL, 20s, "Ready to uninstall " + N + ".");
  program.wait_for_widget("uninstall_page/cancel_button");
  EXPECT_FALSE(program.widget("uninstall_page/finished_button"));
  EXPECT_FALSE(program.widget("home_page_container"));

  program.click("uninstall_page/uninstall_button");
  program.wait_for_widget(PANEL, 20s, N + " is not installed.");
  program.wait_for_widget("uninstall_page/finished_button");
  program.wait_until_gone("uninstall_page/uninstall_button");
  EXPECT_FALSE(program.widget("uninstall_page/cancel_button"));

  program.click("uninstall_page/finished_button");
  EXPECT_EQ(program.wait_for_exit(10s), 0) << program.output() << program.error_output();
}

TEST(UninstallProgram, RemovesAnInstallMadeByTheManagerAndKeepsTheData) {
  MachineScope machine("Linux");
  CacheTools tools;
  const fs::path data_home = machine.root / "home" / ".local" / "share";
  {
    // The manager's own install, into the default folder of that home.
    orvel::test::ScopedEnv path("PATH", tools.path().c_str());
    InstallRelease release("Linux");
    release.publish_default_manifest();
    release.publish_archive("application", "2.4.0", ZipBuilder().file(N + ".AppImage", "#!/bin/sh\nexit 0\n"));
    release.publish_archive("models", "3", ZipBuilder().directory("models/").file("models/weights.bin", "weights"));
    release.publish_archive("binaries", "1.8.0", ZipBuilder().file("installer.AppImage", "#!/bin/sh\nexit 0\n"));
    Installer installer(nullptr);
    OperationResult result;
    orvel::test::printed([&] { OperationRun run(installer, [&] { result = installer.install_application(); }); });
    ASSERT_TRUE(result.status) << result.message;
  }
  const fs::path app_image = machine.root / "home" / "Applications" / (N + ".AppImage");
  const fs::path config = fs::path(OrvelPath::APP_USER_DATA_DIR) / "configuration.json";
  ASSERT_TRUE(fs::exists(app_image));
  const std::string recorded_config = read_file(config);
  // What earlier versions and the earlier product left beside the install.
  write_file(data_home / "applications" / "vantrel.desktop", "[Desktop Entry]");
  write_file(data_home / "applications" / "kolvane.desktop", "[Desktop Entry]");
  write_file(fs::path(OrvelPath::APP_CACHE_DIR) / "thumb.png", "cache");
  write_file(fs::path(OrvelPath::APP_USER_TEMP_DIR) / "left.zip", "archive");
  write_file(fs::path(OrvelPath::APP_USER_DATA_DIR) / "history.db", "the user's");
  const fs::path release_tools = machine.root / "release-tools";
  const std::string before_uninstall = tools.recorded();

  VirtualDisplay display;
  ProgramOptions options;
  options.home = machine.root / "home";
  options.arguments = {"uninstall"};
  options.environment = {{"PATH", tools.path()}, {"HOLD", release_tools.string()}};
  RunningProgram program(display, options);
  const fs::path gallery = orvel::test::screenshot_folder();

  program.wait_for_widget(PANEL, 20s, "Ready to uninstall " + N + ".");
  screenshot_when_painted(display, gallery / "uninstall_page_ready.png");
  program.click("uninstall_page/uninstall_button");
  // The desktop cache program holds the run on its last step.
  program.wait_for_widget(PANEL, 20s, "Removing Applications entry");
  display.screenshot(gallery / "uninstall_page_running.png");
  write_file(release_tools, "go");
  program.wait_for_widget(PANEL, 20s, N + " uninstalled successfully.");
  program.wait_for_widget("uninstall_page/finished_button");
  program.wait_until_gone("uninstall_page/cancel_button");
  EXPECT_FALSE(program.widget("uninstall_page/uninstall_button"));
  display.screenshot(gallery / "uninstall_page_finished.png");

  EXPECT_FALSE(fs::exists(app_image));
  for (const auto& gone : {OrvelPath::APP_COMPONENT_DIR, OrvelPath::APP_BINARIES_DIR, OrvelPath::APP_CACHE_DIR,
                           OrvelPath::APP_USER_TEMP_DIR}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  for (const char* entry : {"corvantis.vantrel.desktop", "vantrel.desktop", "kolvane.desktop"}) {
    EXPECT_FALSE(fs::exists(data_home / "applications" / entry)) << entry;
  }
  EXPECT_FALSE(fs::exists(data_home / "icons" / "hicolor" / "512x512" / "apps" / "vantrel.png"));
  EXPECT_EQ(read_file(config), recorded_config);
  EXPECT_EQ(read_file(fs::path(OrvelPath::APP_USER_DATA_DIR) / "history.db"), "the user's");
  EXPECT_EQ(tools.recorded().substr(before_uninstall.size()),
            "update-desktop-database " + (data_home / "applications").string() + "\n" +
                "gtk-update-icon-cache " + (data_home / "icons" / "hicolor").string() + "\n");

  program.click("uninstall_page/finished_button");
  EXPECT_EQ(program.wait_for_exit(10s), 0) << program.output() << program.error_output();
}

TEST(UninstallProgram, ClosingTheWindowDuringARunEndsTheProgramWithZero) {
  MachineScope machine("Linux");
  CacheTools tools;
  const fs::path base = machine.root / "home" / "Applications";
  write_file(base / (N + ".AppImage"), "appimage");
  machine.write_config(MachineScope::config_for(base.string()));
  const fs::path never = machine.root / "never";

  VirtualDisplay display;
  ProgramOptions options;
  options.home = machine.root / "home";
  options.arguments = {"uninstall"};
  options.environment = {{"PATH", tools.path()}, {"HOLD", never.string()}};
  RunningProgram program(display, options);

  program.wait_for_widget("uninstall_page/uninstall_button");
  program.click("uninstall_page/uninstall_button");
  program.wait_for_widget(PANEL, 20s, "Removing Applications entry");
  program.close_window();
  // The run is stuck in a child process: the program waits its bounded time
  // and ends with the event loop's result.
  EXPECT_EQ(program.wait_for_exit(15s), 0) << program.output() << program.error_output();
  // The AppImage goes last: a run cut short leaves the application installed.
  EXPECT_TRUE(fs::exists(base / (N + ".AppImage")));
  write_file(never, "done");  // lets the left-over cache program end
}
