#pragma once
// Builds zip archives for tests with libzip: file, folder and symbolic-link
// members under any stored name (unsafe ones included), from memory or from a
// file on disk.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvel::test {

class ZipBuilder {
 public:
  ZipBuilder& file(std::string name, std::string content);
  // A member whose data is read from `source` when the archive is written.
  ZipBuilder& file_from_disk(std::string name, std::filesystem::path source);
  ZipBuilder& directory(std::string name);
  // A member stored as a symbolic link (Unix mode 0120777) to `target`.
  ZipBuilder& symlink(std::string name, std::string target);
  // Store members uncompressed instead of deflated.
  ZipBuilder& stored();

  // Writes the archive (replacing any file at `path`); throws on failure.
  void write(const std::filesystem::path& path) const;

 private:
  enum class Kind { File, DiskFile, Directory, Link };
  struct Entry {
    Kind kind;
    std::string name;
    std::string data;  // content, link target or source path
  };
  std::vector<Entry> entries_;
  bool stored_ = false;
};

// Damage a written archive in place. `cut_in_half` keeps its first half, so
// the member directory at its end is gone; `flip_a_byte_of` changes one byte
// of `content`, the data of a member stored uncompressed, so that its CRC-32
// no longer matches (throws when the content is not found).
void cut_in_half(const std::filesystem::path& archive);
void flip_a_byte_of(const std::filesystem::path& archive, const std::string& content);

}  // namespace orvel::test
