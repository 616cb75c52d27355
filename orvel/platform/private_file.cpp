/*
 * POSIX half of the atomic save: PrivateFile creates its file with open, writes every byte, runs
 * fsync and closes. replace_file then renames the file over the target. Every failure throws
 * std::system_error carrying errno and the operation, with the path where one is known.
 */
#include "orvel/platform/private_file.h"

// POSIX descriptors here; the Windows build uses win32/private_file_win32.cpp.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace orvel::platform {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path* path = nullptr) {
  // errno is copied first, since building the message text may change it.
  const int error = errno;
  std::string text = what;
  if (path) text += " '" + path->string() + "'";
  throw std::system_error(error, std::generic_category(), text);
}

}  // namespace

PrivateFile::PrivateFile(const std::filesystem::path& path) {
  // O_EXCL makes a taken name fail with EEXIST, which reaches the caller as errc::file_exists;
  // mode 0600 applies only to the newly created file, and the umask can only remove bits from it.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (descriptor < 0) fail("cannot create", &path);
  handle_ = descriptor;
  open_ = true;
}

PrivateFile::~PrivateFile() {
  if (open_) ::close(static_cast<int>(handle_));
}

void PrivateFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0) {
      // A write interrupted by a signal is retried; a short write just loops over the rest, e.g. 3
      // of 10 bytes written leaves 7.
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void PrivateFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) fail("cannot flush to disk");
}

void PrivateFile::close() {
  if (!open_) return;
  // open_ is cleared before close, so after a failed close the destructor does not close the
  // descriptor again.
  open_ = false;
  if (::close(static_cast<int>(handle_)) != 0) fail("cannot close");
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) fail("cannot replace", &to);
}

}  // namespace orvel::platform

#endif
