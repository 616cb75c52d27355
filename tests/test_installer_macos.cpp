// The macOS install flow, driven on this system: `osascript` is played by a
// stand-in that runs the decoded administrator script with the real /bin/sh,
// and `ditto` and `chown` are stand-in programs first on PATH (ditto unpacks
// with unzip; chown records its words, since this system has no "admin"
// group). Every folder is below the test root and named with blanks, quotes,
// a dollar sign and letters outside ASCII.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvel/engine/installer.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/admin_script.h"
#include "orvel/utilities/app_ops.h"
#include "support/engine_harness.h"
#include "support/install_release.h"
#include "support/shell_osascript.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using orvel::platform::ProgramResult;
using orvel::test::InstallRelease;
using orvel::test::make_temp_dir;
using orvel::test::OperationRun;
using orvel::test::read_file;
using orvel::test::RecordingProgramRunner;
using orvel::test::ScopedEnv;
using orvel::test::ScopedPlatform;
using orvel::test::ShellOsascript;
using orvel::test::write_file;
using orvel::test::ZipBuilder;
namespace admin = orvel::admin_script;

namespace {

const std::string SUCCESS = "Corvantis Vantrel - 2.4.0 installed successfully.";
const std::string PROMPT =
    "Corvantis Vantrel Installer needs administrator privileges to install the application and AI models.";

fs::path path_of(const std::string& text) { return orvel::platform::path_from_utf8(text); }

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

struct Install {
  OperationResult result;
  std::vector<std::string> statuses;
  std::size_t steps = 0;
  std::size_t clears = 0;
  std::string output;
};

}  // namespace

class MacInstall : public testing::Test {
 public:  // the failure table arranges through these
  fs::path root = make_temp_dir("mac");
  fs::path components = root / "Lïbrary \"shared\" $HOME" / "Application Support" / "Corvantis" / "Corvantis Vantrel" /
                        "components";
  ScopedPlatform platform{"Darwin", [this](OrvelPathValues& values) { values.APP_COMPONENT_DIR = components.string(); }};
  InstallRelease release{"Darwin"};
  fs::path tools = make_temp_dir("mac-tools");
  ScopedEnv path{"PATH", (tools.string() + ":" + std::getenv("PATH")).c_str()};
  fs::path base = root / "Mes Applications 'q' \"dq\" $PATH Zürich ✓";
  ShellOsascript osascript;

  void SetUp() override {
    osascript.run_other_programs = true;
    // ditto -xk --rsrc ARCHIVE TARGET; fails for an archive whose path holds
    // the text in the file "fail_on", when there is one.
    write_file(tools / "ditto", "#!/bin/sh\n"
                                "printf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/ditto.log\"\n"
                                "[ \"$1\" = -xk ] && [ \"$2\" = --rsrc ] || { echo 'ditto: bad options' >&2; exit 2; }\n"
                                "fail=\"$(dirname \"$0\")/fail_on\"\n"
                                "if [ -f \"$fail\" ]; then case \"$3\" in *\"$(cat \"$fail\")\"*) "
                                "echo \"ditto: Couldn't read PKZip signature\" >&2; exit 1;; esac; fi\n"
                                "exec unzip -q -o \"$3\" -d \"$4\"\n");
    write_file(tools / "chown", "#!/bin/sh\nfor word in \"$@\"; do printf '<%s>' \"$word\"; done >> "
                                "\"$(dirname \"$0\")/chown.log\"\necho >> \"$(dirname \"$0\")/chown.log\"\n");
    fs::permissions(tools / "ditto", fs::perms(0755));
    fs::permissions(tools / "chown", fs::perms(0755));
  }

  void publish() {
    release.publish_default_manifest();
    release.publish_archive("application", "2.4.0",
                            ZipBuilder()
                                .file("Corvantis Vantrel.app/Contents/Info.plist", "plist")
                                .file("Corvantis Vantrel.app/Contents/MacOS/vantrel", "#!/bin/sh\n"));
    release.publish_archive("models", "3", ZipBuilder().file("models/weights.bin", "weights"));
    release.publish_archive("binaries", "1.8.0",
                            ZipBuilder().file("installer.app/Contents/MacOS/installer", "#!/bin/sh\n"));
  }

  Install install(Installer& installer) {
    installer.set_app_install_dir(base.string());
    Install run;
    testing::internal::CaptureStdout();
    OperationRun operation(installer, [&] { run.result = installer.install_application(); });
    run.output = testing::internal::GetCapturedStdout();
    run.statuses = operation.statuses();
    run.steps = operation.count("step");
    run.clears = operation.count("clear");
    return run;
  }

  fs::path temp_dir() const { return path_of(OrvelPath::APP_USER_TEMP_DIR); }
  fs::path config_file() const { return path_of(OrvelPath::APP_USER_DATA_DIR) / "configuration.json"; }
};

TEST_F(MacInstall, OneAdministratorScriptInstallsTheBundleAndModels) {
  publish();
  write_file(base / "Corvantis Vantrel.app" / "Contents" / "old", "older bundle");
  write_file(components / "models" / "old.bin", "older models");
  Installer installer(nullptr);
  const auto run = install(installer);
  ASSERT_TRUE(run.result.status) << run.result.message << run.output;
  EXPECT_EQ(run.result.message, SUCCESS);
  EXPECT_EQ(run.statuses, (std::vector<std::string>{
                              "Fetching latest versions...", "Downloading Corvantis Vantrel - 2.4.0",
                              "Downloading AI Models [3]", "Downloading Application Binaries [1.8.0]",
                              "Installing Corvantis Vantrel - 2.4.0", "Writing Application Configuration",
                              "Finalizing installation", SUCCESS}));
  EXPECT_EQ(run.steps, 6u);
  EXPECT_EQ(run.clears, 4u);

  // The decoded script and prompt: "set -e", then the eleven commands.
  const fs::path bundle = base / "Corvantis Vantrel.app";
  const std::string zips = OrvelPath::APP_USER_TEMP_DIR;
  const std::vector<std::vector<std::string>> commands = {
      {"mkdir", "-p", base.string()},
      {"rm", "-rf", bundle.string()},
      {"rm", "-rf", components.string()},
      {"mkdir", "-p", components.string()},
      {"ditto", "-xk", "--rsrc", zips + "/vantrel_2.4.0.zip", base.string()},
      {"ditto", "-xk", "--rsrc", zips + "/models_3.zip", components.string()},
      {"chown", "-R", "root:admin", bundle.string()},
      {"chmod", "-R", "755", bundle.string()},
      {"chmod", "+x", (bundle / "Contents" / "MacOS" / "vantrel").string()},
      {"chown", "-R", "root:admin", components.string()},
      {"chmod", "-R", "755", components.string()},
  };
  std::vector<std::string> lines;
  for (const auto& words : commands) lines.push_back(admin::command_line(words));
  ASSERT_EQ(osascript.scripts().size(), 1u);
  EXPECT_EQ(osascript.scripts()[0], admin::build_script(lines));
  EXPECT_TRUE(osascript.scripts()[0].starts_with("set -e\n"));
  EXPECT_EQ(osascript.prompts()[0], PROMPT);

  // The paths reached the commands unchanged.
  EXPECT_EQ(read_file(tools / "chown.log"),
            "<-R><root:admin><" + bundle.string() + ">\n<-R><root:admin><" + components.string() + ">\n");
  EXPECT_FALSE(fs::exists(bundle / "Contents" / "old"));
  EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "plist");
  EXPECT_EQ(mode_of(bundle / "Contents" / "MacOS" / "vantrel"), 0755u);
  EXPECT_FALSE(fs::exists(components / "models" / "old.bin"));
  EXPECT_EQ(read_file(components / "models" / "weights.bin"), "weights");

  // The manager's own bundle, extracted without elevation and made runnable.
  const fs::path manager = path_of(OrvelPath::APP_INSTALLER_PATH) / "Contents" / "MacOS" / "installer";
  EXPECT_TRUE(mode_of(manager) & 0100) << manager;

  EXPECT_EQ(read_file(config_file()),
            R"({"application_version": "2.4.0", "model_version": "3", "binaries_version": "1.8.0", "install_directory": )" +
                orvel::app_ops::json_text(base.string()) + "}");
  for (const char* name : {"vantrel_2.4.0.zip", "models_3.zip", "binaries_1.8.0.zip"}) {
    EXPECT_FALSE(fs::exists(temp_dir() / name)) << name;
  }
}

struct ElevationFailure {
  const char* name;
  std::function<void(MacInstall&)> arrange;
  const char* console;  // the reason, printed after "[ERROR]: "
  bool prompted;
};

void PrintTo(const ElevationFailure& failure, std::ostream* out) { *out << failure.name; }

class MacElevationFailure : public MacInstall, public testing::WithParamInterface<ElevationFailure> {};

TEST_P(MacElevationFailure, FailsTheInstallWithoutARecord) {
  const auto& c = GetParam();
  c.arrange(*this);
  Installer installer(nullptr);
  const auto run = install(installer);
  EXPECT_FALSE(run.result.status);
  EXPECT_EQ(run.result.message, "Elevated installation failed");
  EXPECT_EQ(run.statuses.back(), "Error during installation of Corvantis Vantrel - 2.4.0.");
  EXPECT_NE(run.output.find(std::string("\n[ERROR]: ") + c.console + "\n"), std::string::npos) << run.output;
  EXPECT_EQ(osascript.prompts().size(), c.prompted ? 1u : 0u);
  EXPECT_FALSE(fs::exists(config_file()));
  EXPECT_TRUE(fs::exists(temp_dir() / "vantrel_2.4.0.zip"));
  EXPECT_TRUE(fs::exists(temp_dir() / "models_3.zip"));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, MacElevationFailure,
    testing::Values(
        ElevationFailure{"PromptCancelled",
                         [](MacInstall& t) {
                           t.publish();
                           t.osascript.answer = [](const orvel::test::AppleScriptStatement&) {
                             return std::optional<ProgramResult>(RecordingProgramRunner::exited(
                                 1, "", "0:229: execution error: User canceled. (-128)\n"));
                           };
                         },
                         "Installation was cancelled. Administrator privileges are required to install the "
                         "application.",
                         true},
        ElevationFailure{"DittoFailsInsideTheScript",
                         [](MacInstall& t) {
                           t.publish();
                           write_file(t.tools / "fail_on", "models_3");
                         },
                         "Installation failed: ditto: Couldn't read PKZip signature", true},
        ElevationFailure{"UnsafeArchiveMember",
                         [](MacInstall& t) {
                           t.publish();
                           t.release.publish_archive("models", "3", ZipBuilder().file("../outside.bin", "x"));
                         },
                         "Unsafe archive member '../outside.bin': parent folder reference", false}),
    [](const testing::TestParamInfo<ElevationFailure>& info) { return std::string(info.param.name); });
