// File and folder helpers: the bounded read of a record, folder size, copy,
// delete with retry, create, the atomic JSON save (its exact text, its file
// mode, refused values, and a writer killed again and again) and the atomic
// copy over a planted link.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <regex>
#include <thread>

#include "orvel/platform/directory_junction.h"
#include "orvel/platform/platform.h"
#include "orvel/utilities/app_ops.h"
#include "support/recording_program_runner.h"
#include "support/test_environment.h"

// This is the process environment, copied below so that the helper process inherits it.
extern char** environ;

namespace {

using namespace orvel::app_ops;
using nlohmann::ordered_json;
using orvel::test::make_temp_dir;
using orvel::test::mode_of;
using orvel::test::read_file;
using orvel::test::write_file;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using orvel::test::printed;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The names are sorted because directory_iterator yields entries in no set order and the tests
// compare whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// JSON text

TEST(JsonText, OneAsciiLineInInsertionOrder) {
  // ordered_json keeps members in insertion order, and the expected text follows that order key by
  // key.
  ordered_json record;
  record["application_version"] = "1.10";
  record["model_version"] = "2.0";
  record["binaries_version"] = "1.8.0";
  record["install_directory"] = "/home/j\xc3\xb6rg/Vantrel";
  record["note"] = "Caf\xc3\xa9 \xf0\x9f\x98\x80 C:\\Apps\\\"x\"\n\t\x01\x7f\b\f\r/~";
  ordered_json nested = ordered_json::object();
  nested["list"] = ordered_json::array({1, -2, 2.5, true, false, nullptr, 18446744073709551615ULL});
  nested["empty"] = ordered_json::object();
  nested["none"] = ordered_json::array();
  record["nested"] = nested;
  record["\xc3\xa9t\xc3\xa9"] = 1;

  EXPECT_EQ(json_text(record),
            "{\"application_version\": \"1.10\", \"model_version\": \"2.0\", \"binaries_version\": \"1.8.0\", "
            "\"install_directory\": \"/home/j\\u00f6rg/Vantrel\", "
            "\"note\": \"Caf\\u00e9 \\ud83d\\ude00 C:\\\\Apps\\\\\\\"x\\\"\\n\\t\\u0001\\u007f\\b\\f\\r/~\", "
            "\"nested\": {\"list\": [1, -2, 2.5, true, false, null, 18446744073709551615], \"empty\": {}, \"none\": []}, "
            "\"\\u00e9t\\u00e9\": 1}");
}

TEST(JsonText, FloatsReadBackExactly) {
  // Each double prints as the shortest text that reads back to the same value, and whole values
  // keep ".0". 1e15 is written out in full while 1e16 switches to an exponent. 0.0001 stays plain
  // while 0.00001 does not, and exponents carry a sign and at least two digits.
  const std::vector<std::pair<double, std::string>> cases{
      {1.0, "1.0"},          {-0.0, "-0.0"},          {0.5, "0.5"},         {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},             {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},       {1.5e-7, "1.5e-07"},     {0.0001, "0.0001"},   {0.00001, "1e-05"},
      {1e300, "1e+300"},     {-2.5e-300, "-2.5e-300"}, {5e-324, "5e-324"},  {123456789012345678.0, "1.2345678901234568e+17"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_text(value), text) << text;
}

TEST(JsonText, ValuesWithoutJsonFormAreRefused) {
  // Non-finite numbers anywhere in the tree, malformed UTF-8 in a value or a key, and binary
  // values all throw JsonValueError instead of producing text.
  const std::vector<std::pair<const char*, ordered_json>> cases{
      {"NaN", std::nan("")},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"minus infinity in a list", ordered_json::array({1, -std::numeric_limits<double>::infinity()})},
      {"lone continuation byte", "a\x80"},
      {"overlong slash", "\xc0\xaf"},
      {"encoded surrogate", "\xed\xa0\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
      {"cut short", "\xe2\x82"},
      {"invalid key", ordered_json::object({{"\xff", 1}})},
      {"binary", ordered_json::binary({1, 2})},
  };
  for (const auto& [name, value] : cases) EXPECT_THROW(json_text(value), JsonValueError) << name;
}

// ---------------------------------------------------------------------------
// Atomic save

TEST(SaveJson, WritesExactBytesOwnerOnlyAndLeavesNoTemporaryFile) {
  const auto folder = make_temp_dir("save");
  const auto target = folder / "a" / "b" / "configuration.json";  // the folder chain does not exist yet
  ordered_json record;
  record["application_version"] = "1.2.0";
  record["install_directory"] = "/opt/\xc3\x85sa \xf0\x9f\x9a\x80\\x";

  // printed captures standard output. The save prints nothing and creates the missing folders a
  // and b on its way.
  EXPECT_EQ(printed([&] { save_json_atomically(target.string(), record); }), "");
  EXPECT_EQ(read_file(target),
            "{\"application_version\": \"1.2.0\", \"install_directory\": \"/opt/\\u00c5sa \\ud83d\\ude80\\\\x\"}");
  EXPECT_EQ(mode_of(target), 0600u);
  // Only the target remains, so the temporary file written first has been renamed into place or
  // removed.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"configuration.json"});

  // Replacing a file that others could read leaves an owner-only file.
  fs::permissions(target, fs::perms(0644));
  // The second save has to produce an owner-only file rather than keep the 0644 mode just set.
  record["application_version"] = "1.3.0";
  save_json_atomically(target.string(), record);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(ordered_json::parse(read_file(target))["application_version"], "1.3.0");

  // A bare file name lands in the working folder.
  const auto previous = fs::current_path();
  fs::current_path(folder);
  // A bare name has an empty parent path, and the save must treat that as the working folder
  // rather than fail.
  save_json_atomically("bare.json", ordered_json::object());
  fs::current_path(previous);
  EXPECT_EQ(read_file(folder / "bare.json"), "{}");
}

TEST(SaveJson, RefusedValueLeavesThePreviousFileAndNoTemporaryFile) {
  const auto folder = make_temp_dir("refuse");
  const auto target = folder / "configuration.json";
  // The trailing non-JSON bytes prove the old file stays byte for byte, since it is neither reread
  // nor rewritten.
  write_file(target, "{\"previous\": true}\n  untouched bytes");
  ordered_json record;
  record["install_directory"] = "/opt/x";
  record["size"] = std::nan("");
  std::string output;
  // NaN is refused without printing anything and without leaving a file beside the target.
  output = printed([&] { EXPECT_THROW(save_json_atomically(target.string(), record), JsonValueError); });
  EXPECT_EQ(output, "");
  // This is a second refusal, this time for invalid UTF-8 in a string value.
  record["size"] = "bad \xff text";
  EXPECT_THROW(save_json_atomically(target.string(), record), JsonValueError);
  EXPECT_EQ(read_file(target), "{\"previous\": true}\n  untouched bytes");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"configuration.json"});
}

// A file written by name takes the place of whatever link stands there,
// never the place its target names; the copy keeps the source's mode and
// modification time. A real folder at the name is refused, not filled.
TEST(AtomicCopy, ALinkAtTheNameIsReplacedAndARealFolderRefuses) {
  const auto folder = make_temp_dir("atomic");
  const auto source = folder / "icon.png";
  write_file(source, "icon bytes");
  // An unusual mode and a modification time 30 hours back let the loop check that both carry over
  // to the copy.
  fs::permissions(source, fs::perms(0640), fs::perm_options::replace);
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(source, stamp);
  const auto outside = make_temp_dir("outside");
  write_file(outside / "photo.jpg", "photo");
  fs::permissions(outside / "photo.jpg", fs::perms(0600), fs::perm_options::replace);
  fs::create_directory(outside / "folder");
  const auto apps = folder / "apps";
  const auto target = apps / "vantrel.png";
  fs::create_directory(apps);

  // The cases are a link to a file, a link to a folder and a dangling link; each must become a
  // regular file, with nothing written through it.
  for (const auto& link_target : {outside / "photo.jpg", outside / "folder", outside / "missing"}) {
    SCOPED_TRACE(link_target);
    // This clears the regular file left by the previous round.
    fs::remove(target);
    fs::create_symlink(link_target, target);
    EXPECT_EQ(printed([&] { copy_file_atomically(source.string(), target.string()); }), "");
    // symlink_status examines the name itself, so a link that survived fails here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(read_file(target), "icon bytes");
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(fs::last_write_time(target), stamp);
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"vantrel.png"});
  }
  // The link targets are untouched: the photo keeps its bytes and mode, the folder stays empty,
  // and nothing appeared at the dangling target.
  EXPECT_EQ(read_file(outside / "photo.jpg"), "photo");
  EXPECT_EQ(mode_of(outside / "photo.jpg"), 0600u);
  EXPECT_TRUE(fs::is_empty(outside / "folder"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "missing")));

  fs::remove(target);
  fs::create_directory(target);
  // Both atomic writes throw on a real folder at the name and leave it empty.
  EXPECT_THROW(copy_file_atomically(source.string(), target.string()), std::exception);
  EXPECT_THROW(write_file_atomically(target.string(), "text"), std::exception);
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"vantrel.png"});
}

// Helper process: saves two alternating records to the target until killed.
TEST(SaveJsonHelper, SaveForever) {
  // Without the variable the test is skipped, so an ordinary run of the suite never enters the
  // endless loop.
  const char* target = std::getenv("ORVEL_TEST_SAVE_TARGET");
  if (!target) GTEST_SKIP() << "helper for SaveJson.KilledWriterNeverLeavesAPartialFile";
  for (long round = 0;; ++round) {
    ordered_json record;
    record["round"] = round % 2;
    // Rounds alternate between 450000 'a' plus a two-byte UTF-8 sequence (450002 bytes) and 400000
    // 'b'. A file mixing two saves, or one cut short, has a payload size matching neither round.
    record["payload"] = round % 2 ? std::string(400000, 'b') : std::string(450000, 'a') + "\xc3\xa9";
    save_json_atomically(target, record);
  }
}

TEST(SaveJson, KilledWriterNeverLeavesAPartialFile) {
  const auto folder = make_temp_dir("killed");
  const auto target = folder / "state.json";
  // This reruns this very test binary, narrowed by the filter to the helper test.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SaveJsonHelper.SaveForever";
  std::string variable = "ORVEL_TEST_SAVE_TARGET=" + target.string();
  // The target variable is placed first, ahead of the inherited environment.
  std::vector<char*> envp{variable.data()};
  for (char** at = environ; *at; ++at) envp.push_back(*at);
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), filter.data(), nullptr};
  // The seed is fixed so that the kill delays repeat from run to run.
  std::mt19937 random(12345);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  // The helper's standard output goes to /dev/null, keeping its test report out of this test's
  // output.
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);

  for (int kill_round = 0; kill_round < 8; ++kill_round) {
    SCOPED_TRACE(kill_round);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv.data(), envp.data()), 0);
    // Let it start and save a while, then kill it at some point of a save.
    const auto started = Clock::now();
    while (!fs::exists(target) && seconds_since(started) < 20) std::this_thread::sleep_for(5ms);
    // After the target appears (waiting up to 20 s), random() % 80 adds 20 to 99 ms, so the kill
    // lands at varying points of later saves.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    ASSERT_TRUE(fs::exists(target));
    const auto text = read_file(target);
    // Whenever the kill struck, the target must hold one whole record.
    ASSERT_TRUE(ordered_json::accept(text)) << "unparsable target of " << text.size() << " bytes";
    const auto record = ordered_json::parse(text);
    // Round 0 carries the 450002-byte payload and round 1 the 400000-byte one.
    const auto expected_size = record["round"] == 0 ? 450002u : 400000u;
    EXPECT_EQ(record["payload"].get<std::string>().size(), expected_size);
  }
  posix_spawn_file_actions_destroy(&quiet);
  // At most stray hidden temporary files stay beside the target.
  const std::regex stray(R"(\.state\.json\.[a-z0-9_]+\.tmp)");
  for (const auto& name : names_in(folder)) {
    if (name != "state.json") {
      EXPECT_TRUE(std::regex_match(name, stray)) << name;
    }
  }
}

TEST(SaveJson, RemovesOnlyStaleTemporaryFilesOfItsTarget) {
  const auto folder = make_temp_dir("stale");
  const auto target = folder / "state.json";
  // Five minutes back counts as stale here; the fresh file keeps the current time.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  const auto make = [&](const std::string& name, bool stale) {
    write_file(folder / name, "x");
    if (stale) fs::last_write_time(folder / name, old);
  };
  // Left behind by killed saves of this target, long ago.
  make(".state.json.ab12cd_3.tmp", true);
  make(".state.json.zz.tmp", true);
  // A save of this target that may still be running.
  make(".state.json.fresh123.tmp", false);
  // Not this target's temporary files.
  make(".other.json.ab12cd_3.tmp", true);
  make("state.json.ab12cd_3.tmp", true);
  make(".state.json.tmp", true);
  make(".state.json.ab12cd_3.tmp.keep", true);
  make(".state.jsonX.ab12cd_3.tmp", true);
  // A folder and a link with matching names are both kept; only regular files are removed.
  fs::create_directory(folder / ".state.json.folder.tmp");
  fs::last_write_time(folder / ".state.json.folder.tmp", old);
  fs::create_symlink(folder / "state.json.ab12cd_3.tmp", folder / ".state.json.link.tmp");

  EXPECT_EQ(printed([&] { save_json_atomically(target.string(), ordered_json{{"a", 1}}); }), "");
  EXPECT_EQ(read_file(target), R"({"a": 1})");
  std::vector<std::string> expected{".other.json.ab12cd_3.tmp",  ".state.json.ab12cd_3.tmp.keep", ".state.json.folder.tmp",
                                    ".state.json.fresh123.tmp", ".state.json.link.tmp",          ".state.json.tmp",
                                    ".state.jsonX.ab12cd_3.tmp", "state.json",                    "state.json.ab12cd_3.tmp"};
  auto names = names_in(folder);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

// ---------------------------------------------------------------------------
// Bounded read

// The bound holds on what is read, not only on the size the file had when it
// was opened. A kernel report is a regular file whose size says 0 however
// much it holds; this process's memory map runs to some tens of kilobytes.
TEST(BoundedRead, TheBoundHoldsOnWhatIsReadNotOnlyOnTheSizeAtOpen) {
  const fs::path report = "/proc/self/smaps";
  if (!fs::exists(report)) GTEST_SKIP() << "no " << report;
  ASSERT_EQ(fs::file_size(report), 0u);
  ASSERT_GT(read_file(report).size(), 8192u);
  const std::string path = (make_temp_dir("records") / "record.json").string();
  // The report is reached through a link named like a record, so the read has to follow the link.
  fs::create_symlink(report, path);
  struct Case {
    const char* name;
    std::int64_t bound;
    bool refused;
  };
  // 4096 is below the more than 8192 bytes present, so the read must fail even though the size at
  // open was 0. 16 << 20, which is 16 MiB, fits.
  const Case cases[] = {
      {"past the bound", 4096, true},
      {"within the bound", 16 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused) {
      try {
        const std::string text = read_file_with_bound(path, c.bound);
        ADD_FAILURE() << "read " << text.size() << " bytes";
      } catch (const std::runtime_error& error) {
        // The message quotes the path as given and states the bound in bytes, here ending "is
        // larger than 4096 bytes".
        EXPECT_EQ(std::string(error.what()), "'" + path + "' is larger than " + std::to_string(c.bound) + " bytes");
      }
    } else {
      const std::string text = read_file_with_bound(path, c.bound);
      EXPECT_GT(text.size(), 8192u);
      EXPECT_LE(text.size(), static_cast<std::size_t>(c.bound));
    }
  }
}

// ---------------------------------------------------------------------------
// Folder size

TEST(FolderSize, CountsFilesAndFileLinksButNotFolderLinks) {
  const auto outside = make_temp_dir("outside");
  write_file(outside / "big.bin", std::string(4096, 'x'));
  write_file(outside / "folder" / "content.bin", std::string(8192, 'x'));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> build;
    std::int64_t expected;
  };
  // Sizes are whole kilobytes of the summed bytes, rounded down. 1023 gives 0, 1024 gives 1, and
  // 1024 + 1023 = 2047 gives 1, so files are not rounded one by one.
  const std::vector<Case> cases{
      {"empty", [](const fs::path&) {}, 0},
      {"1023 bytes", [](const fs::path& f) { write_file(f / "a", std::string(1023, 'x')); }, 0},
      {"1024 bytes", [](const fs::path& f) { write_file(f / "a", std::string(1024, 'x')); }, 1},
      {"2047 bytes in two files",
       [](const fs::path& f) {
         write_file(f / "a", std::string(1024, 'x'));
         write_file(f / "b", std::string(1023, 'x'));
       },
       1},
      {"link to a file elsewhere", [&](const fs::path& f) { fs::create_symlink(outside / "big.bin", f / "link"); }, 4},
      {"dangling link", [](const fs::path& f) { fs::create_symlink(f / "missing", f / "link"); }, 0},
      {"link to a folder", [&](const fs::path& f) { fs::create_directory_symlink(outside / "folder", f / "link"); }, 0},
      {"nested folders and a hard link",
       [](const fs::path& f) {
         write_file(f / "x" / "y" / "a", std::string(2048, 'x'));
         write_file(f / "x" / "b", std::string(1024, 'x'));
         // The hard link is counted again: 2048 + 1024 + 1024 = 4096 bytes, which is 4. A file
         // link counts its 4096-byte target, while dangling and folder links add nothing.
         fs::create_hard_link(f / "x" / "b", f / "x" / "y" / "b2");
       },
       4},
  };
  for (const auto& c : cases) {
    const auto folder = make_temp_dir("size");
    c.build(folder);
    std::int64_t size = -1;
    // Each case also checks that sizing prints nothing.
    EXPECT_EQ(printed([&] { size = get_folder_size_kb(folder.string()); }), "") << c.name;
    EXPECT_EQ(size, c.expected) << c.name;
  }
  // A folder that does not exist measures 0, again without printing.
  std::int64_t missing = -1;
  EXPECT_EQ(printed([&] { missing = get_folder_size_kb((outside / "nothing").string()); }), "");
  EXPECT_EQ(missing, 0);
}

// ---------------------------------------------------------------------------
// Delete

TEST(DeleteDirectory, RemovesWithoutFollowingLinks) {
  // These files lie outside the deleted trees and are checked after every case to show that no
  // link was followed.
  const auto outside = make_temp_dir("keep");
  write_file(outside / "precious.txt", "data");
  write_file(outside / "sub" / "more.txt", "data");
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> build;  // returns the path to delete
    bool leaves_nothing;
    bool prints_success;
  };
  // A missing path counts as success but prints no removal message.
  const std::vector<Case> cases{
      {"missing", [](const fs::path& f) { return f / "missing"; }, true, false},
      {"tree with links to outside",
       [&](const fs::path& f) {
         write_file(f / "app" / "bin" / "tool", "x");
         fs::create_directory_symlink(outside, f / "app" / "bin" / "linked_folder");
         fs::create_symlink(outside / "precious.txt", f / "app" / "linked_file");
         return f / "app";
       },
       true, true},
      {"link at the top",
       [&](const fs::path& f) {
         // Only the link is removed; the folder it names keeps its files.
         fs::create_directory_symlink(outside, f / "top");
         return f / "top";
       },
       true, true},
      {"single file",
       [](const fs::path& f) {
         write_file(f / "file.txt", "x");
         return f / "file.txt";
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = c.build(make_temp_dir("delete"));
    const auto start = Clock::now();
    bool result = false;
    const auto output = printed([&] { result = delete_directory(path.string()); });
    // Staying under 0.09 s, shorter than one 0.1 s retry interval, shows that a first attempt that
    // succeeds does not pause.
    EXPECT_LT(seconds_since(start), 0.09);  // no pause when the first removal succeeds
    EXPECT_TRUE(result);
    // symlink_status is used so that a leftover dangling link would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(output, c.prints_success ? "[INFO]: Successfully removed directory: " + path.string() + "\n" : "");
    EXPECT_EQ(read_file(outside / "precious.txt"), "data");
    EXPECT_EQ(read_file(outside / "sub" / "more.txt"), "data");
  }
}

// Claims that `path` is a junction until `until`: deletion never descends
// into it, and the non-empty folder it really is cannot be removed as one
// entry, so the tree above it stays.
class JunctionUntil : public orvel::platform::DirectoryJunctions {
 public:
  // until_ is compared with the steady clock on every query, so the claim lapses by itself.
  JunctionUntil(fs::path path, Clock::time_point until) : path_(std::move(path)), until_(until) {}
  bool is_junction(const fs::path& path) override { return path == path_ && Clock::now() < until_; }

 private:
  fs::path path_;
  Clock::time_point until_;
};

TEST(DeleteDirectory, RetriesUntilTheFolderCanGo) {
  const auto path = make_temp_dir("retry") / "locked";
  write_file(path / "busy" / "file", "x");
  const auto start = Clock::now();
  // The junction claim holds for 3 s, so removal keeps failing until then.
  JunctionUntil blocker(path / "busy", start + 3s);
  // This installs blocker as the directory-junction service for this scope only.
  orvel::platform::ScopedService<orvel::platform::DirectoryJunctions> scope(blocker);
  bool result = false;
  const auto output = printed([&] { result = delete_directory(path.string()); });
  const double elapsed = seconds_since(start);
  EXPECT_TRUE(result);
  EXPECT_GE(elapsed, 3.0);
  // Retried every tenth of a second, so it goes soon after it can; far
  // below the ten seconds after which the removal gives up, with room for
  // a machine busy with other tests.
  EXPECT_LT(elapsed, 4.0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(output, "[INFO]: Successfully removed directory: " + path.string() + "\n");
}

TEST(DeleteDirectory, GivesUpSilentlyAfterTenSeconds) {
  const auto path = make_temp_dir("never") / "locked";
  write_file(path / "busy" / "file", "x");
  write_file(path / "other", "x");
  const auto start = Clock::now();
  // An hour outlasts the ten-second limit, so removal can never succeed.
  JunctionUntil blocker(path / "busy", start + 1h);
  orvel::platform::ScopedService<orvel::platform::DirectoryJunctions> scope(blocker);
  bool result = true;
  const auto output = printed([&] { result = delete_directory(path.string()); });
  const double elapsed = seconds_since(start);
  EXPECT_FALSE(result);
  EXPECT_GE(elapsed, 10.0);
  // The elapsed time must be at least the 10 s limit, with half a second of room.
  EXPECT_LT(elapsed, 10.5);
  // Giving up returns false and prints nothing.
  EXPECT_EQ(output, "");
  // What could go is gone; the junction and what lies behind it are untouched.
  EXPECT_FALSE(fs::exists(path / "other"));
  EXPECT_EQ(read_file(path / "busy" / "file"), "x");
}

// ---------------------------------------------------------------------------
// Path texts

TEST(PathText, LastComponentAndAbsoluteness) {
  struct Case {
    const char* platform;
    std::string path;
    std::string leaf;
    bool absolute;
  };
  // Trailing separators are ignored, and a root has an empty last component. ~, $HOME and
  // %ProgramFiles% are not expanded, so they count as relative. Windows accepts both slash kinds,
  // and a drive letter alone or followed by a name is relative. A rooted path without a drive is
  // absolute, and so is a share path, whose root gives an empty last component.
  const Case cases[] = {
      {"Linux", "/home/ann/Applications", "Applications", true},
      {"Linux", "/home/ann/Applications//", "Applications", true},
      {"Linux", "/", "", true},
      {"Linux", "~", "~", false},
      {"Linux", "$HOME/x", "x", false},
      {"Linux", "relative/components", "components", false},
      {"Linux", "C:\\x\\components", "C:\\x\\components", false},  // a backslash is a name character here
      {"Darwin", "/Applications/Corvantis Vantrel.app", "Corvantis Vantrel.app", true},
      {"Windows", "C:\\Program Files\\Corvantis\\", "Corvantis", true},
      {"Windows", "C:/Program Files/Corvantis Vantrel", "Corvantis Vantrel", true},
      {"Windows", "C:\\", "", true},
      {"Windows", "C:", "", false},
      {"Windows", "C:folder", "folder", false},
      {"Windows", "\\\\server\\share", "", true},
      {"Windows", "\\\\server\\share\\Corvantis Vantrel", "Corvantis Vantrel", true},
      {"Windows", "\\Program Files", "Program Files", true},
      {"Windows", "%ProgramFiles%\\Corvantis", "Corvantis", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.path);
    EXPECT_EQ(last_path_component(c.path, c.platform), c.leaf);
    EXPECT_EQ(is_absolute_path(c.path, c.platform), c.absolute);
  }
}

// ---------------------------------------------------------------------------
// Create

TEST(CreateDirectory, CreatesParentsAndAcceptsWhatExists) {
  const auto base = make_temp_dir("create");
  fs::create_directories(base / "a");
  const auto deep = (base / "a" / "b" / "c").string();
  bool result = false;
  // This creates the missing b and c below the existing a, and the message shows the full path.
  EXPECT_EQ(printed([&] { result = create_directory(deep); }), "[INFO]: Created folder " + deep + "\n");
  EXPECT_TRUE(result);
  EXPECT_TRUE(fs::is_directory(deep));
  // An existing folder is not an error: the call returns true with a different message.
  EXPECT_EQ(printed([&] { result = create_directory(deep); }), "[INFO]: Folder " + deep + " already exists.\n");
  EXPECT_TRUE(result);

  write_file(base / "file", "x");
  const auto file = (base / "file").string();
  // A file at the name also reports "already exists" and returns true, and the file keeps its
  // content.
  EXPECT_EQ(printed([&] { result = create_directory(file); }), "[INFO]: Folder " + file + " already exists.\n");
  EXPECT_TRUE(result);
  EXPECT_EQ(read_file(file), "x");

  const auto below_file = (base / "file" / "sub").string();
  const auto output = printed([&] { result = create_directory(below_file); });
  EXPECT_FALSE(result);
  // rfind from position 0 checks for a prefix; the system's error text after it is not checked.
  EXPECT_EQ(output.rfind("[ERROR]: Error creating the folder " + below_file + ": ", 0), 0u) << output;
}

// ---------------------------------------------------------------------------
// Copy

TEST(CopyOsAgnostic, MergesTreesKeepingModesAndTimes) {
  const auto base = make_temp_dir("copy");
  write_file(base / "outside.txt", "linked content");
  write_file(base / "src" / "a.txt", "new a");
  write_file(base / "src" / "sub" / "b.txt", "b");
  fs::create_symlink(base / "outside.txt", base / "src" / "link.txt");
  fs::permissions(base / "src" / "a.txt", fs::perms(0640));
  write_file(base / "src" / "sub" / "read_only.txt", "frozen");
  fs::permissions(base / "src" / "sub" / "read_only.txt", fs::perms(0444));
  // Setting the time 48 hours back makes a kept source time clearly differ from a fresh copy time.
  const auto old_time = fs::last_write_time(base / "src" / "a.txt") - std::chrono::hours(48);
  fs::last_write_time(base / "src" / "a.txt", old_time);
  // This is longer than the new content, so a copy that overwrote without truncating would leave a
  // tail behind.
  write_file(base / "dst" / "a.txt", "old a that is longer");
  // This file is absent from the source, and the merge must leave it in place.
  write_file(base / "dst" / "keep.txt", "kept");

  copy_os_agnostic((base / "src").string(), (base / "dst").string());
  EXPECT_EQ(read_file(base / "dst" / "a.txt"), "new a");
  EXPECT_EQ(mode_of(base / "dst" / "a.txt"), 0640u);
  EXPECT_EQ(fs::last_write_time(base / "dst" / "a.txt"), old_time);
  EXPECT_EQ(read_file(base / "dst" / "keep.txt"), "kept");
  EXPECT_EQ(read_file(base / "dst" / "sub" / "b.txt"), "b");
  EXPECT_EQ(read_file(base / "dst" / "sub" / "read_only.txt"), "frozen");
  EXPECT_EQ(mode_of(base / "dst" / "sub" / "read_only.txt"), 0444u);
  EXPECT_FALSE(fs::is_symlink(base / "dst" / "link.txt"));
  // The link is copied as a regular file holding its target's content.
  EXPECT_EQ(read_file(base / "dst" / "link.txt"), "linked content");

  // A single file goes into an existing folder under its own name.
  copy_os_agnostic((base / "outside.txt").string(), (base / "dst" / "sub").string());
  EXPECT_EQ(read_file(base / "dst" / "sub" / "outside.txt"), "linked content");

  EXPECT_THROW(copy_os_agnostic((base / "missing").string(), (base / "dst2").string()), std::exception);
}

TEST(CopyOsAgnostic, MacUsesDittoAndRaisesItsFailure) {
  // The Darwin platform name switches the copy to ditto, and the recording runner keeps each call
  // instead of running a program.
  orvel::platform::ScopedPlatformName mac("Darwin");
  orvel::test::RecordingProgramRunner runner;
  orvel::platform::ScopedService<orvel::platform::ProgramRunner> scope(runner);
  copy_os_agnostic("/src/App.app", "/dst/App.app");
  ASSERT_EQ(runner.calls().size(), 1u);
  EXPECT_EQ(runner.calls()[0].program, "ditto");
  EXPECT_EQ(runner.calls()[0].arguments, (std::vector<std::string>{"/src/App.app", "/dst/App.app"}));

  // The runner now answers with exit status 1 and an error text.
  runner.set_handler([](const orvel::test::ProgramCall&) {
    return orvel::test::RecordingProgramRunner::exited(1, "", "ditto: /src/App.app: No such file or directory\n");
  });
  std::string message;
  const auto output = printed([&] {
    try {
      copy_os_agnostic("/src/App.app", "/dst/App.app");
    } catch (const std::exception& error) {
      message = error.what();
    }
  });
  EXPECT_EQ(output, "");
  // The exception carries the exit status and the error text without its trailing newline, and
  // nothing is printed.
  EXPECT_EQ(message, "ditto failed with exit status 1: ditto: /src/App.app: No such file or directory");
}

}  // namespace
