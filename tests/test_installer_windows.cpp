// The Windows install flow and its registrations, driven on this system
// through the stand-ins: the in-memory registry, the recording shell-link
// writer and a recording program runner for icacls. Windows paths are texts
// below the test root joined with backslashes, so each folder of such a path
// is a single entry here.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvel/engine/engine_steps.h"
#include "orvel/engine/installer.h"
#include "orvel/platform/program_runner.h"
#include "orvel/platform/registry.h"
#include "orvel/platform/shell_link.h"
#include "orvel/platform/system_text.h"
#include "support/engine_harness.h"
#include "support/install_release.h"
#include "support/memory_registry.h"
#include "support/recording_program_runner.h"
#include "support/recording_shell_links.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using orvel::platform::RegistryStatus;
using orvel::platform::RegistryValue;
using orvel::platform::RegistryView;
using orvel::test::InstallRelease;
using orvel::test::MemoryRegistry;
using orvel::test::OperationRun;
using orvel::test::ProgramCall;
using orvel::test::read_file;
using orvel::test::RecordingProgramRunner;
using orvel::test::RecordingShellLinks;
using orvel::test::RegistryOperation;
using orvel::test::ScopedPlatform;
using orvel::test::write_file;
using orvel::test::ZipBuilder;

namespace {

// Uninstall entry that every registry check in this file reads and writes, always through the
// Default view. A failed install must leave this key absent, and a successful one must fill it
// with exactly the twelve expected values.
const std::string KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvantis Vantrel";
// Expected twice after a sound install: as the result message and as the last status the operation
// records.
const std::string SUCCESS = "Corvantis Vantrel - 2.4.0 installed successfully.";

// Turns the backslash-joined path texts that the installer and OrvelPath report into fs::path
// values, so the tests can look at the files on disk.
fs::path path_of(const std::string& text) { return orvel::platform::path_from_utf8(text); }

// A value as "TYPE:data", the way the tests compare them.
std::string shown(const RegistryValue& value) {
  // A DWORD shows its number, so an EstimatedSize of 3 reads as REG_DWORD:3 and an IconIndex of 0
  // reads as REG_DWORD:0.
  if (value.type == static_cast<std::uint32_t>(orvel::platform::RegistryValueType::Dword)) {
    return "REG_DWORD:" + std::to_string(value.number);
  }
  if (value.type == static_cast<std::uint32_t>(orvel::platform::RegistryValueType::String)) {
    return "REG_SZ:" + value.text;
  }
  // Any other type is shown by its type number. That text can never equal one of the expected REG_
  // texts, so a value written with the wrong type fails the comparison instead of passing.
  return "type " + std::to_string(value.type);
}

// Lists the uninstall key's values in the order value_names returns them, each paired with its
// shown form. One comparison of this list then covers the names, their order, their types and
// their data.
std::vector<std::pair<std::string, std::string>> key_values(const MemoryRegistry& registry) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& name : registry.value_names(RegistryView::Default, KEY)) {
    values.emplace_back(name, shown(*registry.value(RegistryView::Default, KEY, name)));
  }
  return values;
}

// What one install run leaves behind: the flow's result, every status the operation recorded, and
// everything printed to stdout during the run, which failing assertions attach to their message.
struct Install {
  OperationResult result;
  std::vector<std::string> statuses;
  std::string output;
};

}  // namespace

class WindowsInstall : public testing::Test {
 protected:
  ScopedPlatform platform{"Windows"};
  InstallRelease release{"Windows"};
  MemoryRegistry registry;
  orvel::platform::ScopedService<orvel::platform::Registry> registry_scope{registry};
  RecordingShellLinks links;
  orvel::platform::ScopedService<orvel::platform::ShellLinks> links_scope{links};
  RecordingProgramRunner runner;
  orvel::platform::ScopedService<orvel::platform::ProgramRunner> runner_scope{runner};

  // Publishes the manifest and one archive per component, with the versions the expected statuses
  // name: application 2.4.0, models 3, binaries 1.8.0. The application archive keeps its files
  // under a top folder named after the product, and that folder becomes the application folder.
  void publish() {
    release.publish_default_manifest();
    release.publish_archive("application", "2.4.0",
                            ZipBuilder()
                                .file("Corvantis Vantrel/vantrel.exe", "MZ")
                                .file("Corvantis Vantrel/orvel/assets/ui/icons/vantrel.ico", "ico"));
    // 3,072 bytes is the 3 in the expected EstimatedSize (3,072 / 1,024 = 3). The program, the
    // icon and the installer add only two or three bytes each.
    release.publish_archive("models", "3", ZipBuilder().file("models/weights.bin", std::string(3072, 'w')));
    // installer.exe is the program the UninstallString names inside the binaries folder.
    release.publish_archive("binaries", "1.8.0", ZipBuilder().file("installer.exe", "MZ"));
  }

  // Runs the whole install flow inside OperationRun, which collects the statuses the operation
  // reports. Stdout is captured around the run and the capture is ended right afterwards, before
  // the caller can start a capture of its own.
  Install install(Installer& installer) {
    Install run;
    testing::internal::CaptureStdout();
    OperationRun operation(installer, [&] { run.result = installer.install_application(); });
    run.output = testing::internal::GetCapturedStdout();
    run.statuses = operation.statuses();
    return run;
  }
};

TEST_F(WindowsInstall, AFreshInstallRegistersTheApplicationForEveryUser) {
  publish();
  Installer installer(nullptr);
  const auto run = install(installer);
  // ASSERT stops the test here on failure, so the checks below never read a partly installed
  // system; the message and the console output are printed with the failure.
  ASSERT_TRUE(run.result.status) << run.result.message << run.output;
  EXPECT_EQ(run.result.message, SUCCESS);
  // Every component is downloaded and then installed before the configuration, permissions,
  // registry and shortcut steps follow, in this order. The registration failure rows below rely on
  // this order, since each of them stops at one of these statuses.
  EXPECT_EQ(run.statuses, (std::vector<std::string>{
                              "Fetching latest versions...", "Downloading Corvantis Vantrel - 2.4.0",
                              "Installing Corvantis Vantrel - 2.4.0", "Downloading AI Models [3]",
                              "Installing AI Models [3]", "Downloading Application Binaries [1.8.0]",
                              "Installing Application Binaries", "Writing Application Configuration",
                              "Setting User Permissions", "Creating registry entries",
                              "Creating Start Menu shortcut", "Creating Desktop shortcut", "Finalizing installation",
                              SUCCESS}));

  const auto paths = installer.application_directories();
  // The default install folder plus the product folder from the archive. The icon path, the
  // InstallLocation value and the shortcuts' working folder all derive from it.
  const std::string application_folder = OrvelPath::APP_DEFAULT_INSTALL_DIR + "\\Corvantis Vantrel";
  const std::string executable = application_folder + "\\vantrel.exe";
  // Cuts a fixed number of characters off the component folder. The check below confirms that the
  // result ends in the company and product folders; this is the folder that receives the modify
  // grant.
  const std::string shared_folder = OrvelPath::APP_COMPONENT_DIR.substr(0, OrvelPath::APP_COMPONENT_DIR.size() - 11);

  // Both grants, as argument lists.
  const auto grants = runner.calls_of("icacls");
  // Exactly two icacls calls. *S-1-5-32-545, the well-known Users group SID, gets read-and-execute
  // on the application folder and modify on the shared folder. Each grant is inherited by files
  // (OI) and subfolders (CI) and is applied to what already exists (/T).
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].arguments,
            (std::vector<std::string>{application_folder, "/grant", "*S-1-5-32-545:(OI)(CI)(RX)", "/T"}));
  EXPECT_EQ(grants[1].arguments, (std::vector<std::string>{shared_folder, "/grant", "*S-1-5-32-545:(OI)(CI)(M)", "/T"}));
  EXPECT_TRUE(shared_folder.ends_with("\\Corvantis\\Corvantis Vantrel")) << shared_folder;

  // The twelve values in order, with their types and data.
  EXPECT_EQ(key_values(registry),
            (std::vector<std::pair<std::string, std::string>>{
                {"DisplayName", "REG_SZ:Corvantis Vantrel"},
                {"DisplayVersion", "REG_SZ:2.4.0"},
                {"InstallLocation", "REG_SZ:" + application_folder},
                {"Publisher", "REG_SZ:Corvantis"},
                {"UninstallString", "REG_SZ:\"" + OrvelPath::APP_BINARIES_DIR + "\\installer.exe\" uninstall"},
                {"DisplayIcon", "REG_SZ:" + application_folder + "\\orvel\\assets\\ui\\icons\\vantrel.ico"},
                {"IconIndex", "REG_DWORD:0"},
                {"EstimatedSize", "REG_DWORD:3"},
                {"NoModify", "REG_DWORD:1"},
                {"NoRepair", "REG_DWORD:1"},
                {"InstallDate", "REG_SZ:" + orvel::engine::windows_install_date()},
                {"URLInfoAbout", std::string("REG_SZ:") + orvel::engine::PRODUCT_WEB_PAGE}}));
  // The install date is compared above with the same function that produces it, so only its shape
  // is checked here: eight characters, as in 20200101.
  EXPECT_EQ(orvel::engine::windows_install_date().size(), 8u);

  // The two all-users shortcuts, with their four properties in order.
  const orvel::platform::ShellLinkProperties properties = {{"TargetPath", executable},
                                                           {"Description", "Corvantis Vantrel"},
                                                           {"IconLocation", executable + ",0"},
                                                           {"WorkingDirectory", application_folder}};
  // The Start Menu shortcut is saved before the Desktop one, matching the status order. Both go to
  // the all-users paths and carry the same four properties, with the icon taken from index 0 of
  // the executable.
  const auto saved = links.saved();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].link_path, paths.at("app_public_start_menu_shortcut_path"));
  EXPECT_EQ(saved[1].link_path, paths.at("app_public_desktop_shortcut_path"));
  EXPECT_EQ(saved[0].properties, properties);
  EXPECT_EQ(saved[1].properties, properties);
  // The Start Menu folder must exist on disk even though the shortcut writer only records saves.
  EXPECT_TRUE(fs::is_directory(path_of(paths.at("app_public_start_menu_directory_path"))));

  // The configuration record lands in the user data folder as configuration.json.
  EXPECT_TRUE(fs::exists(path_of(OrvelPath::APP_USER_DATA_DIR + "\\configuration.json")));
}

// Over an earlier install: an application archive without its program, or a
// binaries archive without installer.exe, fails the install, leaves the
// earlier component as it was and records and registers nothing; a sound one
// then replaces the application folder whole.
TEST_F(WindowsInstall, AnArchiveWithoutItsProgramLeavesTheEarlierInstall) {
  // The application folder and manager program left by the earlier install; both are rewritten
  // with the text "earlier" before each case.
  const std::string application_folder = OrvelPath::APP_DEFAULT_INSTALL_DIR + "\\Corvantis Vantrel";
  const std::string manager = OrvelPath::APP_BINARIES_DIR + "\\installer.exe";
  struct Case {
    const char* kind;
    const char* version;
    ZipBuilder archive;
    std::string message;
    fs::path kept;  // the earlier component's file
  };
  const std::vector<Case> cases = {
      {"application", "2.4.0", ZipBuilder().file("Corvantis Vantrel/readme.txt", "x"),
       "Unable to install the application, please check whether the Installer has the necessary permissions to "
       "install to the specified directory.",
       path_of(application_folder) / "earlier.dll"},
      {"binaries", "1.8.0", ZipBuilder().file("installer/readme.txt", "x"),
       "Unable to install the binaries, Installer may not have the necessary permissions.", path_of(manager)},
  };
  // Each case starts from the same earlier install and a fresh Installer. A failed case writes no
  // registry key, shortcut or configuration, so nothing carries over into the next case's checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    write_file(path_of(application_folder) / "earlier.dll", "earlier");
    write_file(path_of(manager), "earlier");
    publish();
    // Published after the sound defaults under the same kind and version, so this faulty archive
    // is the one the case installs.
    release.publish_archive(c.kind, c.version, c.archive);
    Installer installer(nullptr);
    const auto run = install(installer);
    EXPECT_FALSE(run.result.status);
    EXPECT_EQ(run.result.message, c.message) << run.output;
    // ASSERT here, so read_file never runs on a file that the failure removed.
    ASSERT_TRUE(fs::exists(c.kept)) << run.output;
    EXPECT_EQ(read_file(c.kept), "earlier");
    // No configuration, uninstall key or shortcut exists: the flow stopped before the steps that
    // write them.
    EXPECT_FALSE(fs::exists(path_of(OrvelPath::APP_USER_DATA_DIR + "\\configuration.json")));
    EXPECT_FALSE(registry.has_key(RegistryView::Default, KEY));
    EXPECT_TRUE(links.saved().empty());
  }

  // A sound publish now succeeds. earlier.dll is gone, so the application folder is replaced
  // rather than merged, and both programs hold the archives' contents.
  publish();
  Installer installer(nullptr);
  const auto run = install(installer);
  ASSERT_TRUE(run.result.status) << run.result.message << run.output;
  EXPECT_FALSE(fs::exists(path_of(application_folder) / "earlier.dll"));
  EXPECT_EQ(read_file(path_of(application_folder) / "vantrel.exe"), "MZ");
  EXPECT_EQ(read_file(path_of(manager)), "MZ");
}

struct RegistrationFailure {
  const char* name;
  std::function<void(MemoryRegistry&, RecordingShellLinks&, RecordingProgramRunner&)> arrange;
  const char* status;
  const char* message;
  std::size_t values;     // registry values written before the flow stopped
  std::size_t shortcuts;  // shortcut saves attempted
  const char* line;       // a console line the failure leaves
};

// Lets gtest print a row by its name instead of by its raw bytes.
void PrintTo(const RegistrationFailure& failure, std::ostream* out) { *out << failure.name; }

class WindowsRegistrationFailure : public WindowsInstall, public testing::WithParamInterface<RegistrationFailure> {};

TEST_P(WindowsRegistrationFailure, EndsTheInstallAndLeavesTheLaterStepsUndone) {
  const auto& c = GetParam();
  publish();
  // The failure is arranged before the Installer exists, and so before the flow reaches
  // permissions, registry or shortcuts.
  c.arrange(registry, links, runner);
  Installer installer(nullptr);
  const auto run = install(installer);
  EXPECT_FALSE(run.result.status);
  EXPECT_EQ(run.result.message, c.message);
  // The last status is the failing step's message, not SUCCESS, so no later step reported
  // progress.
  EXPECT_EQ(run.statuses.back(), c.status);
  EXPECT_EQ(registry.value_names(RegistryView::Default, KEY).size(), c.values);
  EXPECT_EQ(links.saved().size(), c.shortcuts);
  EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(path_of(OrvelPath::APP_USER_DATA_DIR + "\\configuration.json")))
      << "the record is written before the registrations";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowsRegistrationFailure,
    testing::Values(
        RegistrationFailure{
            "IcaclsFails",
            [](MemoryRegistry&, RecordingShellLinks&, RecordingProgramRunner& runner) {
              // Every icacls call exits with status 5 and an error text. The first grant already
              // fails, so this row expects no registry values and no shortcut saves.
              runner.set_handler(
                  [](const ProgramCall&) { return RecordingProgramRunner::exited(5, "", "Access is denied.\xff\n"); });
            },
            "Warning: Unable to set user permissions on installation folder.",
            "Unable to set user permissions on installation folder, Installer may not have the necessary "
            "permissions.",
            0, 0, "[WARNING]: Failed to set user permissions on install dir: Access is denied.\n"},
        RegistrationFailure{
            "RegistryValueRefused",
            [](MemoryRegistry& registry, RecordingShellLinks&, RecordingProgramRunner&) {
              // Registry value writes answer AccessDenied with the given text. Zero values in this
              // row means the very first write already fails.
              registry.inject_failure(RegistryOperation::SetValue, std::nullopt, "", RegistryStatus::AccessDenied,
                                      "[WinError 5] Access is denied");
            },
            "Error creating registry entries.",
            "Unable to create registry entries, Installer may not have the necessary permissions.", 0, 0,
            "[ERROR]: Error creating registry entries: [WinError 5] Access is denied\n"},
        RegistrationFailure{
            "ShortcutNotSaved",
            [](MemoryRegistry&, RecordingShellLinks& links, RecordingProgramRunner&) {
              // Every shortcut save fails. The row's 12 values and 1 save show that the registry
              // entry was complete and that only the first save, the Start Menu one, was tried.
              links.fail_with("[HRESULT 0x80070005] Access is denied");
            },
            "Error creating Start Menu shortcut.",
            "Unable to create Start Menu shortcut, Installer may not have the necessary permissions.", 12, 1,
            "[ERROR]: Error creating Start Menu shortcut: [HRESULT 0x80070005] Access is denied\n"}),
    [](const testing::TestParamInfo<RegistrationFailure>& info) { return std::string(info.param.name); });

// Moves the binaries folder under a company subfolder that is not named after the product, so the
// shared folder's name no longer matches. set_user_permissions then runs only the application
// folder's grant and reports the mismatch.
TEST_F(WindowsInstall, ASharedFolderWithAnotherNameGetsNoModifyGrant) {
  ScopedPlatform renamed("Windows", [](OrvelPathValues& values) {
    values.APP_BINARIES_DIR = OrvelPath::join("Windows", {std::getenv("ProgramData"), "Corvantis", "Other", "binaries"});
  });
  release.publish_default_manifest();
  Installer installer(nullptr);
  // The versions are set by hand because set_user_permissions is called on its own, without the
  // fetch step.
  installer.latest_application_version = "2.4.0";
  installer.latest_model_version = "3";
  installer.latest_binaries_version = "1.8.0";
  testing::internal::CaptureStdout();
  const bool granted = installer.set_user_permissions();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(granted);
  EXPECT_EQ(runner.calls_of("icacls").size(), 1u) << "only the application folder's grant";
  EXPECT_NE(output.find("[ERROR]: Error setting user permissions: ProgramData parent directory name mismatch.\n"),
            std::string::npos)
      << output;

  // Under the Linux name the step reports success and calls no program, so the icacls count stays
  // at the one call from before.
  orvel::platform::ScopedPlatformName linux_name("Linux");
  Installer elsewhere(nullptr);
  // The chained assignment gives all three versions the value 1.
  elsewhere.latest_application_version = elsewhere.latest_model_version = elsewhere.latest_binaries_version = "1";
  EXPECT_TRUE(elsewhere.set_user_permissions());
  EXPECT_EQ(runner.calls_of("icacls").size(), 1u) << "nothing runs off Windows";
}

// An all-users shortcut replaces the current user's own copies: the user's desktop link and the
// whole user Start Menu folder are deleted once the public ones are created.
TEST_F(WindowsInstall, ShortcutsReplaceTheCurrentUsersOwnCopies) {
  Installer installer(nullptr);
  installer.latest_application_version = "2.4.0";
  installer.latest_model_version = "3";
  installer.latest_binaries_version = "1.8.0";
  const auto paths = installer.application_directories();
  write_file(path_of(paths.at("app_user_desktop_shortcut_path")), "own shortcut");
  write_file(path_of(paths.at("app_user_start_menu_directory_path")) / "other.lnk", "own folder");

  testing::internal::CaptureStdout();
  EXPECT_TRUE(installer.create_windows_desktop_shortcut());
  EXPECT_TRUE(installer.create_windows_start_menu_shortcut());
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(path_of(paths.at("app_user_desktop_shortcut_path"))));
  // The whole user Start Menu folder is gone, other.lnk with it, not just the product's own link.
  EXPECT_FALSE(fs::exists(path_of(paths.at("app_user_start_menu_directory_path"))));
  EXPECT_NE(output.find("[INFO]: Created desktop shortcut for all users: " +
                        paths.at("app_public_desktop_shortcut_path") + "\n"),
            std::string::npos);
  EXPECT_NE(output.find("[INFO]: Created Start Menu shortcut for all users: " +
                        paths.at("app_public_start_menu_shortcut_path") + "\n"),
            std::string::npos);

  // Off Windows the real writer has no shortcuts to offer: the step fails with its line.
  orvel::platform::ScopedService<orvel::platform::ShellLinks> real(orvel::platform::ShellLinks::system());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(installer.create_windows_desktop_shortcut());
  output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("[ERROR]: Error creating desktop shortcut: "), std::string::npos) << output;
}

TEST_F(WindowsInstall, TheUninstallEntryIsRewrittenKeepingOtherValues) {
  Installer installer(nullptr);
  installer.latest_application_version = "2.4.0";
  installer.latest_model_version = "3";
  installer.latest_binaries_version = "1.8.0";
  const auto paths = installer.application_directories();
  // 1,536 + 1,023 + 2,048 bytes: each folder is truncated on its own, 1 + 0 + 2.
  write_file(path_of(paths.at("app_executable_dir")) / "a.bin", std::string(1536, 'a'));
  write_file(path_of(paths.at("app_component_dir")) / "b.bin", std::string(1023, 'b'));
  write_file(path_of(paths.at("app_user_data_dir")) / "c.bin", std::string(2048, 'c'));
  // Values left by an earlier entry. Comments is a value the installer does not write,
  // DisplayVersion is stale, and QuietUninstallString shows whether an install removes it.
  registry.put_value(RegistryView::Default, KEY, "Comments", RegistryValue::string("kept"));
  registry.put_value(RegistryView::Default, KEY, "DisplayVersion", RegistryValue::string("1.0.0"));
  registry.put_value(RegistryView::Default, KEY, "QuietUninstallString", RegistryValue::string("old"));

  testing::internal::CaptureStdout();
  // ASSERT here, so the dereferences below never meet a value that was never written.
  ASSERT_TRUE(installer.create_windows_registry_entries());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO]: Created registry entries.\n");
  EXPECT_EQ(shown(*registry.value(RegistryView::Default, KEY, "EstimatedSize")), "REG_DWORD:3");
  // The stale 1.0.0 is overwritten with the installed version.
  EXPECT_EQ(shown(*registry.value(RegistryView::Default, KEY, "DisplayVersion")), "REG_SZ:2.4.0");
  EXPECT_EQ(shown(*registry.value(RegistryView::Default, KEY, "Comments")), "REG_SZ:kept");
  EXPECT_TRUE(registry.value(RegistryView::Default, KEY, "QuietUninstallString")) << "an install leaves it";

  // The update's form of the entry: no new InstallDate, QuietUninstallString gone.
  registry.put_value(RegistryView::Default, KEY, "InstallDate", RegistryValue::string("20200101"));
  orvel::engine::UninstallEntryOptions update;
  update.remove_quiet_uninstall_string = true;
  testing::internal::CaptureStdout();
  // Called directly with version 2.5.0 and the update options, outside the install flow.
  ASSERT_TRUE(orvel::engine::write_windows_uninstall_entry(paths, "2.5.0", update));
  // The output is discarded, but the capture must still be ended before the next one starts.
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(registry.value(RegistryView::Default, KEY, "QuietUninstallString"));
  EXPECT_EQ(shown(*registry.value(RegistryView::Default, KEY, "InstallDate")), "REG_SZ:20200101");
  EXPECT_EQ(shown(*registry.value(RegistryView::Default, KEY, "DisplayVersion")), "REG_SZ:2.5.0");
  // A second call finds QuietUninstallString already absent and still succeeds.
  ASSERT_TRUE(orvel::engine::write_windows_uninstall_entry(paths, "2.5.0", update)) << "a missing value is no error";
}
