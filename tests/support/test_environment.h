#pragma once
// Every test process runs in a temporary root: HOME, the XDG folders and the
// Windows folder variables point below it, and it is removed when the process
// ends. Tests create their own folders below `test_root()`.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvel::test {

// The process's temporary root (exists for the whole test run).
const std::filesystem::path& test_root();

// A fresh, empty folder below the test root, unique per call.
std::filesystem::path make_temp_dir(const std::string& prefix = "case");

// Sets (or with nullptr unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string previous_;
  bool had_previous_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// The permission bits (07777) of `path`, links followed; 0 when it cannot be read.
unsigned mode_of(const std::filesystem::path& path);

// Runs `body` with standard output captured; returns what it printed.
std::string printed(const std::function<void()>& body);

// A FIFO at `path` that no writer ever opens: a reader that opens it the
// ordinary way waits for ever. Should a reader still be waiting `patience`
// after it was made, or when the object goes, the FIFO is opened for writing
// to let it go on, and the test fails: code that should never wait there
// then ends with a failure instead of hanging. The FIFO is removed with the
// object.
class FifoWithoutWriter {
 public:
  explicit FifoWithoutWriter(std::filesystem::path path, std::chrono::seconds patience = std::chrono::seconds(20));
  ~FifoWithoutWriter();
  FifoWithoutWriter(const FifoWithoutWriter&) = delete;
  FifoWithoutWriter& operator=(const FifoWithoutWriter&) = delete;

 private:
  bool let_a_reader_go() const;

  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable ending_signal_;
  bool ending_ = false;
  bool let_go_ = false;
  std::thread watchdog_;
};

}  // namespace orvel::test
