#pragma once
// Reading a record that the program keeps in a file (configuration.json):
// the open itself never waits, whatever is found at the name (a FIFO with no
// writer, a device), and anything but a regular file is refused before a
// byte is read. A symbolic link is followed to what it names.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace orvel::platform {

// What the name leads to is a FIFO, a device, a socket, a folder or anything
// else that is not a regular file.
class NotARegularFile : public std::runtime_error {
 public:
  NotARegularFile() : std::runtime_error("not a regular file") {}
};

class RegularFileReader {
 public:
  // Opens the file at `path` for reading. Throws NotARegularFile, or
  // std::system_error when nothing can be opened there.
  explicit RegularFileReader(const std::filesystem::path& path);
  // Closes the file, ignoring errors.
  ~RegularFileReader();
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;

  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to `capacity` bytes into `buffer`; 0 at the end of the file.
  // Throws std::system_error.
  std::size_t read(char* buffer, std::size_t capacity);

 private:
  std::intptr_t handle_;
  std::uint64_t size_ = 0;
};

}  // namespace orvel::platform
