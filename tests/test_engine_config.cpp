// configuration.json and the release manifest.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "orvel/config/config.h"
#include "orvel/engine/manager.h"
#include "orvel/platform/platform.h"
#include "support/loopback_server.h"
#include "support/release_server.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using orvel::test::LoopbackServer;
using orvel::test::Reply;
using orvel::test::read_file;
using orvel::test::write_file;

namespace {

// configuration.json of this process, removed before and after each test.
class ConfigFile : public testing::Test {
 protected:
  // The same file that read_application_config and update_application_config use.
  fs::path path = fs::path(OrvelPath::APP_USER_DATA_DIR) / OrvelPath::APP_CONFIG_FILENAME;
  // The whole folder goes, so each test starts with neither the file nor its folder.
  void SetUp() override { fs::remove_all(path.parent_path()); }
  // Removed again so that what one test plants, such as a FIFO or a socket, does not reach the
  // next.
  void TearDown() override { fs::remove_all(path.parent_path()); }
};

using orvel::test::printed;

// A listening local socket bound at a path; closed and removed with the object.
class LocalSocket {
 public:
  // Opens a Unix stream socket, binds it at the path and listens with a backlog of 1, throwing
  // runtime_error if any step fails.
  explicit LocalSocket(const fs::path& path) : path_(path), descriptor_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // A path as long as sun_path or longer is refused, so at least one byte of the zero-filled
    // address is left to end the name.
    if (descriptor_ < 0 || text.size() >= sizeof address.sun_path) throw std::runtime_error("no socket at " + text);
    // copy writes no terminating NUL; the zero-filled address supplies it.
    text.copy(address.sun_path, text.size());
    if (::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor_, 1) != 0) {
      throw std::runtime_error("cannot bind a socket at " + text);
    }
  }
  // Closing alone leaves the socket's name in the file system, so the path is removed as well for
  // the next case to plant anew.
  ~LocalSocket() {
    ::close(descriptor_);
    fs::remove(path_);
  }

 private:
  // Kept only so that the destructor can remove the bound name.
  fs::path path_;
  // Negative when socket() failed; the constructor then throws before using it.
  int descriptor_;
};

}  // namespace

// A missing configuration is reported on both paths, and neither the read nor the update creates
// the file.
TEST_F(ConfigFile, MissingFileIsNeverCreated) {
  std::string output = printed([] { EXPECT_FALSE(OrvelBaseManager::read_application_config()); });
  // rfind at position 0 tests only the start, so the error must be the first thing printed.
  EXPECT_EQ(output.rfind("[ERROR]: Error reading versions from file: ", 0), 0u) << output;

  // The update first reads the file, so the read error appears before the update's own error.
  output = printed([] { EXPECT_FALSE(OrvelBaseManager::update_application_config("2.0")); });
  EXPECT_NE(output.find("[ERROR]: Error reading versions from file: "), std::string::npos);
  EXPECT_NE(output.find("[ERROR]: Error updating application config: Current configuration is not available.\n"),
            std::string::npos) << output;
  EXPECT_FALSE(fs::exists(path));
}

// The arguments are taken here as application, model and binaries versions, with an empty text
// leaving that member as it is; a rewrite keeps every other member, its value and its place, and
// writes the versions as texts.
TEST_F(ConfigFile, UpdateKeepsUnknownMembersInTheirOrder) {
  write_file(path, R"({"install_directory": "/opt/Vantrel", "application_version": "1.0", "extra": {"b": 1, "a": [true, null]},)"
                   R"( "model_version": "3.1", "binaries_version": "1.9", "z": "\u00e9"})");
  // Only binaries_version changes, from "1.9" to "1.10", and stays a text rather than becoming the
  // number 1.1.
  const std::string output = printed([] { EXPECT_TRUE(OrvelBaseManager::update_application_config("", "", "1.10")); });
  EXPECT_EQ(output, "[INFO]: Application configuration updated successfully.\n");
  EXPECT_EQ(read_file(path),
            R"({"install_directory": "/opt/Vantrel", "application_version": "1.0", "extra": {"b": 1, "a": [true, null]},)"
            R"( "model_version": "3.1", "binaries_version": "1.10", "z": "\u00e9"})");

  // A missing version member is appended; the others keep their places.
  write_file(path, R"({"install_directory": "/x", "model_version": "1"})");
  // model_version is changed where it stands, and application_version, which was missing, is added
  // after the existing members.
  EXPECT_TRUE(OrvelBaseManager::update_application_config("4.2", "2", ""));
  EXPECT_EQ(read_file(path), R"({"install_directory": "/x", "model_version": "2", "application_version": "4.2"})");

  // Nothing to change: the same members, rewritten on one line.
  write_file(path, "{\n  \"a\": 1,\n  \"b\": \"x\"\n}\n");
  // With no arguments nothing changes, but the file is still written in the one-line form with ",
  // " and ": " separators.
  EXPECT_TRUE(OrvelBaseManager::update_application_config());
  EXPECT_EQ(read_file(path), R"({"a": 1, "b": "x"})");
}

// Contents the update cannot use make it fail with a message and leave the file byte for byte as
// it was, whatever the read gives.
TEST_F(ConfigFile, UnusableContentIsReportedAndLeftAlone) {
  struct Case {
    const char* content;
    bool read_gives_value;
    const char* update_error;
  };
  // "{}" reads as a value but still has nothing the update can use, and "[1, 2]" reads as a value
  // but fails the update with an error text of its own.
  const Case cases[] = {
      {"null", false, "Current configuration is not available."},
      {"{}", true, "Current configuration is not available."},
      {"", false, "Current configuration is not available."},
      {"{\"a\": ", false, "Current configuration is not available."},
      {"[1, 2]", true, ""},  // not an object: the failure's own text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(path, c.content);
    const std::string read_output = printed([&] {
      EXPECT_EQ(OrvelBaseManager::read_application_config().has_value(), c.read_gives_value);
    });
    // Only the null case must read silently; the other failing reads may print.
    if (std::string(c.content) == "null") {
      EXPECT_EQ(read_output, "") << "the literal null reads as nothing, silently";
    }
    const std::string output = printed([] { EXPECT_FALSE(OrvelBaseManager::update_application_config("9")); });
    // For "[1, 2]" the expected text is empty, so only the common prefix is checked.
    EXPECT_NE(output.find(std::string("[ERROR]: Error updating application config: ") + c.update_error),
              std::string::npos) << output;
    EXPECT_EQ(read_file(path), c.content) << "the file is untouched";
  }
}

// configuration.json holds a few members: a file past the bound is refused
// without being read whole.
TEST_F(ConfigFile, PastTheBoundIsRefusedWithoutBeingReadWhole) {
  // 4 << 20 is 4194304 bytes, the size named in the error message.
  const std::size_t bound = std::size_t{4} << 20;
  const std::string head = R"({"install_directory": "/opt/Vantrel", "pad": ")";
  // The record is exactly size bytes long: head, then size - head.size() - 2 x characters, then
  // the two closing characters "}.
  const auto record_of_size = [&](std::size_t size) { return head + std::string(size - head.size() - 2, 'x') + "\"}"; };

  // A record of exactly 4194304 bytes is still accepted and read without any output.
  write_file(path, record_of_size(bound));
  EXPECT_EQ(printed([] { EXPECT_TRUE(OrvelBaseManager::read_application_config()); }), "");

  // One byte more is refused with a message naming the bound.
  write_file(path, record_of_size(bound + 1));
  std::string output = printed([] { EXPECT_FALSE(OrvelBaseManager::read_application_config()); });
  EXPECT_TRUE(output.starts_with("[ERROR]: Error reading versions from file: ")) << output;
  EXPECT_NE(output.find("is larger than 4194304 bytes"), std::string::npos) << output;
}

// Only a regular file is a record: whatever else stands at the name (a link
// leads to what it names) is refused at once, without waiting for a writer
// and without reading an endless device.
TEST_F(ConfigFile, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  // Holds what the links point to, outside the configuration folder.
  const fs::path elsewhere = orvel::test::make_temp_dir("elsewhere");
  write_file(elsewhere / "record.json", R"({"install_directory": "/opt/Vantrel"})");
  // Optional so that each case can plant its own FIFO or socket and destroy it before the next
  // case.
  std::optional<orvel::test::FifoWithoutWriter> fifo;
  std::optional<LocalSocket> socket;
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool read;  // read as a record
  };
  // Only the link to a regular file holding a record is accepted; a link to a FIFO or to /dev/zero
  // is refused just as the thing it leads to would be.
  const Case cases[] = {
      {"FIFO", [&] { fifo.emplace(path); }, false},
      {"link to a FIFO",
       [&] {
         fifo.emplace(elsewhere / "fifo");
         fs::create_symlink(elsewhere / "fifo", path);
       },
       false},
      {"socket", [&] { socket.emplace(path); }, false},
      {"link to an endless device", [&] { fs::create_symlink("/dev/zero", path); }, false},
      {"folder", [&] { fs::create_directories(path); }, false},
      {"link to a record", [&] { fs::create_symlink(elsewhere / "record.json", path); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp removed the folder, so it is made again before each case plants something at the name.
    fs::create_directories(path.parent_path());
    c.plant();
    const auto start = std::chrono::steady_clock::now();
    const std::string output =
        printed([&] { EXPECT_EQ(OrvelBaseManager::read_application_config().has_value(), c.read); });
    // A FIFO with no writer can block on open and /dev/zero never ends, so finishing within 2 s
    // shows that neither was opened for reading.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    if (c.read) {
      EXPECT_EQ(output, "");
    } else {
      // The refusal quotes the configuration path itself, also when it is a link.
      EXPECT_EQ(output, "[ERROR]: Error reading versions from file: '" + path.string() + "' is not a regular file\n");
    }
    // Resetting closes the FIFO and socket; remove_all then clears whatever link, folder or file
    // is left at the name.
    fifo.reset();
    socket.reset();
    fs::remove_all(path);
  }
}

// --- versions.yaml --------------------------------------------------------------

namespace {

// server is declared before scope, so it is already listening when scope is built from its origin.
struct ManifestServer {
  LoopbackServer server;
  orvel::test::ScopedReleaseServer scope{server.origin()};
  // Each call replaces the reply for the manifest path, so one server can serve several documents
  // in a row.
  void serve(const std::string& text) { server.on("/vantrel/production/versions.yaml", Reply::text(text)); }
};

}  // namespace

// The recorded install directory is returned exactly as written, trailing separator included, and
// only if it is a non-empty absolute path text with no NUL for the given platform.
TEST(ConfigRecord, InstallDirectoryMustBeAnAbsoluteText) {
  using nlohmann::ordered_json;
  // The trailing slash is kept: the text is not normalised.
  EXPECT_EQ(OrvelBaseManager::recorded_install_directory(ordered_json::parse(R"({"install_directory": "/opt/v/"})"),
                                                         "Linux"),
            "/opt/v/");
  // A drive letter followed by a separator counts as absolute on Windows.
  EXPECT_EQ(OrvelBaseManager::recorded_install_directory(
                ordered_json::parse(R"({"install_directory": "D:\\Apps"})"), "Windows"),
            "D:\\Apps");

  struct Case {
    const char* json;
    const char* platform;
    const char* message;
  };
  // "~" and "$HOME" are not expanded, and "C:Apps", which has a drive but no separator after it,
  // is not absolute on Windows.
  const Case refused[] = {
      {"[1]", "Linux", "configuration.json does not hold an object"},
      {R"({"application_version": "1.0"})", "Darwin", "configuration.json has no install_directory"},
      {R"({"install_directory": 5})", "Linux", "install_directory in configuration.json is not a text"},
      {R"({"install_directory": null})", "Linux", "install_directory in configuration.json is not a text"},
      {R"({"install_directory": ""})", "Windows", "install_directory in configuration.json is empty"},
      {R"({"install_directory": "/opt/\u0000x"})", "Linux",
       "install_directory in configuration.json holds a NUL character"},
      {R"({"install_directory": "~"})", "Linux", "install_directory in configuration.json is not an absolute path: '~'"},
      {R"({"install_directory": "$HOME"})", "Darwin",
       "install_directory in configuration.json is not an absolute path: '$HOME'"},
      {R"({"install_directory": "Applications"})", "Linux",
       "install_directory in configuration.json is not an absolute path: 'Applications'"},
      {R"({"install_directory": "C:Apps"})", "Windows",
       "install_directory in configuration.json is not an absolute path: 'C:Apps'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.json);
    // If nothing is thrown the case fails, and each message is compared whole.
    try {
      OrvelBaseManager::recorded_install_directory(nlohmann::ordered_json::parse(c.json), c.platform);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// The section named by the platform in capitals is picked, its entries keep their text as written,
// and the latest entry is the last one in the list, not the largest.
TEST(Manifest, PlatformSectionWithVersionsAsWritten) {
  ManifestServer manifest;
  manifest.serve(
      "WINDOWS:\n  APPLICATION: [\"1.0\"]\n  MODEL: [\"1\"]\n  BINARIES: [\"1\"]\n"
      "LINUX:\n  APPLICATION:\n    - 1.9\n    - 1.10\n    - 1.2\n  MODEL: [2024-01-05, 007]\n  BINARIES: [1.8.0]\n"
      "OTHER: ignored\n");
  orvel::platform::ScopedPlatformName linux_name("Linux");
  OrvelBaseManager manager(nullptr);
  const auto section = manager.get_available_versions();
  ASSERT_TRUE(section);
  // 1.9, 1.10, 1.2 gives 1.2 because it comes last, although 1.10 would be the largest as a
  // version.
  EXPECT_EQ(OrvelBaseManager::latest_version(*section, "APPLICATION"), "1.2") << "the last entry, not the largest";
  EXPECT_EQ((*section)["APPLICATION"][1].Scalar(), "1.10");
  // "007" keeps its leading zeros, so entries are not read as numbers.
  EXPECT_EQ(OrvelBaseManager::latest_version(*section, "MODEL"), "007");
  EXPECT_EQ(OrvelBaseManager::latest_version(*section, "BINARIES"), "1.8.0");

  // A second, inner scope switches the platform for the manager built after it, which then picks
  // WINDOWS from the same manifest.
  orvel::platform::ScopedPlatformName windows("Windows");
  OrvelBaseManager windows_manager(nullptr);
  EXPECT_EQ(OrvelBaseManager::latest_version(*windows_manager.get_available_versions(), "APPLICATION"), "1.0");
}

// Only the last entry of each list must be a safe version; older entries, even path-like or nested
// ones, are kept as they are and print nothing.
TEST(Manifest, OnlyTheLatestEntriesMustBeSafeVersions) {
  ManifestServer manifest;
  manifest.serve(
      "LINUX:\n  APPLICATION: [\"../old\", \"1\\n\", \"2.0\"]\n  MODEL: [\"a/b\", \"3\"]\n"
      "  BINARIES: [\"..\", [nested], \"1.8\"]\n");
  orvel::platform::ScopedPlatformName linux_name("Linux");
  OrvelBaseManager manager(nullptr);
  std::optional<YAML::Node> section;
  EXPECT_EQ(printed([&] { section = manager.get_available_versions(); }), "");
  ASSERT_TRUE(section);
  EXPECT_EQ(OrvelBaseManager::latest_version(*section, "APPLICATION"), "2.0");
  EXPECT_EQ(OrvelBaseManager::latest_version(*section, "MODEL"), "3");
  EXPECT_EQ(OrvelBaseManager::latest_version(*section, "BINARIES"), "1.8");
  EXPECT_EQ((*section)["APPLICATION"][0].Scalar(), "../old") << "older entries stay as written";

  // The latest entry is still checked.
  manifest.serve("LINUX: {APPLICATION: [\"1.0\", \"../2\"], MODEL: [\"1\"], BINARIES: [\"1\"]}\n");
  const std::string output = printed([&] { EXPECT_FALSE(manager.get_available_versions()); });
  // The message names the list and quotes the entry that was refused.
  EXPECT_NE(output.find("Invalid version in 'APPLICATION': '../2'"), std::string::npos) << output;
}

// Each failure prints exactly one line, starting with the common prefix and carrying the listed
// detail.
TEST(Manifest, FailedReads) {
  ManifestServer manifest;
  orvel::platform::ScopedPlatformName linux_name("Linux");
  OrvelBaseManager manager(nullptr);
  struct Case {
    const char* document;
    const char* error;  // after "[ERROR]: Error getting the latest version: "
  };
  // The case without the LINUX section names the missing section; the malformed YAML case only
  // checks the prefix; the last cases reject a latest entry holding "..", a slash, a backslash, a
  // newline or a NUL.
  const Case cases[] = {
      {"", "No data found in the response"},
      {"{}", "No data found in the response"},
      {"[]", "No data found in the response"},
      {"DARWIN: {APPLICATION: [1]}\n", "LINUX"},
      {"- a\n- b\n", "not a map"},
      {"LINUX: [unclosed\n", ""},
      {"LINUX: {APPLICATION: [\"../1\"]}\n", "Invalid version"},
      {"LINUX: {MODEL: [\"1/2\"]}\n", "Invalid version"},
      {"LINUX: {BINARIES: [\"..\"]}\n", "Invalid version"},
      {"LINUX: {APPLICATION: [\"1\\\\2\"]}\n", "Invalid version"},
      {"LINUX: {APPLICATION: [\"1\\n\"]}\n", "Invalid version"},
      {"LINUX: {APPLICATION: [\"1\\0\"]}\n", "Invalid version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    manifest.serve(c.document);
    const std::string output = printed([&] { EXPECT_FALSE(manager.get_available_versions()); });
    EXPECT_EQ(output.rfind(std::string("[ERROR]: Error getting the latest version: "), 0), 0u) << output;
    EXPECT_NE(output.find(c.error), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "one line: " << output;
  }

  // A section that is present but empty reads as nothing, without a line.
  manifest.serve("LINUX:\nDARWIN: {}\n");
  EXPECT_EQ(printed([&] { EXPECT_FALSE(manager.get_available_versions()); }), "");

  // Missing, empty or unsafe lists fail when the latest entry is taken.
  const YAML::Node section = YAML::Load("{APPLICATION: [], MODEL: {a: 1}, BINARIES: [1, [2]]}");
  EXPECT_THROW(OrvelBaseManager::latest_version(section, "APPLICATION"), std::runtime_error);
  EXPECT_THROW(OrvelBaseManager::latest_version(section, "MODEL"), std::runtime_error);
  EXPECT_THROW(OrvelBaseManager::latest_version(section, "BINARIES"), std::runtime_error);
  EXPECT_THROW(OrvelBaseManager::latest_version(section, "MISSING"), std::runtime_error);
}

// A 500 reply is tried three times in all before one error line reports the status.
TEST(Manifest, ServerErrorsAfterTheRequestHandlersAttempts) {
  ManifestServer manifest;
  manifest.server.on("/vantrel/production/versions.yaml", Reply::status_only(500));
  OrvelBaseManager manager(nullptr);
  const std::string output = printed([&] { EXPECT_FALSE(manager.get_available_versions()); });
  EXPECT_EQ(output, "[ERROR]: Error getting the latest version: Server returned 500\n");
  // Three requests reach the server, so the 500 is retried and not given up on at once.
  EXPECT_EQ(manifest.server.request_count("/vantrel/production/versions.yaml"), 3u);
}

// A manifest still arriving at its deadline (a byte a second in chunks, not
// compressed; it would be whole only after 59 s) fails each of the request
// handler's three attempts after 30 s, and then the read. The three attempts
// and their pauses take 91 s; the upper bound leaves room for a loaded
// machine, and the lower bound 30 ms for curl ending each attempt a hair
// before our clock says 30 s. Without a deadline the first attempt reads the
// whole manifest after 59 s, and the test fails then.
TEST(Manifest, OneThatTricklesFailsAfterEachAttemptsDeadline) {
  ManifestServer manifest;
  orvel::platform::ScopedPlatformName linux_name("Linux");
  // The reply is sent one byte a second, chunked, so it would only be complete well after the
  // deadline of each attempt.
  manifest.server.on("/vantrel/production/versions.yaml",
                     Reply::text("LINUX: {APPLICATION: [\"2\"], MODEL: [\"2\"], BINARIES: [\"2\"]}\n", 200,
                                 "application/x-yaml")
                         .with_framing(Reply::Framing::Chunked)
                         .trickle(1, std::chrono::seconds(1)));
  OrvelBaseManager manager(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const std::string output = printed([&] { EXPECT_FALSE(manager.get_available_versions()); });
  // Measured in seconds as a double, so the bounds below can be compared with count().
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(output.starts_with("[ERROR]: Error getting the latest version: ")) << output;
  EXPECT_NE(output.find("timed out"), std::string::npos) << output;
  EXPECT_EQ(manifest.server.request_count("/vantrel/production/versions.yaml"), 3u);
  // 90.97 s is the 91 s of attempts and pauses less the 30 ms allowed in the comment above the
  // test.
  EXPECT_GE(elapsed.count(), 90.97);
  EXPECT_LT(elapsed.count(), 110.0);
}
