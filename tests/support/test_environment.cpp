/*
 * Gives tests folders below the process root, which main sets through detail::set_test_root, along
 * with small file and environment helpers. It also provides a FIFO whose watchdog thread unblocks
 * any reader left waiting in its open. The FIFO's constructor starts the watchdog, which sleeps
 * out the patience and then polls. The destructor stops the watchdog, makes one last attempt and
 * reports a test failure if a reader ever had to be let go.
 */
#include "support/test_environment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace orvel::test {
namespace {
// A function-local static is built on first use, so it exists whenever another file calls
// test_root(); it stays empty until set_test_root runs.
std::filesystem::path& root_storage() {
  static std::filesystem::path root;
  return root;
}
}  // namespace

namespace detail {
void set_test_root(const std::filesystem::path& root) { root_storage() = root; }
}  // namespace detail

const std::filesystem::path& test_root() { return root_storage(); }

std::filesystem::path make_temp_dir(const std::string& prefix) {
  // One counter serves all prefixes and threads: make_temp_dir("a") then make_temp_dir("b") gives
  // a-0 and b-1. create_directories returns false for a name that already exists, so such a name
  // is skipped, never reused.
  static std::atomic<int> counter{0};
  for (;;) {
    auto candidate = test_root() / (prefix + "-" + std::to_string(counter++));
    if (std::filesystem::create_directories(candidate)) return candidate;
  }
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  const char* old = std::getenv(name_.c_str());
  // Kept apart from previous_ so that a variable that was set to the empty string is restored as
  // set, not unset.
  had_previous_ = old != nullptr;
  if (old) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_previous_) {
    ::setenv(name_.c_str(), previous_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << content;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // Masks away the file type bits of st_mode, leaving the permission bits together with setuid,
  // setgid and sticky.
  return info.st_mode & 07777;
}

std::string printed(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

FifoWithoutWriter::FifoWithoutWriter(std::filesystem::path path, std::chrono::seconds patience)
    : path_(std::move(path)) {
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path());
  if (::mkfifo(path_.c_str(), 0600) != 0) {
    throw std::system_error(errno, std::generic_category(), "mkfifo " + path_.string());
  }
  watchdog_ = std::thread([this, patience] {
    std::unique_lock lock(mutex_);
    // The first wait leaves a reader alone for the whole patience; it returns true only when the
    // destructor has set ending_, and then nothing is opened.
    if (ending_signal_.wait_for(lock, patience, [this] { return ending_; })) return;
    while (!ending_signal_.wait_for(lock, std::chrono::milliseconds(100), [this] { return ending_; })) {
      // wait_for returns with the lock held, so let_go_ is written under mutex_ here, as in the
      // destructor after the join.
      if (let_a_reader_go()) let_go_ = true;
    }
  });
}

FifoWithoutWriter::~FifoWithoutWriter() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ending_signal_.notify_all();
  watchdog_.join();
  // One last try after the watchdog has stopped catches a reader still blocked when the object
  // goes before the patience ran out.
  if (let_a_reader_go()) let_go_ = true;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  if (let_go_) ADD_FAILURE() << "a reader waited for a writer of the FIFO " << path_;
}

// Opening for writing without waiting succeeds only while a reader has the
// FIFO open, or waits in its open.
bool FifoWithoutWriter::let_a_reader_go() const {
  const int descriptor = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  ::close(descriptor);
  return true;
}

}  // namespace orvel::test
