// Archive extraction: listing, cleaning of the target, member-by-member
// extraction and the macOS tool path, with hostile archives.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvel/engine/manager.h"
#include "orvel/platform/platform.h"
#include "orvel/platform/program_runner.h"
#include "support/engine_harness.h"
#include "support/recording_program_runner.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using orvel::test::OperationRun;
using orvel::test::read_file;
using orvel::test::write_file;
using orvel::test::ZipBuilder;

namespace {

// Collects what one call to decompress_zip produced: its return value, everything it printed and
// the progress events the harness recorded, so each test can check all three.
struct Extraction {
  bool result = false;
  std::string output;
  std::vector<std::string> events;
};

// Stdout is captured around the whole operation, so `output` holds every log line the manager
// printed, and `events` holds the harness's recorded event names in the order they arrived.
Extraction extract(OrvelBaseManager& manager, const fs::path& zip, const fs::path& target) {
  Extraction run;
  testing::internal::CaptureStdout();
  OperationRun operation(manager, [&] { run.result = manager.decompress_zip(zip.string(), target.string()); });
  run.output = testing::internal::GetCapturedStdout();
  run.events = operation.events();
  return run;
}

// Every entry below `folder`, links not followed.
std::vector<std::string> tree(const fs::path& folder) {
  // A missing folder gives an empty list rather than an error, so tests can check a target that
  // extraction never created.
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    // Paths are relative to `folder` with forward slashes and sorted afterwards, so the result
    // compares equal across platforms whatever order the iterator visits entries in.
    names.push_back(fs::relative(it->path(), folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ZipListing, TopLevelItemsInFirstOrder) {
  const auto folder = orvel::test::make_temp_dir("listing");
  // The listing keeps top-level names in the order they first appear and calls a name "dir" if any
  // member lies below it. For example "a" is first seen as a file, but "a/x" follows, so it is
  // listed as "a":"dir", still in third place.
  ZipBuilder().directory("App/").file("App/bin/run", "x").file("notes.txt", "n").file("a", "1").file("a/x", "2")
      .write(folder / "one.zip");
  OrvelBaseManager manager(nullptr);
  const auto listing = manager.get_zip_contents((folder / "one.zip").string());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->dump(), R"({"App":"dir","notes.txt":"file","a":"dir"})");

  // Text that is not an archive makes get_zip_contents return an empty result and print a generic
  // error line rather than throw.
  write_file(folder / "broken.zip", "not an archive");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(manager.get_zip_contents((folder / "broken.zip").string()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[ERROR]: An unexpected error occurred: "), std::string::npos);
}

TEST(ZipExtraction, ReplacesListedItemsAndKeepsTheRest) {
  const auto folder = orvel::test::make_temp_dir("replace");
  const auto target = folder / "target";
  write_file(target / "App" / "old.bin", "old");
  write_file(target / "notes.txt", "old notes");
  write_file(target / "keep.txt", "mine");
  ZipBuilder().directory("App/").file("App/bin/run", "new run").file("notes.txt", "new notes").write(folder / "a.zip");

  OrvelBaseManager manager(nullptr);
  const auto run = extract(manager, folder / "a.zip", target);
  EXPECT_TRUE(run.result) << run.output;
  // Only the top-level names in the archive ("App" and "notes.txt") are deleted first, so the
  // stale App/old.bin is gone while keep.txt, which the archive does not name, survives untouched.
  EXPECT_EQ(tree(target), (std::vector<std::string>{"App", "App/bin", "App/bin/run", "keep.txt", "notes.txt"}));
  EXPECT_EQ(read_file(target / "App/bin/run"), "new run");
  EXPECT_EQ(read_file(target / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(folder / "a.zip")) << "the archive is deleted after success";
  EXPECT_NE(run.output.find("[INFO]: Deleting App from " + target.string() + "\n"), std::string::npos);
  EXPECT_NE(run.output.find("[INFO]: Deleting notes.txt from "), std::string::npos);
  EXPECT_NE(run.output.find("[INFO]: Extracting a.zip...\n"), std::string::npos);
  // The archive has three members (App/, App/bin/run, notes.txt), and progress ends at 3 of 3,
  // matching one unit per member.
  EXPECT_EQ(run.events, (std::vector<std::string>{"task", "total", "task", "total", "task", "total", "step"}));
  EXPECT_EQ(manager.progress.current.load(), 3);
  EXPECT_EQ(manager.progress.end.load(), 3);
}

TEST(ZipExtraction, EmptyArchive) {
  const auto folder = orvel::test::make_temp_dir("empty");
  ZipBuilder().write(folder / "e.zip");
  OrvelBaseManager manager(nullptr);
  // A progress left over from earlier work must not survive: an archive with no members resets it
  // to 0 and reports only the final step.
  manager.set_progress(5, 10);
  const auto run = extract(manager, folder / "e.zip", folder / "target");
  EXPECT_TRUE(run.result) << run.output;
  EXPECT_EQ(manager.get_progress(), 0);
  EXPECT_EQ(run.events, std::vector<std::string>{"step"});
  EXPECT_FALSE(fs::exists(folder / "e.zip"));
}

TEST(ZipExtraction, UnsafeNamesLandInsideTheTarget) {
  // The platform name is switched per pass, so separator rules change: a backslash only splits a
  // path when the name is "Windows".
  for (const std::string platform : {"Linux", "Windows"}) {
    SCOPED_TRACE(platform);
    orvel::platform::ScopedPlatformName name(platform);
    const auto folder = orvel::test::make_temp_dir("names");
    const auto target = folder / "deep" / "target";
    auto builder = ZipBuilder().file("../x", "1").file("/y", "2").file("C:/z", "3").file("./w", "4")
                       .file("a/../../../v", "5");
    if (platform == "Windows") builder.file("..\\..\\u", "6");
    builder.write(folder / "n.zip");

    OrvelBaseManager manager(nullptr);
    const auto run = extract(manager, folder / "n.zip", target);
    EXPECT_TRUE(run.result) << run.output;
    std::vector<std::string> expected{"a", "a/v", "w", "x", "y", "z"};
    if (platform == "Windows") expected.push_back("u");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(target), expected);
    // The expected listing of the whole temp folder is built from `expected`. The archive is
    // deleted on success, so "n.zip" is added and then erased again, and only the nested target
    // remains.
    std::vector<std::string> everything{"deep", "deep/target", "n.zip"};
    for (const auto& entry : expected) everything.push_back("deep/target/" + entry);
    std::sort(everything.begin(), everything.end());
    everything.erase(std::find(everything.begin(), everything.end(), "n.zip"));
    EXPECT_EQ(tree(folder), everything) << "nothing beside the target";
  }
}

TEST(ZipExtraction, LinksAreNeverCreatedOrFollowed) {
  const auto folder = orvel::test::make_temp_dir("links");
  const auto outside = folder / "outside";
  const auto target = folder / "target";
  fs::create_directories(outside);
  fs::create_directories(target);

  // A link member becomes a plain file holding the link text; a member stored
  // below it then has no folder to go to.
  ZipBuilder().symlink("link", outside.string()).file("link/below", "escaped").write(folder / "l.zip");
  OrvelBaseManager manager(nullptr);
  auto run = extract(manager, folder / "l.zip", target);
  EXPECT_FALSE(run.result);
  // The link member is written as an ordinary file whose contents are the link text, so nothing
  // can ever resolve through it.
  EXPECT_FALSE(fs::is_symlink(target / "link"));
  EXPECT_EQ(read_file(target / "link"), outside.string());
  EXPECT_NE(run.output.find("[ERROR]: Error extracting l.zip: "), std::string::npos) << run.output;
  // The outside folder stays empty: "link/below" fails because "link" is a file, and the failure
  // makes the run report false.
  EXPECT_TRUE(tree(outside).empty());
  EXPECT_TRUE(fs::exists(folder / "l.zip")) << "a failed extraction keeps the archive";

  // An existing link in the target: a listed name removes the link itself; a
  // name that reaches it past the cleaning is refused.
  fs::remove(target / "link");
  write_file(outside / "precious", "keep");
  // Both links point at a real folder outside the target that holds a file which must not be
  // touched.
  fs::create_directory_symlink(outside, target / "pre");
  fs::create_directory_symlink(outside, target / "listed");
  // "listed" is a top-level name, so cleaning removes the link itself before extraction.
  // "../pre/x" is listed under "..", so "pre" is never cleaned, and writing through its link is
  // refused.
  ZipBuilder().file("listed/new", "n").file("../pre/x", "escaped").write(folder / "p.zip");
  run = extract(manager, folder / "p.zip", target);
  EXPECT_FALSE(run.result);
  EXPECT_NE(run.output.find("symbolic link"), std::string::npos) << run.output;
  // symlink_status checks the entry itself, without following it, so this passes only if "listed"
  // is now a real directory and not the old link.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(target / "listed")));
  EXPECT_EQ(read_file(target / "listed/new"), "n");
  EXPECT_TRUE(fs::is_symlink(target / "pre"));
  EXPECT_EQ(tree(outside), std::vector<std::string>{"precious"});
  EXPECT_EQ(read_file(outside / "precious"), "keep");
}

TEST(ZipExtraction, CleaningFailureStopsCleaningButExtractionRuns) {
  const auto folder = orvel::test::make_temp_dir("clean-fail");
  const auto target = folder / "target";
  // Deleting "first.txt" as a file fails because it is a directory. The whole top-level listing
  // appears in the error, and cleaning stops before "second.txt".
  fs::create_directories(target / "first.txt");  // listed as a file, exists as a folder
  write_file(target / "second.txt", "old");
  ZipBuilder().file("first.txt", "1").file("second.txt", "2").write(folder / "c.zip");
  OrvelBaseManager manager(nullptr);
  const auto run = extract(manager, folder / "c.zip", target);
  EXPECT_FALSE(run.result);
  EXPECT_NE(run.output.find("[ERROR]: An error occurred while trying to delete {\"first.txt\":\"file\",\"second.txt\":\"file\"}: "),
            std::string::npos) << run.output;
  // After a failed clean the extraction still starts, and then fails on the same folder, so the
  // overall result is false.
  EXPECT_NE(run.output.find("[ERROR]: Failed to clean the extract path.\n[INFO]: Extracting c.zip...\n[ERROR]: Error extracting c.zip: "),
            std::string::npos) << run.output;
  EXPECT_EQ(read_file(target / "second.txt"), "old") << "items after the failure are left";
}

TEST(ZipExtraction, BackslashSeparatesFoldersOnlyOnWindows) {
  // Outside Windows "a\b.d" is one top-level name, cleaned like any other.
  const auto folder = orvel::test::make_temp_dir("backslash");
  const auto target = folder / "target";
  fs::create_directories(target / "a\\b.d" / "old");
  ZipBuilder().file("a\\b.d/new", "n").write(folder / "b.zip");
  OrvelBaseManager manager(nullptr);
  const auto run = extract(manager, folder / "b.zip", target);
  EXPECT_TRUE(run.result) << run.output;
  EXPECT_NE(run.output.find("[INFO]: Deleting a\\b.d from "), std::string::npos) << run.output;
  EXPECT_EQ(tree(target), (std::vector<std::string>{"a\\b.d", "a\\b.d/new"}));
}

// An unknown platform name still gets the target cleaned, so a.txt is gone, but no extraction
// happens and the archive is kept.
TEST(ZipExtraction, UnsupportedPlatformCleansButDoesNotExtract) {
  orvel::platform::ScopedPlatformName other("Plan9");
  const auto folder = orvel::test::make_temp_dir("other-os");
  write_file(folder / "target" / "a.txt", "old");
  ZipBuilder().file("a.txt", "new").write(folder / "o.zip");
  OrvelBaseManager manager(nullptr);
  const auto run = extract(manager, folder / "o.zip", folder / "target");
  EXPECT_FALSE(run.result);
  EXPECT_NE(run.output.find("[ERROR]: Unsupported operating system.\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "target" / "a.txt"));
  EXPECT_TRUE(fs::exists(folder / "o.zip"));
}

TEST(ZipExtraction, CancelStopsAfterTheCurrentMember) {
  const auto folder = orvel::test::make_temp_dir("cancel");
  ZipBuilder().file("1", "a").file("2", "b").file("3", "c").write(folder / "k.zip");
  OrvelBaseManager manager(nullptr);
  // The cancel is raised before the run. The first member is still written, and the check after it
  // stops the loop, so only "1" exists and no final "step" event is recorded.
  manager.terminate_thread();
  const auto run = extract(manager, folder / "k.zip", folder / "target");
  EXPECT_FALSE(run.result);
  EXPECT_EQ(tree(folder / "target"), std::vector<std::string>{"1"});
  EXPECT_EQ(run.events, (std::vector<std::string>{"task", "total"}));
  EXPECT_TRUE(fs::exists(folder / "k.zip"));
  EXPECT_EQ(run.output.find("[ERROR]"), std::string::npos) << "a cancel prints nothing";
}

namespace {

// One member of an archive written byte by byte, its directory entry free to
// disagree with its data.
struct RawMember {
  // The member name is written unchanged into both the local header and the directory entry.
  std::string name;
  std::string data;  // as stored: raw deflate data when `deflated`
  bool deflated = false;
  // The checksum both headers announce. Tests flip bits in it to make it disagree with the data.
  std::uint32_t crc = 0;
  // Goes into the uncompressed-size field of both headers. The compressed-size field always comes
  // from `data.size()`.
  std::uint32_t size = 0;  // the size the headers announce
};

std::string raw_deflate(const std::string& plain) {
  // Window bits of -15 make zlib write raw deflate with no zlib header or trailer, which is the
  // form a ZIP member stores.
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Sizing the output with deflateBound lets a single deflate call with Z_FINISH complete the
  // stream, which the Z_STREAM_END check relies on.
  std::string out(deflateBound(&stream, plain.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The buffer is trimmed to the bytes actually produced, since the bound is an upper limit.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::uint32_t crc_of(const std::string& plain) {
  // Seeding with 0 gives the standard CRC-32 of the whole string, the value a sound ZIP entry
  // records.
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
}

void put16(std::string& out, std::uint32_t value) {
  // Little-endian order, as ZIP fields use: 0x1234 is written as 0x34 then 0x12.
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  // The low half goes first, so 0x12345678 becomes 78 56 34 12.
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Local headers with data, the central directory, its end record.
void write_raw_zip(const fs::path& path, const std::vector<RawMember>& members) {
  std::string bytes;
  std::string directory;
  for (const auto& member : members) {
    // The local header's position is taken before anything for this member is appended; the
    // directory entry later points back to it.
    const auto offset = static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t method = member.deflated ? 8 : 0;
    // The local header and the directory entry share these fields in the same order, so any
    // disagreement between them comes only from what a test puts into the member.
    const auto common = [&](std::string& out) {
      put16(out, 0);  // flags
      put16(out, method);
      put16(out, 0);       // time
      put16(out, 0x21);    // date: 1980-01-01
      put32(out, member.crc);
      put32(out, static_cast<std::uint32_t>(member.data.size()));
      put32(out, member.size);
      put16(out, static_cast<std::uint32_t>(member.name.size()));
      put16(out, 0);  // extra field
    };
    put32(bytes, 0x04034b50);
    put16(bytes, 20);
    common(bytes);
    // The data follows the name directly, since the extra field length is written as 0.
    bytes += member.name + member.data;

    put32(directory, 0x02014b50);
    // The upper byte of "version made by" tells readers to take the external attributes as a Unix
    // mode.
    put16(directory, (3 << 8) | 20);  // made on Unix
    put16(directory, 20);
    common(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    // A regular file with mode 0644, held in the upper 16 bits of the external attributes.
    put32(directory, 0100644u << 16);
    put32(directory, offset);
    directory += member.name;
  }
  // The end record must point to where the central directory starts, which is right after the last
  // member's data.
  const auto directory_offset = static_cast<std::uint32_t>(bytes.size());
  bytes += directory;
  put32(bytes, 0x06054b50);
  put16(bytes, 0);
  put16(bytes, 0);
  // The entry count is written twice, once for this disk and once in total, with both disk numbers
  // 0.
  put16(bytes, static_cast<std::uint32_t>(members.size()));
  put16(bytes, static_cast<std::uint32_t>(members.size()));
  put32(bytes, static_cast<std::uint32_t>(directory.size()));
  put32(bytes, directory_offset);
  put16(bytes, 0);
  write_file(path, bytes);
}

}  // namespace

TEST(ZipExtraction, MemberWhoseDataDisagreesWithItsDirectoryEntryFails) {
  // 40 << 20 is 41,943,040 zero bytes. They deflate to a tiny stream that expands far beyond the
  // 1000 bytes announced below.
  const std::string zeros(40 << 20, '\0');
  const std::string ten = "0123456789";
  struct Case {
    const char* what;
    RawMember member;
  };
  const Case cases[] = {
      {"expands far past its size", {"big.bin", raw_deflate(zeros), true, crc_of(zeros), 1000}},
      {"deflated data ends short of its size", {"short.bin", raw_deflate(ten), true, crc_of(ten), 1 << 20}},
      {"stored data ends short of its size", {"short.bin", ten, false, crc_of(ten), 1 << 20}},
      {"a different checksum", {"sum.bin", ten, false, crc_of(ten) ^ 1, 10}},
      {"a different checksum, deflated", {"sum.bin", raw_deflate(ten), true, crc_of(ten) ^ 0x100, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto folder = orvel::test::make_temp_dir("mismatch");
    const auto target = folder / "target";
    // A sound member first: what comes before the bad one is written.
    write_raw_zip(folder / "m.zip", {{"ok.txt", "fine", false, crc_of("fine"), 4}, c.member});
    OrvelBaseManager manager(nullptr);
    const auto run = extract(manager, folder / "m.zip", target);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(read_file(target / "ok.txt"), "fine");
    const std::string line = "[ERROR]: Error extracting m.zip: ";
    const auto at = run.output.find(line);
    EXPECT_NE(at, std::string::npos) << run.output;
    // The search starts at the error line, so the quoted member name must appear in or after it,
    // not just anywhere in the output.
    EXPECT_NE(run.output.find("'" + c.member.name + "'", at == std::string::npos ? 0 : at), std::string::npos)
        << "names the member: " << run.output;
    EXPECT_TRUE(fs::exists(folder / "m.zip")) << "a failed extraction keeps the archive";
    const auto written = target / c.member.name;
    // A partly written member may remain, but it must be cut off at the announced size. For
    // "big.bin" that is at most 1000 bytes, not 40 MiB.
    if (fs::exists(written)) {
      EXPECT_LE(fs::file_size(written), c.member.size) << "nothing past the announced size";
    }
  }

  // The same writer with agreeing entries gives a sound archive.
  const auto folder = orvel::test::make_temp_dir("agree");
  // With sizes and checksums that match, both the deflated and the stored member extract to the
  // same ten bytes, which shows the failures above come from the mismatches alone.
  write_raw_zip(folder / "a.zip", {{"d.bin", raw_deflate(ten), true, crc_of(ten), 10}, {"s.bin", ten, false, crc_of(ten), 10}});
  OrvelBaseManager manager(nullptr);
  const auto run = extract(manager, folder / "a.zip", folder / "target");
  EXPECT_TRUE(run.result) << run.output;
  EXPECT_EQ(read_file(folder / "target" / "d.bin"), ten);
  EXPECT_EQ(read_file(folder / "target" / "s.bin"), ten);
}

// --- macOS: extraction with the system tool ------------------------------------

namespace {

// A `ditto` on PATH for the look-up; the runs themselves go to a recording runner.
struct DittoStandIn {
  // Members are set up in declaration order, so the temp folder exists before PATH is pointed at
  // it, and the runner exists before the scope that installs it. Destruction runs in reverse, so
  // the scope goes before the runner.
  fs::path bin = orvel::test::make_temp_dir("ditto-bin");
  orvel::test::ScopedEnv path{"PATH", bin.c_str()};
  orvel::test::RecordingProgramRunner runner;
  orvel::platform::ScopedService<orvel::platform::ProgramRunner> scope{runner};
  orvel::platform::ScopedPlatformName darwin{"Darwin"};

  DittoStandIn() {
    // Writes a do-nothing shell script and makes it executable, so looking up "ditto" on PATH
    // finds this file.
    write_file(bin / "ditto", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / "ditto", fs::perms::owner_all);
  }
};

}  // namespace

TEST(DittoExtraction, RunsTheToolAndTidiesUp) {
  DittoStandIn ditto;
  const auto folder = orvel::test::make_temp_dir("ditto-ok");
  const auto target = folder / "target";
  // The "__MACOSX" folder is removed after the tool runs, and the listed "installer.app" is
  // removed before it.
  fs::create_directories(target / "__MACOSX" / "junk");
  write_file(target / "installer.app" / "old", "old");
  // Bundle links that stay inside the archive are fine for the tool.
  ZipBuilder().directory("installer.app/").file("installer.app/Versions/A/lib", "l")
      .symlink("installer.app/Versions/Current", "A").symlink("installer.app/lib", "Versions/Current/lib")
      .write(folder / "b.zip");
  OrvelBaseManager manager(nullptr);
  const auto run = extract(manager, folder / "b.zip", target);
  EXPECT_TRUE(run.result) << run.output;
  const auto calls = ditto.runner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, (ditto.bin / "ditto").string());
  // The recorded call uses the full path found on PATH and passes the archive and target as given.
  EXPECT_EQ(calls[0].arguments,
            (std::vector<std::string>{"-xk", "--rsrc", (folder / "b.zip").string(), target.string()}));
  EXPECT_FALSE(fs::exists(target / "installer.app")) << "cleaned before the tool ran";
  EXPECT_FALSE(fs::exists(target / "__MACOSX"));
  EXPECT_FALSE(fs::exists(folder / "b.zip"));
  // The tool path reports only one task and total, then a step, with no per-member events.
  EXPECT_EQ(run.events, (std::vector<std::string>{"task", "total", "step"}));
}

TEST(DittoExtraction, FailuresAndRefusals) {
  DittoStandIn ditto;
  const auto folder = orvel::test::make_temp_dir("ditto-fail");
  const auto target = folder / "target";
  fs::create_directories(target);
  OrvelBaseManager manager(nullptr);

  // The tool fails with no output: two bare error lines, the archive stays.
  ZipBuilder().file("a", "1").write(folder / "f.zip");
  // A tool that exits with 1 and prints nothing still gives two error lines, both with empty text,
  // and the archive is kept.
  ditto.runner.set_handler([](const orvel::test::ProgramCall&) { return orvel::test::RecordingProgramRunner::exited(1); });
  auto run = extract(manager, folder / "f.zip", target);
  EXPECT_FALSE(run.result);
  EXPECT_NE(run.output.find("[ERROR]: \n[ERROR]: \n"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(folder / "f.zip"));

  // Archives that would write outside the target never reach the tool.
  ditto.runner.set_handler({});
  const auto calls_before = ditto.runner.calls().size();
  ZipBuilder().file("../x", "1").write(folder / "u1.zip");
  ZipBuilder().file("/etc/x", "1").write(folder / "u2.zip");
  ZipBuilder().symlink("app/escape", "../../outside").write(folder / "u3.zip");
  ZipBuilder().symlink("app/abs", "/etc").write(folder / "u4.zip");
  // A link followed by a member stored below its name would be written through the link, so the
  // archive is refused before the tool runs.
  ZipBuilder().symlink("l", "sub").file("l/x", "1").write(folder / "u5.zip");
  // The macOS file system ignores case and Unicode normalization: these reach
  // the link too.
  ZipBuilder().symlink("Link", "sub").file("link/x", "1").write(folder / "u6.zip");
  ZipBuilder().symlink("caf\xC3\xA9", "sub").file("cafe\xCC\x81/x", "1").write(folder / "u7.zip");
  for (const char* name : {"u1.zip", "u2.zip", "u3.zip", "u4.zip", "u5.zip", "u6.zip", "u7.zip"}) {
    run = extract(manager, folder / name, target);
    EXPECT_FALSE(run.result) << name;
    EXPECT_NE(run.output.find(std::string("[ERROR]: Error extracting ") + name + ": "), std::string::npos) << run.output;
  }
  // None of the seven refused archives produced a call.
  EXPECT_EQ(ditto.runner.calls().size(), calls_before);

  // A cancel raised before the call: the tool runs, the result is false.
  ZipBuilder().file("a", "1").write(folder / "c.zip");
  // The cancel does not stop the tool from being called. It only makes the result false and keeps
  // the archive.
  manager.terminate_thread();
  run = extract(manager, folder / "c.zip", target);
  EXPECT_FALSE(run.result);
  EXPECT_EQ(ditto.runner.calls().size(), calls_before + 1);
  EXPECT_TRUE(fs::exists(folder / "c.zip"));

  // No tool on the search path.
  orvel::test::ScopedEnv empty_path("PATH", orvel::test::make_temp_dir("no-bin").c_str());
  run = extract(manager, folder / "c.zip", target);
  EXPECT_FALSE(run.result);
  EXPECT_NE(run.output.find("[Error]: 'ditto' command-line utility not found. Cannot extract properly for macOS app.\n"),
            std::string::npos);
}
