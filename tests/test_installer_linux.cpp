// The Linux install flow for real, into the test's temporary home, against the
// loopback release server with archives built in the test.
//
// Two cases wait out the real 3-second pause between download attempts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orvel/engine/engine_steps.h"
#include "orvel/engine/installer.h"
#include "orvel/platform/program_runner.h"
#include "orvel/platform/system_text.h"
#include "support/desktop_entry.h"
#include "support/engine_harness.h"
#include "support/install_release.h"
#include "support/run_locks.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using orvel::test::InstallRelease;
using orvel::test::make_temp_dir;
using orvel::test::mode_of;
using orvel::test::OperationRun;
using orvel::test::read_file;
using orvel::test::Reply;
using orvel::test::ScopedEnv;
using orvel::test::ScopedPlatform;
using orvel::test::write_file;
using orvel::test::ZipBuilder;

namespace {

// 1 << 20 is 1048576 bytes, so 4 * MiB is 4194304 and 10 * MiB is 10485760.
constexpr std::int64_t MiB = 1 << 20;
// The final status and result message of every successful install in these cases.
const std::string SUCCESS = "Corvantis Vantrel - 2.4.0 installed successfully.";

fs::path path_of(const std::string& text) { return orvel::platform::path_from_utf8(text); }

// Any .zip directly inside the folder counts as a leftover download; a missing folder counts as
// none.
bool has_archive(const fs::path& folder) {
  if (!fs::exists(folder)) return false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".zip") return true;
  }
  return false;
}

// Polls every 20 ms for at most 500 rounds, about 10 s, then gives the file's final state.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(path);
}

// The arguments a launcher takes from the Exec value of the desktop entry
// in `file`.
std::vector<std::string> launcher_arguments(const fs::path& file) {
  return orvel::test::exec_arguments(orvel::test::read_desktop_entry(file).at("Exec"));
}

// What one install_application run leaves behind: its result, the status texts and events recorded
// by OperationRun, the captured stdout and the count of "step" events.
struct Install {
  OperationResult result;
  std::vector<std::string> statuses;
  std::vector<std::string> events;
  std::string output;
  std::size_t steps = 0;
};

}  // namespace

class LinuxInstall : public testing::Test {
 protected:
  ScopedPlatform platform{"Linux"};
  InstallRelease release{"Linux"};
  // Stand-ins for the desktop cache programs, first on PATH; each appends
  // its name and argument to `tool_calls`.
  fs::path tools = make_temp_dir("tools");
  fs::path tool_calls = tools / "calls";
  // The tools folder comes first, so its scripts are found before any real cache program, and the
  // rest of PATH still resolves everything else.
  ScopedEnv path{"PATH", (tools.string() + ":" + std::getenv("PATH")).c_str()};
  fs::path report = make_temp_dir("report") / "launched";
  // Both come from the test environment, so each must be set before the fixture is built.
  fs::path data_home = std::getenv("XDG_DATA_HOME");
  fs::path home = std::getenv("HOME");

  void SetUp() override {
    for (const char* tool : {"update-desktop-database", "gtk-update-icon-cache"}) {
      // Each script appends its own name and its first argument as one line, for example
      // "update-desktop-database <folder>".
      write_file(tools / tool, "#!/bin/sh\nprintf '%s %s\\n' \"$(basename \"$0\")\" \"$1\" >> '" +
                                   tool_calls.string() + "'\n");
      fs::permissions(tools / tool, fs::perms(0755));
    }
  }

  // An AppImage that reports its argument count and the path it runs as.
  std::string appimage() const {
    // Writes "<argument count>|<$0>" to a .tmp file and renames it into place, so a reader sees
    // the whole line or nothing.
    return "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$0\" > '" + report.string() + ".tmp'\nmv '" + report.string() +
           ".tmp' '" + report.string() + "'\n";
  }

  // Passing false leaves the models archive unpublished, so a test can give that path its own
  // reply.
  void publish(bool models = true) {
    release.publish_default_manifest();
    release.publish_archive("application", "2.4.0", ZipBuilder().file("Corvantis Vantrel.AppImage", appimage()));
    if (models) {
      release.publish_archive("models", "3",
                              ZipBuilder().directory("models/").file("models/weights.bin", "weights"));
    }
    release.publish_archive("binaries", "1.8.0", ZipBuilder().file("installer.AppImage", "#!/bin/sh\nexit 0\n"));
  }

  Install install(Installer& installer) {
    Install run;
    testing::internal::CaptureStdout();
    // Stdout is captured only around the operation, so output holds just the install's log.
    OperationRun operation(installer, [&] { run.result = installer.install_application(); });
    run.output = testing::internal::GetCapturedStdout();
    run.statuses = operation.statuses();
    run.events = operation.events();
    run.steps = operation.count("step");
    return run;
  }

  fs::path temp_dir() const { return path_of(OrvelPath::APP_USER_TEMP_DIR); }
  fs::path config_file() const { return path_of(OrvelPath::APP_USER_DATA_DIR) / "configuration.json"; }
  fs::path desktop_file() const { return data_home / "applications" / "corvantis.vantrel.desktop"; }
};

TEST_F(LinuxInstall, AFreshInstallPutsEveryPieceInPlace) {
  publish();
  Installer installer(nullptr);
  const auto run = install(installer);
  ASSERT_TRUE(run.result.status) << run.result.message << run.output;
  EXPECT_EQ(run.result.message, SUCCESS);
  // Eleven statuses, in this order, from fetching the versions to the success message.
  EXPECT_EQ(run.statuses, (std::vector<std::string>{
                              "Fetching latest versions...", "Downloading Corvantis Vantrel - 2.4.0",
                              "Installing Corvantis Vantrel - 2.4.0", "Downloading AI Models [3]",
                              "Installing AI Models [3]", "Downloading Application Binaries [1.8.0]",
                              "Installing Application Binaries", "Writing Application Configuration",
                              "Creating Applications entry", "Finalizing installation", SUCCESS}));
  EXPECT_EQ(run.steps, 6u);

  const fs::path base = home / "Applications";
  EXPECT_EQ(read_file(base / "Corvantis Vantrel.AppImage"), appimage());
  EXPECT_EQ(mode_of(base / "Corvantis Vantrel.AppImage"), 0755u);
  EXPECT_EQ(read_file(path_of(OrvelPath::APP_COMPONENT_DIR) / "models" / "weights.bin"), "weights");
  EXPECT_EQ(mode_of(path_of(OrvelPath::APP_INSTALLER_PATH)), 0755u);
  EXPECT_EQ(read_file(config_file()),
            R"({"application_version": "2.4.0", "model_version": "3", "binaries_version": "1.8.0", )"
            R"("install_directory": ")" + base.string() + R"("})");
  EXPECT_EQ(mode_of(config_file()), 0600u);

  const fs::path icon = data_home / "icons" / "hicolor" / "512x512" / "apps" / "vantrel.png";
  // Exec quotes the AppImage path and adds %F; Icon is the absolute path of the installed icon.
  EXPECT_EQ(read_file(desktop_file()), "[Desktop Entry]\nType=Application\nName=Corvantis Vantrel\n"
                                       "Exec=\"" + (base / "Corvantis Vantrel.AppImage").string() + "\" %F\n"
                                       "Icon=" + icon.string() + "\nCategories=Graphics;Photography;\n"
                                       "Terminal=false\nStartupNotify=false\nStartupWMClass=vantrel\n");
  EXPECT_EQ(mode_of(desktop_file()), 0644u);
  EXPECT_EQ(read_file(icon), read_file(OrvelIcons::VANTREL));
  // Each cache program runs once with its folder, the desktop database before the icon cache.
  EXPECT_EQ(read_file(tool_calls), "update-desktop-database " + (data_home / "applications").string() + "\n" +
                                       "gtk-update-icon-cache " + (data_home / "icons" / "hicolor").string() + "\n");
  // desktop-file-validate here is the real program found on PATH, not one of the scripts in tools.
  const auto validated = orvel::platform::ProgramRunner::system().run("desktop-file-validate", {desktop_file().string()});
  EXPECT_TRUE(validated.succeeded()) << validated.error << validated.standard_output << validated.standard_error;

  // No downloaded archive is left in the temp dir after a successful install.
  EXPECT_FALSE(has_archive(temp_dir()));
  std::vector<std::string> paths;
  for (const auto& request : release.server.requests()) {
    paths.push_back(request.path);
    // A clean first download never sends Range, and a zip request may only ask for the identity
    // encoding or send none.
    EXPECT_FALSE(request.has_header("Range")) << request.path;
    const std::string encoding = request.header("Accept-Encoding");
    if (request.path.ends_with(".zip")) {
      EXPECT_TRUE(encoding.empty() || encoding == "identity") << encoding;
    }
  }
  // Exactly four requests in this order: the manifest, then the application, models and binaries
  // archives.
  EXPECT_EQ(paths, (std::vector<std::string>{InstallRelease::manifest_path(),
                                             release.archive_path("application", "2.4.0"),
                                             release.archive_path("models", "3"),
                                             release.archive_path("binaries", "1.8.0")}));
}

TEST_F(LinuxInstall, AnAwkwardFolderNameStaysOneArgumentAndLaunches) {
  publish();
  // The name holds $, quotes, a backtick, a backslash, an apostrophe and a newline, each of which
  // the desktop entry must carry in one argument.
  const fs::path base = make_temp_dir("awkward") / "My $HOME \"apps\" `id` back\\slash it's\nline";
  Installer installer(nullptr);
  installer.set_app_install_dir(base.string());
  const auto run = install(installer);
  ASSERT_TRUE(run.result.status) << run.result.message << run.output;
  const fs::path appimage_path = base / "Corvantis Vantrel.AppImage";

  // Parsing Exec must give back one argument, the exact path, with %F adding nothing.
  EXPECT_EQ(launcher_arguments(desktop_file()), std::vector<std::string>{appimage_path.string()});
  const auto validated = orvel::platform::ProgramRunner::system().run("desktop-file-validate", {desktop_file().string()});
  EXPECT_TRUE(validated.succeeded()) << validated.standard_output << validated.standard_error;

  // A real desktop-entry reader starts it: one argument, the path itself.
  const auto launched = orvel::platform::ProgramRunner::system().run("gio", {"launch", desktop_file().string()},
                                                                      std::chrono::milliseconds(20000));
  ASSERT_TRUE(launched.succeeded()) << launched.error << launched.standard_error;
  ASSERT_TRUE(wait_for_file(report));
  // "0|" means the AppImage saw no arguments, and $0 is the exact path.
  EXPECT_EQ(read_file(report), "0|" + appimage_path.string());

  // And so does the finish page's Launch.
  fs::remove(report);
  testing::internal::CaptureStdout();
  installer.launch_application();
  const std::string output = testing::internal::GetCapturedStdout();
  // Empty output means launch_application printed no error line.
  EXPECT_EQ(output, "");
  ASSERT_TRUE(wait_for_file(report));
  EXPECT_EQ(read_file(report), "0|" + appimage_path.string());
}

// Links planted where the desktop entry and the icon go give way to the
// product's own files; what they point to is left as it was.
TEST_F(LinuxInstall, LinksPlantedAtTheDesktopEntryAndIconAreReplacedNotFollowed) {
  publish();
  const fs::path outside = make_temp_dir("outside");
  const fs::path notes = outside / "notes.txt";
  write_file(notes, "private notes");
  fs::permissions(notes, fs::perms(0600), fs::perm_options::replace);
  const fs::path pictures = outside / "Pictures";
  fs::create_directory(pictures);
  const fs::path icon = data_home / "icons" / "hicolor" / "512x512" / "apps" / "vantrel.png";
  fs::create_directories(desktop_file().parent_path());
  fs::create_directories(icon.parent_path());
  fs::remove(desktop_file());
  fs::remove(icon);
  // The desktop entry path becomes a link to a private file, and the icon path a link to an
  // outside folder.
  fs::create_symlink(notes, desktop_file());
  fs::create_directory_symlink(pictures, icon);

  Installer installer(nullptr);
  const auto run = install(installer);
  ASSERT_TRUE(run.result.status) << run.result.message << run.output;

  // The link targets must stay as they were: same text and mode, and the folder still empty.
  EXPECT_EQ(read_file(notes), "private notes");
  EXPECT_EQ(mode_of(notes), 0600u);
  EXPECT_TRUE(fs::is_empty(pictures));
  // symlink_status does not follow links, so a regular file here means the link itself was
  // replaced.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(desktop_file())));
  EXPECT_EQ(mode_of(desktop_file()), 0644u);
  EXPECT_EQ(orvel::test::read_desktop_entry(desktop_file()).at("Icon"), icon.string());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(icon)));
  EXPECT_EQ(read_file(icon), read_file(OrvelIcons::VANTREL));
  // The icon is copied with the source's mode and modification time as well as its bytes.
  EXPECT_EQ(mode_of(icon), mode_of(OrvelIcons::VANTREL));
  EXPECT_EQ(fs::last_write_time(icon), fs::last_write_time(OrvelIcons::VANTREL));
}

TEST(DesktopEntryText, EveryReservedCharacterIsEscapedAtBothLevels) {
  // The path holds every character that needs escaping in an Exec value: space, $, quote,
  // backtick, backslash, %, apostrophe, newline, tab and carriage return.
  const std::string path = "/a b/$HOME/\"q\"/`id`/back\\slash/100%/it's/new\nline/tab\there/cr\rx.AppImage";
  const std::string exec = orvel::engine::desktop_exec_argument(path);
  EXPECT_EQ(exec, "\"/a b/\\\\$HOME/\\\\\"q\\\\\"/\\\\`id\\\\`/back\\\\\\\\slash/100%%/it's/new\\nline/tab\\there/cr\\rx.AppImage\"");
  EXPECT_EQ(exec.find('\n'), std::string::npos);
  const fs::path entry = make_temp_dir("entry") / "read-back.desktop";
  write_file(entry, "[Desktop Entry]\nExec=" + exec + " %F\n");
  // Reading the written entry back gives the original path as one argument, so both escaping
  // levels undo exactly.
  EXPECT_EQ(launcher_arguments(entry), std::vector<std::string>{path});
  EXPECT_EQ(orvel::engine::desktop_exec_argument("/home/me/Apps/Corvantis Vantrel-1_2.AppImage"),
            "\"/home/me/Apps/Corvantis Vantrel-1_2.AppImage\"");
  // desktop_string_value does only string escaping: the backslash is doubled and the newline
  // becomes \n, with no quoting.
  EXPECT_EQ(orvel::engine::desktop_string_value("/icons/back\\slash/new\nline.png"), "/icons/back\\\\slash/new\\nline.png");
  // Text a desktop entry cannot carry is refused, never written.
  EXPECT_THROW(orvel::engine::desktop_exec_argument("/bell\a"), std::runtime_error);
  EXPECT_THROW(orvel::engine::desktop_exec_argument(std::string("/bad\xff") + "utf8"), std::runtime_error);
}

TEST_F(LinuxInstall, AnApplicationArchiveDroppedMidwayIsResumed) {
  release.publish_default_manifest();
  std::string big(10 * MiB, '\0');
  // Fills the buffer with bytes computed from their index, so the image is not uniform.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string image = appimage() + "exit 0\n" + big;
  const fs::path zip = release.publish_archive("application", "2.4.0",
                                               ZipBuilder().stored().file("Corvantis Vantrel.AppImage", image));
  Reply first = Reply::file(zip);
  // The first reply supports ranges but is cut after 4 MiB; the second serves ranges in full.
  first.with_range().drop_after(4 * MiB);
  Reply rest = Reply::file(zip);
  rest.with_range();
  release.server.on_sequence(release.archive_path("application", "2.4.0"), {first, rest});
  release.publish_archive("models", "3", ZipBuilder().file("models/weights.bin", "weights"));
  release.publish_archive("binaries", "1.8.0", ZipBuilder().file("installer.AppImage", "#!/bin/sh\n"));

  Installer installer(nullptr);
  const auto run = install(installer);
  ASSERT_TRUE(run.result.status) << run.result.message << run.output;
  const auto requests = release.server.requests_for(release.archive_path("application", "2.4.0"));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].has_header("Range"));
  // 4 * 1048576 = 4194304, so the resumed request starts right after the last byte received.
  EXPECT_EQ(requests[1].header("Range"), "bytes=4194304-");
  // Compared inside EXPECT_TRUE, so a mismatch does not print the 10 MiB image.
  EXPECT_TRUE(read_file(home / "Applications" / "Corvantis Vantrel.AppImage") == image);
}

TEST_F(LinuxInstall, ModelsThatKeepFailingEndTheInstallWithoutARecord) {
  publish(false);
  // The models archive answers 503 on every request.
  release.server.on(release.archive_path("models", "3"), Reply::status_only(503));
  Installer installer(nullptr);
  const auto run = install(installer);
  EXPECT_FALSE(run.result.status);
  EXPECT_EQ(run.result.message,
            "Unable to download the models, please check your internet connection. If the problem persists, please "
            "try again later, it may be a temporary issue on our end.");
  EXPECT_EQ(run.statuses.back(), "Error downloading application models.");
  // Five requests show the download is tried five times before the install gives up, with the real
  // pause between attempts.
  EXPECT_EQ(release.server.request_count(release.archive_path("models", "3")), 5u);
  EXPECT_FALSE(fs::exists(config_file()));
  EXPECT_FALSE(fs::exists(temp_dir() / "models_3.zip"));
  EXPECT_FALSE(has_archive(temp_dir()));
  // The application installed before the models stays, but no configuration or desktop entry is
  // written.
  EXPECT_TRUE(fs::exists(home / "Applications" / "Corvantis Vantrel.AppImage"));
  EXPECT_FALSE(fs::exists(desktop_file()));
}

// Archives that cannot install their component, over an earlier install: the
// install fails with that component's message, the component and the user's
// items beside the AppImage stay as they were, nothing is recorded or
// registered, nothing staged or downloaded is left; then sound archives
// install.
TEST_F(LinuxInstall, AnArchiveThatCannotInstallItsComponentLeavesTheEarlierOne) {
  struct Case {
    const char* name;
    const char* kind;
    const char* version;
    ZipBuilder archive;
    bool damaged;            // one byte of "#!/bin/sh" changed in the published file
    std::string message;
    fs::path kept;           // the earlier component's file that must stay
  };
  const std::string application =
      "Unable to install the application, please check whether the Installer has the necessary permissions to "
      "install to the specified directory.";
  const fs::path appimage_path = home / "Applications" / "Corvantis Vantrel.AppImage";
  const fs::path models = path_of(OrvelPath::APP_COMPONENT_DIR) / "models" / "old.bin";
  const fs::path manager = path_of(OrvelPath::APP_INSTALLER_PATH);
  // The cases are: an archive with no AppImage, a damaged one, one that would overwrite the user's
  // Games folder, models without the models folder, and binaries without installer.AppImage.
  const std::vector<Case> cases = {
      {"only a README", "application", "2.4.0", ZipBuilder().file("README.txt", "read me"), false, application,
       appimage_path},
      {"checksum error", "application", "2.4.0",
       ZipBuilder().stored().file("Corvantis Vantrel.AppImage", "#!/bin/sh\nexit 0\n"), true, application,
       appimage_path},
      {"a user's folder name", "application", "2.4.0",
       ZipBuilder().file("Corvantis Vantrel.AppImage", "new").file("Games/save.dat", "the archive's"), false,
       application, appimage_path},
      {"models at the top level", "models", "3", ZipBuilder().file("weights.bin", "w"), false,
       "Unable to install the models, Installer may not have the necessary permissions.", models},
      {"no manager program", "binaries", "1.8.0", ZipBuilder().file("README.txt", "read me"), false,
       "Unable to install the binaries, Installer may not have the necessary permissions.", manager},
  };
  // A user's file beside the AppImage, which the third case's archive would overwrite.
  write_file(home / "Applications" / "Games" / "save.dat", "the user's");
  const std::string earlier_config = R"({"application_version": "1.0.0"})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass starts from the same earlier install: old AppImage, models, manager program and
    // configuration, with no desktop entry.
    write_file(appimage_path, "older");
    fs::permissions(appimage_path, fs::perms(0755));
    write_file(models, "older");
    write_file(manager, "older");
    write_file(config_file(), earlier_config);
    fs::remove(desktop_file());
    publish();
    const fs::path published = release.publish_archive(c.kind, c.version, c.archive);
    // Changing one byte of the stored script makes the archive's checksum fail.
    if (c.damaged) orvel::test::flip_a_byte_of(published, "#!/bin/sh");

    Installer installer(nullptr);
    const auto run = install(installer);
    EXPECT_FALSE(run.result.status);
    EXPECT_EQ(run.result.message, c.message) << run.output;
    EXPECT_EQ(read_file(c.kept), "older");
    EXPECT_EQ(mode_of(appimage_path), 0755u);
    EXPECT_EQ(read_file(home / "Applications" / "Games" / "save.dat"), "the user's");
    EXPECT_EQ(read_file(config_file()), earlier_config);
    EXPECT_FALSE(fs::exists(desktop_file()));
    EXPECT_FALSE(has_archive(temp_dir()));
    for (const auto& folder : {home / "Applications", path_of(OrvelPath::APP_USER_DATA_DIR),
                               path_of(OrvelPath::APP_BINARIES_DIR)}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        // rfind with position 0 tests for the prefix, so any leftover ".vantrel-staging" entry
        // fails.
        EXPECT_EQ(entry.path().filename().string().rfind(".vantrel-staging", 0), std::string::npos) << entry.path();
      }
    }
  }

  // Sound archives now install over the same folder after the failures.
  publish();
  Installer installer(nullptr);
  const auto run = install(installer);
  ASSERT_TRUE(run.result.status) << run.result.message << run.output;
  EXPECT_EQ(read_file(appimage_path), appimage());
  // old.bin is gone, so a successful install replaces the models folder whole.
  EXPECT_FALSE(fs::exists(models));
  EXPECT_EQ(read_file(home / "Applications" / "Games" / "save.dat"), "the user's");
}

TEST_F(LinuxInstall, AManifestThatFailsCreatesNothing) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
  };
  const std::vector<Case> cases = {
      {"500 three times", {Reply::status_only(500)}},
      {"no LINUX section", {Reply::text("WINDOWS:\n  APPLICATION: [1]\n  MODEL: [1]\n  BINARIES: [1]\n")}},
      {"no MODEL list", {Reply::text("LINUX:\n  APPLICATION: [2.4.0]\n  BINARIES: [1.8.0]\n")}},
      // Cut off once past the bound on documents, never held whole.
      {"300 MB without a length", {Reply::generated(std::int64_t{300} << 20).without_length()}},
      {"empty", {Reply::text("")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared each pass, so the final request count covers only the last case.
    release.server.clear_log();
    release.server.on_sequence(InstallRelease::manifest_path(), c.replies);
    Installer installer(nullptr);
    const auto run = install(installer);
    EXPECT_FALSE(run.result.status);
    EXPECT_EQ(run.result.message, "Error initializing installer.");
    EXPECT_EQ(run.statuses, (std::vector<std::string>{"Fetching latest versions...", "Error initializing installer."}));
    // An empty data home shows nothing at all was written.
    EXPECT_TRUE(fs::is_empty(data_home)) << run.output;
    EXPECT_FALSE(fs::exists(home / "Applications"));
    EXPECT_FALSE(fs::exists(temp_dir()));
  }
  // The last case, the empty manifest, made a single request.
  EXPECT_EQ(release.server.request_count(InstallRelease::manifest_path()), 1u);
}

// One run at a time: while another run holds the lock, the install ends at
// once with the error and creates nothing; a lock left behind by a run that
// was killed stops nobody.
TEST_F(LinuxInstall, WhileAnotherRunHoldsTheLockNothingIsCreated) {
  publish();
  const std::string refusal = "Another installation, update or uninstallation of Corvantis Vantrel is in "
                              "progress. Please wait until it has finished, then try again.";
  {
    // The lock is held until the end of this block.
    orvel::test::HeldRunLock other_run;
    Installer installer(nullptr);
    const auto run = install(installer);
    EXPECT_FALSE(run.result.status);
    EXPECT_EQ(run.result.message, refusal);
    EXPECT_EQ(run.statuses, std::vector<std::string>{refusal});
    // The refusal comes before any network request.
    EXPECT_TRUE(release.server.requests().empty());
    EXPECT_FALSE(fs::exists(home / "Applications"));
    EXPECT_FALSE(fs::exists(config_file()));
  }
  // A lock left by a run that was killed must not stop the next install.
  orvel::test::leave_lock_of_killed_run();
  Installer installer(nullptr);
  const auto run = install(installer);
  ASSERT_TRUE(run.result.status) << run.result.message << run.output;
  EXPECT_TRUE(fs::exists(config_file()));
}

TEST_F(LinuxInstall, KolvaneFoundAfterTheInstallIsRemoved) {
  publish();
  // Leftovers of Kolvane: its AppImage and its desktop entry.
  write_file(home / "Applications" / "Kolvane.AppImage", "old");
  write_file(data_home / "applications" / "corvantis.kolv.desktop", "[Desktop Entry]\n");
  Installer installer(nullptr);
  const auto run = install(installer);
  ASSERT_TRUE(run.result.status) << run.result.message << run.output;
  EXPECT_FALSE(fs::exists(home / "Applications" / "Kolvane.AppImage"));
  EXPECT_FALSE(fs::exists(data_home / "applications" / "corvantis.kolv.desktop"));
  // The removal runs after "Finalizing installation" and before the success status.
  const std::vector<std::string> tail(run.statuses.end() - 3, run.statuses.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Finalizing installation", "Removing previous Kolvane installation",
                                            SUCCESS}));
  // The spinner is shown and hidden around the removal, between its status and the success status.
  const std::vector<std::string> last_events(run.events.end() - 4, run.events.end());
  EXPECT_EQ(last_events, (std::vector<std::string>{"status:Removing previous Kolvane installation", "spinner:show",
                                                   "spinner:hide", "status:" + SUCCESS}));
  EXPECT_NE(run.output.find("[INFO]: Kolvane removed after Vantrel installation.\n"), std::string::npos);
}

TEST_F(LinuxInstall, KolvaneThatCannotBeRemovedFailsTheInstallButKeepsIt) {
  publish();
  // A folder where the earlier AppImage should be is refused by the removal.
  write_file(home / "Applications" / "Kolvane.AppImage" / "inside", "x");
  Installer installer(nullptr);
  const auto run = install(installer);
  EXPECT_FALSE(run.result.status);
  EXPECT_TRUE(run.result.message.starts_with(
      "Corvantis Vantrel was installed successfully, but Kolvane could not be safely removed: "))
      << run.result.message;
  EXPECT_NE(run.statuses.back(), SUCCESS);
  // The new install is kept even though the result is a failure.
  EXPECT_TRUE(fs::exists(config_file()));
  EXPECT_TRUE(fs::exists(home / "Applications" / "Corvantis Vantrel.AppImage"));
}

TEST_F(LinuxInstall, ACacheProgramThatCannotStartFailsTheDesktopEntry) {
  publish();
  // The script names an interpreter that does not exist, so update-desktop-database cannot start.
  write_file(tools / "update-desktop-database", "#!/nonexistent/interpreter\n");
  write_file(home / "Applications" / "Kolvane.AppImage", "old");
  Installer installer(nullptr);
  const auto run = install(installer);
  EXPECT_FALSE(run.result.status);
  EXPECT_EQ(run.result.message, "Unable to create Applications entry, Installer may not have the necessary permissions.");
  EXPECT_EQ(run.statuses.back(), "Error creating Applications entry.");
  EXPECT_NE(run.output.find("[ERROR]: Error creating Linux desktop entry: "), std::string::npos) << run.output;
  // The configuration and the desktop file are written before the cache program runs, so both
  // remain.
  EXPECT_TRUE(fs::exists(config_file()));
  EXPECT_TRUE(fs::exists(desktop_file()));
  EXPECT_TRUE(fs::exists(home / "Applications" / "Kolvane.AppImage")) << "no Kolvane removal after a failed flow";
}
