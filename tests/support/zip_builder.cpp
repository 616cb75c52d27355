/*
 * Members are collected in call order and handed to libzip only in write. Folders become directory
 * entries and content becomes a buffer source. Disk files become file sources that are read at
 * close, and links become files whose data is the target, with link mode bits set. Two free
 * helpers then damage a written archive by rewriting its bytes.
 */
#include "support/zip_builder.h"

#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvel::test {

ZipBuilder& ZipBuilder::file(std::string name, std::string content) {
  entries_.push_back({Kind::File, std::move(name), std::move(content)});
  return *this;
}

ZipBuilder& ZipBuilder::file_from_disk(std::string name, std::filesystem::path source) {
  // Only the path is kept, so the file must still exist when write runs.
  entries_.push_back({Kind::DiskFile, std::move(name), source.string()});
  return *this;
}

ZipBuilder& ZipBuilder::directory(std::string name) {
  entries_.push_back({Kind::Directory, std::move(name), {}});
  return *this;
}

ZipBuilder& ZipBuilder::symlink(std::string name, std::string target) {
  entries_.push_back({Kind::Link, std::move(name), std::move(target)});
  return *this;
}

ZipBuilder& ZipBuilder::stored() {
  stored_ = true;
  return *this;
}

void ZipBuilder::write(const std::filesystem::path& path) const {
  if (entries_.empty()) {
    // libzip writes no file for an archive without members: the bare end record.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // These 22 bytes are the four-byte signature followed by 18 zero bytes, which means no members
    // and no comment.
    out << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return;
  }
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("cannot create " + path.string());
  // The message is built before zip_discard frees the archive; discarding writes nothing.
  const auto fail = [archive](const std::string& what) {
    const std::string text = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(text);
  };
  for (const auto& entry : entries_) {
    zip_int64_t index = -1;
    if (entry.kind == Kind::Directory) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With a last argument of 0, libzip neither copies nor frees the buffer, so entries_ must
      // stay unchanged until zip_close.
      zip_source_t* source = entry.kind == Kind::DiskFile
                                 ? zip_source_file(archive, entry.data.c_str(), 0, -1)
                                 : zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      if (!source) fail("source for " + entry.name);
      // ZIP_FL_OVERWRITE lets a later member with the same name replace an earlier one instead of
      // failing.
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) {
        // A source that was not added still belongs to the caller; once it is added, the archive
        // owns it.
        zip_source_free(source);
        fail("add " + entry.name);
      }
      if (stored_ && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) < 0) {
        fail("compression of " + entry.name);
      }
    }
    // This catches a failed zip_dir_add, which the folder branch above leaves unchecked.
    if (index < 0) fail("add " + entry.name);
    // The Unix mode sits in the high 16 bits of the external attributes; 0120000 marks a link and
    // 0777 gives its permissions.
    if (entry.kind == Kind::Link &&
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(0120777) << 16) < 0) {
      fail("attributes of " + entry.name);
    }
  }
  if (zip_close(archive) < 0) fail("write " + path.string());
}

namespace {

std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void cut_in_half(const std::filesystem::path& archive) {
  const std::string bytes = bytes_of(archive);
  // Halving rounds down: 101 bytes keep 50, and the 22-byte empty archive keeps 11.
  write_bytes(archive, bytes.substr(0, bytes.size() / 2));
}

void flip_a_byte_of(const std::filesystem::path& archive, const std::string& content) {
  std::string bytes = bytes_of(archive);
  const auto at = bytes.find(content);
  if (at == std::string::npos || content.empty()) throw std::runtime_error("no such content in " + archive.string());
  // This flips the 0x20 bit of the middle byte of the first match; "hello" found at 100 turns byte
  // 102 from 'l' into 'L'. Empty content is refused even though find matches it at 0.
  bytes[at + content.size() / 2] ^= 0x20;
  write_bytes(archive, bytes);
}

}  // namespace orvel::test
