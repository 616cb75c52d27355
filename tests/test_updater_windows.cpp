// The Windows update on this system: the registry, shortcut files and icacls
// through recording stand-ins, archives from the loopback release server.
// Windows paths are texts joined with backslashes below the test root, so
// each one is a single entry here.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/updater.h"
#include "support/memory_registry.h"
#include "support/recording_program_runner.h"
#include "support/recording_shell_links.h"
#include "support/test_environment.h"
#include "support/update_harness.h"

namespace fs = std::filesystem;
using orvel::platform::RegistryValue;
using orvel::platform::RegistryView;
using orvel::platform::ScopedService;
using orvel::test::run_update;
using orvel::test::UpdateStage;

namespace {

const std::string N = "Corvantis Vantrel";
const std::string KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvantis Vantrel";

class WindowsUpdate : public testing::Test {
 protected:
  void SetUp() override {
    stage.install("1.0.0", "1.0.0", "1.0.0");
    // The entry as the install left it.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"DisplayName", N}, {"DisplayVersion", "1.0.0"}, {"InstallDate", "20240102"},
             {"QuietUninstallString", "\"old\" uninstall /quiet"}, {"Comments", "kept"}}) {
      registry.put_value(RegistryView::Default, KEY, name, RegistryValue::string(value));
    }
  }

  std::string table_path(const std::vector<std::string>& parts) const { return OrvelPath::join("Windows", parts); }
  std::optional<std::string> text_value(const std::string& name) const {
    const auto value = registry.value(RegistryView::Default, KEY, name);
    if (!value) return std::nullopt;
    return value->text;
  }

  UpdateStage stage{"Windows"};
  orvel::test::MemoryRegistry registry;
  ScopedService<orvel::platform::Registry> registry_scope{registry};
  orvel::test::RecordingShellLinks links;
  ScopedService<orvel::platform::ShellLinks> links_scope{links};
  orvel::test::RecordingProgramRunner runner;
  ScopedService<orvel::platform::ProgramRunner> runner_scope{runner};
  Updater updater{nullptr};
};

TEST_F(WindowsUpdate, NewApplicationRewritesTheEntryTheShortcutsAndTheRights) {
  stage.publish("2.4.0", "1.0.0", "1.0.0");
  const std::string home = orvel::platform::home_folder();
  const std::string user_shortcut = table_path({home, "Desktop", N + ".lnk"});
  orvel::test::write_file(user_shortcut, "per-user copy");
  const std::string application_dir = table_path({stage.install_base.string(), N});
  orvel::test::write_file(fs::path(application_dir) / "old.dll", "1.0.0");

  const auto run = run_update(updater);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(stage.archive_requests(), (std::vector<std::string>{stage.release.archive_path("application", "2.4.0")}));
  // The new application folder took the old one's place whole.
  EXPECT_FALSE(fs::exists(fs::path(application_dir) / "old.dll"));
  EXPECT_EQ(orvel::test::read_file(fs::path(application_dir) / "vantrel.exe"), "application 2.4.0");
  EXPECT_TRUE(run.has_status("Setting user permissions"));

  // The entry: rewritten values, the quiet command gone, the rest kept.
  EXPECT_EQ(text_value("DisplayVersion"), "2.4.0");
  EXPECT_EQ(text_value("InstallLocation"), application_dir);
  EXPECT_EQ(text_value("UninstallString"), "\"" + OrvelPath::APP_INSTALLER_PATH + "\" uninstall");
  EXPECT_EQ(text_value("DisplayIcon"),
            table_path({application_dir, "orvel", "assets", "ui", "icons", "vantrel.ico"}));
  EXPECT_EQ(text_value("Publisher"), "Corvantis");
  EXPECT_FALSE(text_value("QuietUninstallString").has_value());
  EXPECT_EQ(text_value("InstallDate"), "20240102");
  EXPECT_EQ(text_value("Comments"), "kept");
  for (const char* name : {"IconIndex", "NoModify", "NoRepair", "EstimatedSize"}) {
    ASSERT_TRUE(registry.value(RegistryView::Default, KEY, name).has_value()) << name;
  }
  EXPECT_EQ(registry.value(RegistryView::Default, KEY, "NoModify")->number, 1u);

  // Both all-users shortcuts, the per-user copy removed.
  const auto saved = links.saved();
  ASSERT_EQ(saved.size(), 2u);
  const std::string program_data = std::getenv("ProgramData");
  EXPECT_EQ(saved[0].link_path, table_path({std::getenv("PUBLIC"), "Desktop", N + ".lnk"}));
  EXPECT_EQ(saved[1].link_path,
            table_path({program_data, "Microsoft", "Windows", "Start Menu", "Programs", N, N + ".lnk"}));
  const orvel::platform::ShellLinkProperties properties = {{"TargetPath", stage.app_executable()},
                                                           {"Description", N},
                                                           {"IconLocation", stage.app_executable() + ",0"},
                                                           {"WorkingDirectory", application_dir}};
  EXPECT_EQ(saved[0].properties, properties);
  EXPECT_EQ(saved[1].properties, properties);
  EXPECT_FALSE(fs::exists(user_shortcut));

  // Read and execute on the application, modify on the shared data folder.
  const auto grants = runner.calls_of("icacls");
  ASSERT_EQ(grants.size(), 2u) << run.output;
  EXPECT_EQ(grants[0].arguments, (std::vector<std::string>{application_dir, "/grant", "*S-1-5-32-545:(OI)(CI)(RX)", "/T"}));
  EXPECT_EQ(grants[1].arguments.at(2), "*S-1-5-32-545:(OI)(CI)(M)");
  EXPECT_TRUE(grants[1].arguments.at(0).ends_with("Corvantis\\Corvantis Vantrel")) << grants[1].arguments.at(0);

  EXPECT_EQ(stage.config()["application_version"], "2.4.0");
}

TEST_F(WindowsUpdate, NewModelsAloneLeaveTheRegistrationsButGrantTheRights) {
  stage.publish("1.0.0", "2.4.0", "1.0.0");
  const auto run = run_update(updater);
  ASSERT_EQ(run.finished, N + " Updated Successfully!") << run.output;
  EXPECT_EQ(stage.archive_requests(), (std::vector<std::string>{stage.release.archive_path("models", "2.4.0")}));
  for (const auto& call : registry.calls()) EXPECT_NE(call.key_path, KEY);
  EXPECT_TRUE(links.saved().empty());
  EXPECT_EQ(runner.calls_of("icacls").size(), 2u);
  const auto config = stage.config();
  EXPECT_EQ(config["application_version"], "1.0.0");
  EXPECT_EQ(config["model_version"], "2.4.0");
  EXPECT_EQ(config["binaries_version"], "1.0.0");
}

TEST_F(WindowsUpdate, ADesktopShortcutThatCannotBeWrittenStopsTheUpdate) {
  stage.publish("2.4.0", "2.4.0", "1.0.0");
  links.fail_with("Access is denied.");
  const std::string before = stage.config_text();

  const auto run = run_update(updater);
  EXPECT_EQ(run.error, "Unable to create shortcuts, Updater may not have the necessary permissions.");
  EXPECT_NE(run.output.find("[ERROR]: Error creating desktop shortcut: Access is denied.\n"
                            "[ERROR]: Error creating desktop shortcut.\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(links.saved().size(), 1u);  // the Start Menu shortcut was not attempted
  EXPECT_EQ(text_value("DisplayVersion"), "2.4.0");  // the entry written before stays
  EXPECT_EQ(stage.archive_requests().size(), 1u);    // the models were not attempted
  EXPECT_TRUE(runner.calls_of("icacls").empty());
  EXPECT_EQ(stage.config_text(), before);
}

}  // namespace
