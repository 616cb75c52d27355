#pragma once
// A new file that only its owner may read and write, written and flushed to
// the storage device, and the replace that puts it in place of another file
// in one step: the two halves of an atomic save.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvel::platform {

class PrivateFile {
 public:
  // Creates `path`, which must not exist yet (an existing name is never
  // reused), readable and writable by its owner only, and opens it for
  // writing. Throws std::system_error; its code is std::errc::file_exists
  // when the name is taken.
  explicit PrivateFile(const std::filesystem::path& path);
  // Closes the file if still open, ignoring errors.
  ~PrivateFile();
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  // Each throws std::system_error on failure.
  void write(std::string_view bytes);  // all of `bytes`
  void sync();                         // the contents reach the storage device
  void close();

 private:
  std::intptr_t handle_;
  bool open_ = false;
};

// Puts the file `from` in place of `to` in one step: a reader of `to` sees
// either the old file whole or the new one whole. Both lie in one folder.
// An existing `to` is replaced; a folder at `to` is not. Throws
// std::system_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvel::platform
