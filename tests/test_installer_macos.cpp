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
#include <set>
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
#include "support/uninstall_harness.h"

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

// Turns UTF-8 text into a path through the platform helper, so folder names with letters outside
// ASCII, such as "Zürich ✓" or "Lïbrary", compare correctly with paths built by the installer.
fs::path path_of(const std::string& text) { return orvel::platform::path_from_utf8(text); }

// Returns the permission bits together with the setuid, setgid and sticky bits, so a file whose
// st_mode is 0100755 gives 0755. A path that stat cannot read gives 0, so a later check for an
// execute bit fails instead of throwing.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Everything one install run yields: the result, the status texts in order, how many "step" and
// "clear" events were reported, and all standard output.
struct Install {
  OperationResult result;
  std::vector<std::string> statuses;
  std::size_t steps = 0;
  std::size_t clears = 0;
  std::string output;
};

}  // namespace

// Members are initialised in declaration order: root comes before components, and components comes
// before the platform lambda that captures it. The PATH entry puts the tools folder first, so the
// ditto and chown written in SetUp are found before any system copies.
class MacInstall : public testing::Test {
 public:  // the failure table arranges through these
  fs::path root = make_temp_dir("mac");
  fs::path components = root / "Lïbrary \"shared\" $HOME" / "Application Support" / "Corvantis" / "Corvantis Vantrel" /
                        "components";
  ScopedPlatform platform{"Darwin", [this](OrvelPathValues& values) { values.APP_COMPONENT_DIR = components.string(); }};
  InstallRelease release{"Darwin"};
  fs::path tools = make_temp_dir("mac-tools");
  ScopedEnv path{"PATH", (tools.string() + ":" + std::getenv("PATH")).c_str()};
  // The install base holds single and double quotes, a dollar sign and letters outside ASCII, so
  // any quoting error in the generated shell script changes the paths and shows up in the chown
  // log.
  fs::path base = root / "Mes Applications 'q' \"dq\" $PATH Zürich ✓";
  ShellOsascript osascript;

  void SetUp() override {
    // Set in SetUp, before any test body or failure arrangement runs an install.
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
    // Wraps each argument in angle brackets and ends the line, so word boundaries survive in the
    // log. For example, "-R root:admin /a b" is logged as "<-R><root:admin></a b>".
    write_file(tools / "chown", "#!/bin/sh\nfor word in \"$@\"; do printf '<%s>' \"$word\"; done >> "
                                "\"$(dirname \"$0\")/chown.log\"\necho >> \"$(dirname \"$0\")/chown.log\"\n");
    // Without the execute bits the shell lookup through PATH would skip these scripts.
    fs::permissions(tools / "ditto", fs::perms(0755));
    fs::permissions(tools / "chown", fs::perms(0755));
  }

  // The failure cases call this first and then publish a replacement archive under the same name
  // and version, for example a models archive with a bad member.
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

  // Standard output is captured around the whole operation, so the "[ERROR]: " lines printed
  // during a failed install are kept for the failure table to search.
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

  // Both paths are read from OrvelPath each time they are called, so they follow the values set by
  // the scoped platform.
  fs::path temp_dir() const { return path_of(OrvelPath::APP_USER_TEMP_DIR); }
  fs::path config_file() const { return path_of(OrvelPath::APP_USER_DATA_DIR) / "configuration.json"; }
};

// The older files placed in the bundle and in the models folder must be gone afterwards, which
// shows the content was replaced rather than merged.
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

  // One script, stopping at its first failing line, with the prompt.
  const fs::path bundle = base / "Corvantis Vantrel.app";
  ASSERT_EQ(osascript.scripts().size(), 1u);
  // "set -e" makes /bin/sh stop at the first command that fails, so a failed ditto ends the script
  // before anything else is moved.
  EXPECT_TRUE(osascript.scripts()[0].starts_with("set -e\n"));
  EXPECT_EQ(osascript.prompts()[0], PROMPT);

  // Root was given the new bundle and components while they were still
  // staged beside their places; the paths reached the commands unchanged.
  const fs::path app_staging = base / ".vantrel-staging-application";
  // Models are staged beside the components folder, in its parent, while the application is staged
  // inside the install base.
  const fs::path models_staging = components.parent_path() / ".vantrel-staging-models";
  // Exactly two chown calls, each recursive to root:admin, on the staged content. The full paths,
  // with their quotes and dollar signs, must arrive as single arguments exactly as built here.
  EXPECT_EQ(read_file(tools / "chown.log"), "<-R><root:admin><" + (app_staging / "content" / bundle.filename()).string() +
                                                ">\n<-R><root:admin><" +
                                                (models_staging / "content" / "components").string() + ">\n");
  EXPECT_FALSE(fs::exists(app_staging));
  EXPECT_FALSE(fs::exists(models_staging));
  EXPECT_FALSE(fs::exists(bundle / "Contents" / "old"));
  EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "plist");
  // unzip keeps the 0755 mode stored for the bundle executable.
  EXPECT_EQ(mode_of(bundle / "Contents" / "MacOS" / "vantrel"), 0755u);
  EXPECT_FALSE(fs::exists(components / "models" / "old.bin"));
  EXPECT_EQ(read_file(components / "models" / "weights.bin"), "weights");

  // The manager's own bundle, extracted without elevation and made runnable.
  const fs::path manager = path_of(OrvelPath::APP_INSTALLER_PATH) / "Contents" / "MacOS" / "installer";
  // Only the owner's execute bit (0100) is required.
  EXPECT_TRUE(mode_of(manager) & 0100) << manager;

  // The install directory goes through json_text because the base path contains double quotes that
  // must be escaped in JSON.
  EXPECT_EQ(read_file(config_file()),
            R"({"application_version": "2.4.0", "model_version": "3", "binaries_version": "1.8.0", "install_directory": )" +
                orvel::app_ops::json_text(base.string()) + "}");
  // Each downloaded archive is removed from the user temp folder after a successful install.
  for (const char* name : {"vantrel_2.4.0.zip", "models_3.zip", "binaries_1.8.0.zip"}) {
    EXPECT_FALSE(fs::exists(temp_dir() / name)) << name;
  }
}

// One row of the failure table. arrange runs after the earlier install has been laid down and
// before installing. prompted says whether the administrator prompt was shown; failures found
// before elevation show none.
struct ElevationFailure {
  const char* name;
  std::function<void(MacInstall&)> arrange;
  const char* console;  // the start of the reason's line, printed after "[ERROR]: "
  bool prompted;
};

// Makes gtest print the row's name rather than the raw bytes of the struct.
void PrintTo(const ElevationFailure& failure, std::ostream* out) { *out << failure.name; }

// Derives from the fixture so each arrange function can reach its public members.
class MacElevationFailure : public MacInstall, public testing::WithParamInterface<ElevationFailure> {};

TEST_P(MacElevationFailure, FailsTheInstallLeavingTheEarlierOneAndNoRecord) {
  const auto& c = GetParam();
  // An earlier install, and an item of another program in the install base.
  write_file(base / "Corvantis Vantrel.app" / "Contents" / "MacOS" / "vantrel", "older bundle");
  write_file(components / "models" / "old.bin", "older models");
  // A folder belonging to another program in the install base; it must come through every failure
  // unchanged.
  write_file(base / "Games" / "save.dat", "the user's");
  c.arrange(*this);
  Installer installer(nullptr);
  const auto run = install(installer);
  EXPECT_FALSE(run.result.status);
  EXPECT_EQ(run.result.message, "Elevated installation failed");
  EXPECT_EQ(run.statuses.back(), "Error during installation of Corvantis Vantrel - 2.4.0.");
  // The leading newline makes the expected text begin a line of output, not just appear somewhere
  // inside one.
  EXPECT_NE(run.output.find(std::string("\n[ERROR]: ") + c.console), std::string::npos) << run.output;
  EXPECT_EQ(osascript.prompts().size(), c.prompted ? 1u : 0u);
  EXPECT_FALSE(fs::exists(config_file()));

  // Nothing in place changed, nothing staged or downloaded is left.
  EXPECT_EQ(read_file(base / "Corvantis Vantrel.app" / "Contents" / "MacOS" / "vantrel"), "older bundle");
  EXPECT_EQ(read_file(components / "models" / "old.bin"), "older models");
  EXPECT_EQ(orvel::test::listing(base / "Games"), (std::set<std::string>{"save.dat = the user's"}));
  EXPECT_FALSE(fs::exists(base / ".vantrel-staging-application"));
  EXPECT_FALSE(fs::exists(components.parent_path() / ".vantrel-staging-models"));
  EXPECT_TRUE(fs::is_empty(temp_dir()));
}

// The name generator uses each row's name, so every case appears as its own test.
INSTANTIATE_TEST_SUITE_P(
    Causes, MacElevationFailure,
    testing::Values(
        ElevationFailure{"PromptCancelled",
                         [](MacInstall& t) {
                           t.publish();
                           // The reply exits with 1 and carries a user-cancelled execution error;
                           // the installer must report this as a cancellation.
                           t.osascript.answer = [](const orvel::test::AppleScriptStatement&) {
                             return std::optional<ProgramResult>(RecordingProgramRunner::exited(
                                 1, "", "0:229: execution error: User canceled. (-128)\n"));
                           };
                         },
                         "Installation was cancelled. Administrator privileges are required to install the "
                         "application.\n",
                         true},
        ElevationFailure{"DittoFailsInsideTheScript",
                         [](MacInstall& t) {
                           t.publish();
                           // ditto fails only for an archive path that contains "models_3", so the
                           // models archive fails inside the running script.
                           write_file(t.tools / "fail_on", "models_3");
                         },
                         "Installation failed: ditto: Couldn't read PKZip signature\n", true},
        ElevationFailure{"UnsafeArchiveMember",
                         [](MacInstall& t) {
                           t.publish();
                           // The member climbs out of its folder, so it is rejected before any
                           // script is run, and no prompt appears.
                           t.release.publish_archive("models", "3", ZipBuilder().file("../outside.bin", "x"));
                         },
                         "Unsafe archive member '../outside.bin': parent folder reference\n", false},
        ElevationFailure{"BundleWithoutItsExecutable",
                         [](MacInstall& t) {
                           t.publish();
                           // The bundle has an Info.plist but no Contents/MacOS/vantrel, and the
                           // installer must name that missing path.
                           t.release.publish_archive(
                               "application", "2.4.0",
                               ZipBuilder().file("Corvantis Vantrel.app/Contents/Info.plist", "plist"));
                         },
                         "Installation failed: The application archive does not provide Corvantis "
                         "Vantrel.app/Contents/MacOS/vantrel\n",
                         true},
        ElevationFailure{"ModelsNotInTheirFolder",
                         [](MacInstall& t) {
                           t.publish();
                           // The weights lie at the archive root instead of under models/, so the
                           // expected components/models folder is absent.
                           t.release.publish_archive("models", "3", ZipBuilder().file("weights.bin", "weights"));
                         },
                         "Installation failed: The models archive does not provide components/models\n", true},
        ElevationFailure{"AnotherProgramsNameInTheInstallBase",
                         [](MacInstall& t) {
                           t.publish();
                           // The archive also carries Games/save.dat, which clashes with the other
                           // program's folder already in the base. Only the start of the message
                           // is checked.
                           t.release.publish_archive(
                               "application", "2.4.0",
                               ZipBuilder()
                                   .file("Corvantis Vantrel.app/Contents/MacOS/vantrel", "#!/bin/sh\n")
                                   .file("Games/save.dat", "the archive's"));
                         },
                         "Installation failed: Refusing to replace ", true}),
    [](const testing::TestParamInfo<ElevationFailure>& info) { return std::string(info.param.name); });
