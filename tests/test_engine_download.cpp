// Archive download against the loopback release server: addresses, resume,
// restart, the retry budget, statuses that are not retried, cancel.
//
// Five cases wait out the real 3-second pause between attempts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "orvel/engine/manager.h"
#include "orvel/platform/platform.h"
#include "support/engine_harness.h"
#include "support/loopback_server.h"
#include "support/release_server.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using orvel::test::LoopbackServer;
using orvel::test::OperationRun;
using orvel::test::pattern_bytes;
using orvel::test::read_file;
using orvel::test::Reply;

namespace {

using Clock = std::chrono::steady_clock;
// 1048576 bytes; sizes below are whole multiples of it.
constexpr std::int64_t MiB = 1 << 20;
// The address is kind, version, platform, then the archive name, which for the application kind is
// vantrel_<version>.zip.
const std::string ARCHIVE_PATH = "/vantrel/production/application/1.10/Linux/vantrel_1.10.zip";

// What one download leaves for the test to check: the result, the captured stdout, and the events
// and statistics texts collected by OperationRun.
struct Download {
  bool result = false;
  std::string output;
  std::vector<std::string> events;
  std::vector<std::string> statistics;
};

// Members are built in the order they are declared: the release scope needs the server's origin,
// and the manager is built after the Linux scope so that it takes that platform name.
class ArchiveDownload : public testing::Test {
 protected:
  LoopbackServer server;
  orvel::test::ScopedReleaseServer release{server.origin()};
  orvel::platform::ScopedPlatformName linux_name{"Linux"};
  OrvelBaseManager manager{nullptr};
  fs::path folder = orvel::test::make_temp_dir("download");
  fs::path file = folder / "vantrel_1.10.zip";

  // Runs download_archive through OperationRun with stdout captured; on_event is handed to
  // OperationRun so that a test can act on the engine as events arrive.
  Download download(const std::string& kind = "application", const std::string& version = "1.10",
                    std::function<void(OrvelBaseManager&, const std::string&)> on_event = {}) {
    Download run;
    testing::internal::CaptureStdout();
    OperationRun operation(
        manager, [&] { run.result = manager.download_archive(kind, version, file.string()); }, std::move(on_event));
    run.output = testing::internal::GetCapturedStdout();
    run.events = operation.events();
    run.statistics = operation.statistics();
    return run;
  }

  // True only if the file exists, has exactly size bytes, and matches the pattern the server
  // generates from offset 0.
  bool file_is_pattern(std::int64_t size) const {
    return fs::exists(file) && static_cast<std::int64_t>(fs::file_size(file)) == size &&
           read_file(file) == pattern_bytes(0, static_cast<std::size_t>(size));
  }
};

}  // namespace

// An earlier file at the target is replaced, the archive is asked for whole and uncompressed in
// one request, and progress reaches 100.
TEST_F(ArchiveDownload, FreshDownloadReplacesAnEarlierFile) {
  server.on(ARCHIVE_PATH, Reply::generated(10 * MiB));
  orvel::test::write_file(file, "left by an earlier run");
  const auto run = download();
  EXPECT_TRUE(run.result) << run.output;
  EXPECT_TRUE(file_is_pattern(10 * MiB));

  const auto requests = server.requests_for(ARCHIVE_PATH);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].has_header("Range"));
  const std::string encoding = requests[0].header("Accept-Encoding");
  // An archive must arrive as its plain bytes, so the request asks for no encoding or for identity
  // only.
  EXPECT_TRUE(encoding.empty() || encoding == "identity") << encoding;

  // One statistics line per MiB: 10 MiB gives 10 lines, the first reading 1.0 of 10.0 MB.
  ASSERT_EQ(run.statistics.size(), 10u);
  // The long form is "done / total MB - rate MB/s", each number with one decimal.
  const std::regex long_form(R"(\d+\.\d / 10\.0 MB - \d+\.\d MB/s)");
  for (const auto& text : run.statistics) EXPECT_TRUE(std::regex_match(text, long_form)) << text;
  EXPECT_EQ(run.statistics.front().substr(0, 12), "1.0 / 10.0 M");
  EXPECT_EQ(run.events.size(), 31u);
  EXPECT_EQ(run.events[0], "task");
  EXPECT_EQ(run.events[2], "total");
  EXPECT_EQ(run.events.back(), "step");
  EXPECT_EQ(manager.get_progress(), 100);
  EXPECT_EQ(run.output, "[INFO]: Downloading vantrel_1.10.zip...\n[INFO]: File vantrel_1.10.zip downloaded successfully.\n");
}

// Each kind and platform maps to its own address and archive name, and an unknown kind throws
// before anything is created.
TEST_F(ArchiveDownload, AddressesPerKindAndPlatform) {
  struct Case {
    const char* platform;
    const char* kind;
    const char* path;
  };
  const Case cases[] = {
      {"Linux", "models", "/vantrel/production/models/7/Linux/models_7.zip"},
      {"Windows", "binaries", "/vantrel/production/binaries/7/Windows/binaries_7.zip"},
      {"Darwin", "application", "/vantrel/production/application/7/Darwin/vantrel_7.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The scope is opened before platform_manager is built, so each case downloads for its own
    // platform.
    orvel::platform::ScopedPlatformName name(c.platform);
    OrvelBaseManager platform_manager(nullptr);
    server.on(c.path, Reply::text("zip bytes"));
    bool result = false;
    testing::internal::CaptureStdout();
    OperationRun run(platform_manager, [&] { result = platform_manager.download_archive(c.kind, "7", file.string()); });
    // The output is only captured so that it does not reach the console.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result);
    EXPECT_EQ(server.request_count(c.path), 1u);
    EXPECT_EQ(read_file(file), "zip bytes");
  }

  // "model" is not a known kind; the call throws invalid_argument even outside an operation
  // thread.
  EXPECT_THROW(manager.download_archive("model", "7", (folder / "x.zip").string()), std::invalid_argument);
  EXPECT_FALSE(fs::exists(folder / "x.zip"));
}

// The first reply breaks off after 4 MiB, that is 4194304 bytes, so the retry asks for the rest
// from exactly that offset and the finished file is whole.
TEST_F(ArchiveDownload, DroppedConnectionResumesWithRange) {
  server.on_sequence(ARCHIVE_PATH, {Reply::generated(10 * MiB).drop_after(4 * MiB), Reply::generated(10 * MiB).with_range()});
  const auto run = download();
  EXPECT_TRUE(run.result) << run.output;
  const auto requests = server.requests_for(ARCHIVE_PATH);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=4194304-");
  EXPECT_TRUE(file_is_pattern(10 * MiB));
  EXPECT_NE(run.output.find("[WARNING]: Download of vantrel_1.10.zip interrupted at 4194304 bytes ("), std::string::npos)
      << run.output;
  // The last statistics line shows the full 10.0 MB, so the bytes from before the break are
  // counted as well.
  EXPECT_EQ(run.statistics.back().substr(0, 13), "10.0 / 10.0 M");
}

// When the answer to the Range request is the whole archive again, the file is written from its
// start rather than appended to.
TEST_F(ArchiveDownload, IgnoredRangeRestartsCleanly) {
  // The second answer ignores the Range and sends the whole archive again.
  server.on_sequence(ARCHIVE_PATH, {Reply::generated(10 * MiB).drop_after(4 * MiB), Reply::generated(10 * MiB)});
  const auto run = download();
  EXPECT_TRUE(run.result) << run.output;
  const auto requests = server.requests_for(ARCHIVE_PATH);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=4194304-");
  EXPECT_TRUE(file_is_pattern(10 * MiB)) << "the file starts over, nothing appended twice";
}

// 503 is retried: five attempts in all, a warning before each of the four retries, and one final
// error.
TEST_F(ArchiveDownload, FiveOverloadAnswersGiveUp) {
  server.on(ARCHIVE_PATH, Reply::status_only(503));
  const auto run = download();
  EXPECT_FALSE(run.result);
  EXPECT_EQ(server.request_count(ARCHIVE_PATH), 5u);
  // Nothing is left at the target after the attempts fail.
  EXPECT_FALSE(fs::exists(file));
  std::size_t warnings = 0;
  for (std::size_t at = run.output.find("(Server returned 503), retrying..."); at != std::string::npos;
       at = run.output.find("(Server returned 503), retrying...", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 4u);
  EXPECT_NE(run.output.find("[ERROR]: Failed to download vantrel_1.10.zip after 5 attempts: Server returned 503\n"),
            std::string::npos) << run.output;
  // No event is sent when no attempt ever gets a body.
  EXPECT_TRUE(run.events.empty());
}

// These statuses end the download after one request, and the stale file at the target is removed.
TEST_F(ArchiveDownload, StatusesThatAreNotRetried) {
  struct Case {
    Reply reply;
    int status;
  };
  // A 206 answering a request that asked for no range, and a redirect, which is not followed, both
  // fail like 404 and 416.
  const Case cases[] = {
      {Reply::status_only(404), 404},
      {Reply::status_only(416), 416},
      {Reply::text("partial", 206).with_header("Content-Range", "bytes 100-106/200"), 206},
      {Reply::redirect(302, "http://127.0.0.1:1/elsewhere.zip"), 302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The log is cleared so that each case counts only its own requests.
    server.clear_log();
    server.on(ARCHIVE_PATH, c.reply);
    orvel::test::write_file(file, "stale");
    const auto run = download();
    EXPECT_FALSE(run.result);
    EXPECT_EQ(server.request_count(ARCHIVE_PATH), 1u);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(run.output.find("[ERROR]: Failed to download vantrel_1.10.zip [" + std::to_string(c.status) + "]\n"),
              std::string::npos) << run.output;
  }
}

// Without a length the statistics use the short form "done MB - rate MB/s", and progress stays at
// 0 because the end stays 0, as in the engine base's first case.
TEST_F(ArchiveDownload, UnknownLengthUsesTheShortStatistics) {
  server.on(ARCHIVE_PATH, Reply::generated(3 * MiB).with_framing(Reply::Framing::Chunked));
  const auto run = download();
  EXPECT_TRUE(run.result) << run.output;
  EXPECT_TRUE(file_is_pattern(3 * MiB));
  ASSERT_EQ(run.statistics.size(), 3u);
  EXPECT_TRUE(std::regex_match(run.statistics.back(), std::regex(R"(3\.0 MB - \d+\.\d MB/s)"))) << run.statistics.back();
  EXPECT_EQ(manager.get_progress(), 0);
}

TEST_F(ArchiveDownload, CancelLeavesNoFile) {
  // 64 MiB at 16 MiB a second takes about four seconds, so the cancel at the first event lands
  // long before the end.
  server.on(ARCHIVE_PATH, Reply::generated(64 * MiB).rate(16 * MiB));
  const auto run = download("application", "1.10", [](OrvelBaseManager& engine, const std::string& event) {
    if (event == "task") engine.terminate_thread();
  });
  EXPECT_FALSE(run.result);
  EXPECT_FALSE(fs::exists(file));
  // Only the events up to total arrive; the second event is not pinned down.
  EXPECT_EQ(run.events, (std::vector<std::string>{"task", run.events[1], "total"}));
  EXPECT_EQ(run.output, "[INFO]: Downloading vantrel_1.10.zip...\n") << "a cancel prints nothing";

  // The flag stays raised: the next download stops at its first chunk.
  const auto again = download();
  EXPECT_FALSE(again.result);
  EXPECT_EQ(again.events.size(), 3u);
  EXPECT_FALSE(fs::exists(file));
}

// The version is checked before any request, and the error message names the archive after the
// target file, not after the version.
TEST_F(ArchiveDownload, UnsafeVersionIsRefusedBeforeAnyRequest) {
  const auto run = download("application", "../../x");
  EXPECT_FALSE(run.result);
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_NE(run.output.find("[ERROR]: Failed to download vantrel_1.10.zip: "), std::string::npos) << run.output;
}

TEST_F(ArchiveDownload, UnwritableTargetFailsWithoutARequest) {
  // The folder does not exist; the download fails at the target instead of creating it.
  file = folder / "missing-folder" / "vantrel_1.10.zip";
  const auto run = download();
  EXPECT_FALSE(run.result);
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_FALSE(fs::exists(folder / "missing-folder")) << "no folder is created";
  EXPECT_NE(run.output.find("[ERROR]: Failed to download vantrel_1.10.zip: "), std::string::npos) << run.output;
}

// Every reply drops at 1 MiB and ignores Range, so the five attempts are used up without getting
// further.
TEST_F(ArchiveDownload, RestartsThatNeverGetFurtherUseUpTheAttempts) {
  // Range is ignored and every answer breaks off at the same point: only the
  // first attempt gets anywhere new.
  server.on(ARCHIVE_PATH, Reply::generated(4 * MiB).drop_after(1 * MiB));
  // Ends the download should it go on retrying.
  std::atomic<bool> done{false};
  // Cancels the download after 40 s at most if the attempts never end; done lets it finish early
  // once the download has returned.
  std::thread watchdog([&] {
    const auto start = Clock::now();
    while (!done && Clock::now() - start < std::chrono::seconds(40)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Reached in both cases; once the download has returned, this only raises the flag on the
    // fixture's manager.
    manager.terminate_thread();
  });
  const auto run = download();
  done = true;
  watchdog.join();

  EXPECT_FALSE(run.result);
  EXPECT_EQ(server.request_count(ARCHIVE_PATH), 5u);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(run.output.find("[ERROR]: Failed to download vantrel_1.10.zip after 5 attempts: "), std::string::npos)
      << run.output;
}

// A gzip-encoded body is refused and counted as an interruption at 0 bytes; the retry, sent with
// identity, is accepted.
TEST_F(ArchiveDownload, EncodedBodyNeverBecomesTheArchive) {
  // The first answer is compressed although nothing but the plain bytes was asked for.
  server.on_sequence(ARCHIVE_PATH, {Reply::generated(2 * MiB).with_header("Content-Encoding", "gzip"),
                                    Reply::generated(2 * MiB).with_header("Content-Encoding", "identity")});
  const auto run = download();
  EXPECT_TRUE(run.result) << run.output;
  EXPECT_EQ(server.request_count(ARCHIVE_PATH), 2u);
  EXPECT_TRUE(file_is_pattern(2 * MiB));
  EXPECT_NE(run.output.find("[WARNING]: Download of vantrel_1.10.zip interrupted at 0 bytes (Server sent the archive "
                            "with the content encoding 'gzip'), retrying..."),
            std::string::npos) << run.output;
  // 2 MiB gives two statistics lines, all from the accepted body.
  EXPECT_EQ(run.statistics.size(), 2u) << "no progress for the refused body";
}

TEST_F(ArchiveDownload, EmptyContentLengthIsNotAWholeNumber) {
  // Written "Content-Length :", which the HTTP client passes over as no
  // length field of its own, so the body is read to its end.
  server.on(ARCHIVE_PATH, Reply::generated(1 * MiB).without_length().with_header("Content-Length ", ""));
  // The empty length field is refused after one request, and nothing is left at the target.
  const auto run = download();
  EXPECT_FALSE(run.result);
  EXPECT_EQ(server.request_count(ARCHIVE_PATH), 1u);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(run.output.find("[ERROR]: Failed to download vantrel_1.10.zip: Invalid Content-Length: ''\n"),
            std::string::npos) << run.output;
}

// A cancel is seen within 500 ms during the pause between attempts, during a body that stalls for
// 30 s after 1 MiB, and while headers are held back for 30 s.
TEST_F(ArchiveDownload, CancelIsSeenWithinHalfASecondWhileWaiting) {
  struct Case {
    const char* what;
    Reply reply;
  };
  const Case cases[] = {
      {"the pause between attempts", Reply::status_only(503)},
      {"a body that stalls", Reply::generated(4 * MiB).stall(std::chrono::seconds(30), 1 * MiB)},
      {"a server that sends no headers", Reply::generated(4 * MiB).delay_headers(std::chrono::seconds(30))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh engine for each case, because a raised cancel flag stays raised and would stop the
    // next case at once.
    OrvelBaseManager engine(nullptr);
    server.clear_log();
    server.on(ARCHIVE_PATH, c.reply);
    Clock::time_point cancelled;
    // Waits for the first request to arrive and 400 ms more, so the cancel falls inside the wait
    // the case sets up.
    std::thread canceller([&] {
      while (server.request_count(ARCHIVE_PATH) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      cancelled = Clock::now();
      engine.terminate_thread();
    });
    bool result = true;
    testing::internal::CaptureStdout();
    OperationRun operation(engine, [&] { result = engine.download_archive("application", "1.10", file.string()); });
    const auto ended = Clock::now();
    const std::string output = testing::internal::GetCapturedStdout();
    canceller.join();
    EXPECT_FALSE(result);
    // Measured from the cancel to the return of the whole operation.
    EXPECT_LT(ended - cancelled, std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(output.find("[ERROR]"), std::string::npos) << "a cancel prints no error: " << output;
    // One request only: after a 503 the cancel comes during the pause, so no second attempt is
    // made.
    EXPECT_EQ(server.request_count(ARCHIVE_PATH), 1u);
  }
}

TEST_F(ArchiveDownload, BytesKeepArrivingWhileTheEngineIsBusy) {
  // A paced server, and an engine that takes a second over its first chunk:
  // the transfer must go on meanwhile, not wait for the next read. Without
  // that, the socket buffers fill with less than 3 MiB and the server stops.
  server.on(ARCHIVE_PATH, Reply::generated(16 * MiB).rate(32 * MiB));
  std::int64_t sent_before = -1;
  std::int64_t sent_after = -1;
  // Bytes the server has sent in its latest delivery, or 0 before any delivery.
  const auto sent = [&] { return server.deliveries().empty() ? 0 : server.deliveries().back().sent_bytes; };
  const auto run = download("application", "1.10", [&](OrvelBaseManager&, const std::string& event) {
    // Acts only on the first total event; sent_before is -1 until then.
    if (event != "total" || sent_before >= 0) return;
    sent_before = sent();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sent_after = sent();
  });
  EXPECT_TRUE(run.result) << run.output;
  EXPECT_TRUE(file_is_pattern(16 * MiB));
  // At 32 MiB a second, a second's sleep should let the server send at least 5 MiB while the
  // engine is busy.
  EXPECT_GE(sent_after - sent_before, 5 * MiB) << "bytes sent while the engine was busy with its first chunk";
}
