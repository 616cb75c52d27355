#include "orvel/platform/regular_file.h"

// POSIX descriptors here; the Windows build uses win32/regular_file_win32.cpp.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvel::platform {
namespace {

[[noreturn]] void fail(int error) { throw std::system_error(error, std::generic_category()); }

}  // namespace

RegularFileReader::RegularFileReader(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and a
  // device cannot hold the open either. O_NOCTTY: a terminal found there
  // never becomes the program's own.
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    const int error = errno;
    // A socket cannot be opened at all (ENXIO): say what it is instead.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) throw NotARegularFile();
    fail(error);
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const int error = errno;
    ::close(descriptor);
    fail(error);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    throw NotARegularFile();
  }
  // A regular file: plain blocking reads from here on.
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  handle_ = descriptor;
  size_ = static_cast<std::uint64_t>(status.st_size);
}

RegularFileReader::~RegularFileReader() { ::close(static_cast<int>(handle_)); }

std::size_t RegularFileReader::read(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail(errno);
  }
}

}  // namespace orvel::platform

#endif
