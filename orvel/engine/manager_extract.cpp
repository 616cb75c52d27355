// Archive extraction of OrvelBaseManager: listing and cleaning of the target's
// top-level items, member-by-member extraction with libzip (Windows, Linux) and
// extraction with `ditto` (macOS).
//
// No member is ever written outside the target: absolute names, drive prefixes
// and "..", "." and empty components are dropped, links stored in the archive
// become plain files, and no existing link below the target is followed.

#include <zip.h>
#include <zlib.h>

#include <QStandardPaths>
#include <QString>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "orvel/engine/manager.h"
#include "orvel/platform/system_text.h"
#include "orvel/platform/program_runner.h"
#include "orvel/utilities/log.h"

namespace fs = std::filesystem;
using orvel::platform::path_from_utf8;
using orvel::platform::utf8_from_path;

namespace {

// One read buffer of 1 MiB is shared by every member of an extraction, so zip_fread is asked for
// at most this many bytes per call.
constexpr std::size_t EXTRACT_BUFFER_SIZE = 1 << 20;
// The Unix file-type bits of a mode as found in the upper 16 bits of a member's external
// attributes; only the two types below are compared against them.
constexpr zip_uint32_t UNIX_TYPE_MASK = 0170000;
constexpr zip_uint32_t UNIX_DIRECTORY = 0040000;
constexpr zip_uint32_t UNIX_LINK = 0120000;
// The MS-DOS folder bit in the low byte of the external attributes, honoured whatever system made
// the archive.
constexpr zip_uint32_t DOS_DIRECTORY = 0x10;

std::string file_name_of(const std::string& path) { return utf8_from_path(path_from_utf8(path).filename()); }

// Gets the text through a temporary libzip error object, which is finalized before returning.
std::string zip_open_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// zip_discard closes the archive without writing anything back, which suits the read-only opening
// below; a null pointer is skipped.
struct ZipCloser {
  void operator()(zip_t* archive) const {
    if (archive) zip_discard(archive);
  }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const {
    if (file) zip_fclose(file);
  }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Opens read-only and hands ownership to ZipArchive, so every early return or exception closes the
// archive; on failure the libzip reason and the path are thrown together.
ZipArchive open_archive(const std::string& zip_path) {
  int code = 0;
  zip_t* archive = zip_open(utf8_from_path(path_from_utf8(zip_path)).c_str(), ZIP_RDONLY, &code);
  if (!archive) throw std::runtime_error(zip_open_error(code) + ": '" + zip_path + "'");
  return ZipArchive(archive);
}

struct Member {
  std::string name;  // as stored, with "\" read as "/" on Windows
  bool is_directory = false;
  bool is_link = false;
};

// Type comes from the external attributes: for a Unix-made entry with attributes 0xA1FF0000,
// shifting by 16 gives 0xA1FF, and masking gives 0120000, so it is a link. When the attributes
// cannot be read, both flags stay false and only a trailing slash can mark a folder.
Member read_member(zip_t* archive, zip_uint64_t index, bool windows) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
  if (!raw) throw std::runtime_error(zip_strerror(archive));
  Member member;
  member.name = raw;
  if (windows) std::replace(member.name.begin(), member.name.end(), '\\', '/');
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0) {
    const zip_uint32_t unix_type = (attributes >> 16) & UNIX_TYPE_MASK;
    member.is_link = system == ZIP_OPSYS_UNIX && unix_type == UNIX_LINK;
    member.is_directory = (attributes & DOS_DIRECTORY) != 0 || (system == ZIP_OPSYS_UNIX && unix_type == UNIX_DIRECTORY);
  }
  // A trailing "/" marks a folder whatever the attributes say; on Windows a trailing "\" counts
  // too, since it was replaced above.
  if (!member.name.empty() && member.name.back() == '/') member.is_directory = true;
  // Folder wins over link, so a member is never both.
  if (member.is_directory) member.is_link = false;
  return member;
}

// True for names that start with a letter and a colon, such as "C:", on every platform.
bool has_drive_prefix(const std::string& text) {
  return text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
}

// Empty parts are kept: "a//b/" gives "a", "", "b", "". Callers decide what to do with them.
std::vector<std::string> split(const std::string& text, bool windows) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c == '/' || (windows && c == '\\')) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// The member's place below the target: the drive dropped, then every empty,
// "." and ".." component.
std::vector<std::string> safe_components(const std::string& name, bool windows) {
  // Names are reduced rather than rejected. "C:../x" loses "C:" and then "..", leaving "x";
  // "/etc/passwd" becomes "etc", "passwd" below the target.
  std::string rest = has_drive_prefix(name) ? name.substr(2) : name;
  std::vector<std::string> kept;
  for (auto& part : split(rest, windows)) {
    if (part.empty() || part == "." || part == "..") continue;
    kept.push_back(std::move(part));
  }
  return kept;
}

// EIO is reported when the failing call left errno at zero, which is why callers clear errno just
// before each call.
[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw std::runtime_error(std::string(std::strerror(errno ? errno : EIO)) + ": " + what + " '" + utf8_from_path(path) + "'");
}

// Creates the folders `components[0..count)` below `root` and returns the last
// one. An existing link on the way is never followed.
fs::path ensure_folders(const fs::path& root, const std::vector<std::string>& components, std::size_t count) {
  // Walks one component at a time, so each level is checked with symlink_status before anything is
  // created below it. Existing folders are reused; a link or a non-folder at any level stops the
  // member with an exception.
  fs::path current = root;
  for (std::size_t i = 0; i < count; ++i) {
    current /= path_from_utf8(components[i]);
    const auto status = fs::symlink_status(current);
    if (fs::is_symlink(status)) {
      throw std::runtime_error("Refusing to write through the symbolic link '" + utf8_from_path(current) + "'");
    }
    if (!fs::exists(status)) {
      fs::create_directory(current);
    } else if (!fs::is_directory(status)) {
      throw fs::filesystem_error("Not a directory", current, std::make_error_code(std::errc::not_a_directory));
    }
  }
  return current;
}

void extract_member(zip_t* archive, zip_uint64_t index, const Member& member, const fs::path& root, bool windows,
                    std::vector<char>& buffer) {
  const auto components = safe_components(member.name, windows);
  // A folder member whose name reduces to nothing, such as "./", creates nothing.
  if (member.is_directory) {
    ensure_folders(root, components, components.size());
    return;
  }
  if (components.empty()) throw std::runtime_error("Archive member '" + member.name + "' has no file name");
  // Every component but the last is a folder; the last is the file name.
  const fs::path folder = ensure_folders(root, components, components.size() - 1);
  const fs::path target = folder / path_from_utf8(components.back());
  // A link already at the file's place is removed, so the open below makes a new file instead of
  // writing into whatever the link names; a folder there stops the member.
  const auto status = fs::symlink_status(target);
  if (fs::is_symlink(status)) {
    fs::remove(target);  // the link itself, never what it points to
  } else if (fs::is_directory(status)) {
    throw fs::filesystem_error("Is a directory", target, std::make_error_code(std::errc::is_a_directory));
  }

  // The archive's directory says what the member holds; its data must agree.
  zip_stat_t declared;
  zip_stat_init(&declared);
  if (zip_stat_index(archive, index, 0, &declared) != 0) {
    throw std::runtime_error(std::string(zip_strerror(archive)) + ": '" + member.name + "'");
  }
  // The declared size and CRC are checked only when libzip marks them valid.
  const bool size_known = (declared.valid & ZIP_STAT_SIZE) != 0;
  const bool crc_known = (declared.valid & ZIP_STAT_CRC) != 0;
  // Builds the exception without throwing it; callers write `throw corrupt(...)`.
  const auto corrupt = [&member](const std::string& why) {
    return std::runtime_error("Corrupt archive member '" + member.name + "': " + why);
  };

  // Opened with flags 0, the member yields its decompressed bytes, so the size and CRC checks
  // below concern the uncompressed data.
  ZipFile source(zip_fopen_index(archive, index, 0));
  if (!source) throw std::runtime_error(std::string(zip_strerror(archive)) + ": '" + member.name + "'");
  std::ofstream out;
  // Unbuffered, so each failing write is reported at the write that failed, with its errno.
  out.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  out.open(target, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) throw_errno("cannot open", target);
  std::uint64_t written = 0;
  // crc32 with a null buffer returns the starting value; each chunk then updates it in read order.
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    const zip_int64_t read = zip_fread(source.get(), buffer.data(), buffer.size());
    if (read < 0) throw std::runtime_error(std::string(zip_file_strerror(source.get())) + ": '" + member.name + "'");
    if (read == 0) break;
    const auto count = static_cast<std::uint64_t>(read);
    // Stops before writing past the size: a member cannot fill the disk.
    if (size_known && written + count > declared.size) {
      throw corrupt("its data is longer than its size of " + std::to_string(declared.size) + " bytes");
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(count));
    errno = 0;
    out.write(buffer.data(), static_cast<std::streamsize>(read));
    if (!out) throw_errno("cannot write", target);
    written += count;
  }
  // Data that ends early is rejected too, after the last read.
  if (size_known && written != declared.size) {
    throw corrupt("its data ends at " + std::to_string(written) + " of its " + std::to_string(declared.size) +
                  " bytes");
  }
  // Both sides compared as 32-bit values once all data has passed.
  if (crc_known && static_cast<zip_uint32_t>(crc) != declared.crc) throw corrupt("CRC-32 mismatch");
  errno = 0;
  // Close flushes whatever is left, so its failure is checked separately from the writes.
  out.close();
  if (out.fail()) throw_errno("cannot write", target);
}

// A console line with a prefix of its own, outside the three usual ones.
void print_raw_line(const std::string& line) {
  // Goes straight to stdout with fwrite and is flushed at once, bypassing the log functions and
  // their prefixes.
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string without_trailing_newlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string listing_text(const std::optional<nlohmann::ordered_json>& listing) {
  return listing ? listing->dump() : std::string("(no listing)");
}

// A listing key that names a direct child of the target. A backslash
// separates folders only on Windows; elsewhere it is part of the name.
bool is_direct_child(const std::string& key, bool windows) {
  // "", ".", ".." and drive-prefixed keys are never direct children, so clean_extract_path never
  // deletes the target itself, its parent or a drive-rooted place.
  if (key.empty() || key == "." || key == "..") return false;
  if (has_drive_prefix(key)) return false;
  return key.find('/') == std::string::npos && (!windows || key.find('\\') == std::string::npos);
}

// The link's target is its member data: whatever a single zip_fread of up to 4096 bytes returns.
std::string read_link_target(zip_t* archive, zip_uint64_t index, const std::string& name) {
  ZipFile source(zip_fopen_index(archive, index, 0));
  if (!source) throw std::runtime_error(std::string(zip_strerror(archive)) + ": '" + name + "'");
  char buffer[4096];
  const zip_int64_t read = zip_fread(source.get(), buffer, sizeof buffer);
  if (read < 0) throw std::runtime_error(std::string(zip_file_strerror(source.get())) + ": '" + name + "'");
  return std::string(buffer, static_cast<std::size_t>(read));
}

// Joins the first `count` parts with "/"; a count of 0 gives "".
std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i ? "/" : "") + parts[i];
  return text;
}

// A member path as a file system that ignores case and Unicode normalization
// (the macOS default) sees it: "Link/x" and "link/x" reach the same place.
std::string folded(const std::string& path) {
  // NFD then case folding: "Link/x" and "link/x" both become "link/x", and precomposed and
  // decomposed accents meet in NFD.
  return QString::fromStdString(path).normalized(QString::NormalizationForm_D).toCaseFolded().toStdString();
}

// Checks, before `ditto` runs, that the archive writes nothing outside the
// target: no absolute name, drive or ".." component; links only to relative
// places inside the target and with no member stored below them; no existing
// link on any member's way (not looked for when `root` is empty).
void check_members_for_ditto(const std::string& zip_path, const fs::path& root) {
  // Names are read with windows set to false: a backslash is part of a name here, as ditto runs
  // only on macOS.
  ZipArchive archive = open_archive(zip_path);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) throw std::runtime_error(zip_strerror(archive.get()));
  std::vector<std::vector<std::string>> paths;
  std::set<std::string> links;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const Member member = read_member(archive.get(), index, false);
    if (member.name.empty()) continue;
    const auto unsafe = [&member](const std::string& why) {
      return std::runtime_error("Unsafe archive member '" + member.name + "': " + why);
    };
    // Unlike safe_components, which strips such parts, this check rejects them, and a rejection
    // stops the whole ditto extraction.
    if (member.name.front() == '/' || has_drive_prefix(member.name)) throw unsafe("absolute name");
    std::vector<std::string> components;
    for (auto& part : split(member.name, false)) {
      if (part == "..") throw unsafe("parent folder reference");
      if (!part.empty() && part != ".") components.push_back(std::move(part));
    }
    if (member.is_link) {
      const std::string target = read_link_target(archive.get(), index, member.name);
      if (target.empty() || target.front() == '/') throw unsafe("link to an absolute place");
      // A link resolves from its own folder. Link "a/b/l" to "../x" starts at "a", "b"; ".." pops
      // "b", then "x" is added, giving "a", "x". Link "l" to ".." starts empty and is refused as
      // outside the target.
      std::vector<std::string> resolved(components.begin(), components.end() - (components.empty() ? 0 : 1));
      for (const auto& part : split(target, false)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
          if (resolved.empty()) throw unsafe("link outside the target");
          resolved.pop_back();
        } else {
          resolved.push_back(part);
        }
      }
      // A target that resolves to the root itself, such as "a/l" to "..", is refused.
      if (resolved.empty()) throw unsafe("link to the target itself");
      // Link names are stored folded, so member "LINK/f" still counts as below link "link".
      links.insert(folded(join(components, components.size())));
    }
    paths.push_back(std::move(components));
  }
  // With an empty root only the archive's own names are checked, not the disk.
  if (root.empty()) return;
  // This second pass runs after every link is known, since a member below a link may come before
  // the link in the archive.
  for (const auto& components : paths) {
    fs::path current = root;
    bool exists = true;
    for (std::size_t k = 1; k <= components.size(); ++k) {
      // Only proper prefixes are checked: member "l/f" with link "l" fails at k = 1, while the
      // link member "l" itself passes.
      if (k < components.size() && links.count(folded(join(components, k)))) {
        throw std::runtime_error("Unsafe archive member '" + join(components, components.size()) +
                                 "': stored below a link");
      }
      // Once a component is missing on disk, nothing below it can exist, so the disk checks stop
      // while the link check goes on.
      if (!exists) continue;
      current /= path_from_utf8(components[k - 1]);
      const auto status = fs::symlink_status(current);
      if (fs::is_symlink(status)) {
        throw std::runtime_error("Refusing to extract through the symbolic link '" + utf8_from_path(current) + "'");
      }
      exists = fs::exists(status);
    }
  }
}

}  // namespace

void OrvelBaseManager::check_archive_for_ditto(const std::string& zip_path, const std::string& extract_path) {
  // An empty extract_path becomes an empty root, which skips the on-disk checks.
  check_members_for_ditto(zip_path, extract_path.empty() ? fs::path() : path_from_utf8(extract_path));
}

// Lists top-level names only: "app/bin/x" and "app/" both give app as "dir"; a name with no slash
// is "dir" or "file" by its type. A later entry with the same key overwrites the value. Any error
// is logged and gives nullopt.
std::optional<nlohmann::ordered_json> OrvelBaseManager::get_zip_contents(const std::string& zip_path) const {
  try {
    ZipArchive archive = open_archive(zip_path);
    const bool windows = os_name == "Windows";
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) throw std::runtime_error(zip_strerror(archive.get()));
    auto listing = nlohmann::ordered_json::object();
    for (zip_int64_t i = 0; i < count; ++i) {
      const Member member = read_member(archive.get(), static_cast<zip_uint64_t>(i), windows);
      if (member.name.empty()) continue;
      const auto slash = member.name.find('/');
      if (slash != std::string::npos) {
        listing[member.name.substr(0, slash)] = "dir";
      } else {
        listing[member.name] = member.is_directory ? "dir" : "file";
      }
    }
    return listing;
  } catch (const std::exception& error) {
    orvel::log::error("An unexpected error occurred", error.what());
    return std::nullopt;
  }
}

bool OrvelBaseManager::clean_extract_path(const std::optional<nlohmann::ordered_json>& zip_json,
                                          const std::string& extract_path) const {
  try {
    // Without a listing nothing is deleted and false is returned.
    if (!zip_json || !zip_json->is_object()) throw std::runtime_error("The archive's contents are not known");
    const fs::path root = path_from_utf8(extract_path);
    const bool windows = os_name == "Windows";
    for (const auto& [key, type] : zip_json->items()) {
      // Only direct children are removed; deeper keys are skipped, since removing their top folder
      // covers them.
      if (!is_direct_child(key, windows)) continue;
      const fs::path path = root / path_from_utf8(key);
      const auto status = fs::symlink_status(path);
      if (!fs::exists(status) && !fs::is_symlink(status)) continue;
      orvel::log::info("Deleting " + key + " from " + extract_path);
      // A link is removed as a link whatever the listing says, so remove_all never runs through
      // one.
      if (fs::is_symlink(status)) {
        fs::remove(path);
      } else if (type == "dir") {
        // A type that disagrees with the listing throws; items already removed stay removed and
        // later keys are left.
        if (!fs::is_directory(status)) {
          throw fs::filesystem_error("Not a directory", path, std::make_error_code(std::errc::not_a_directory));
        }
        fs::remove_all(path);
      } else {
        if (fs::is_directory(status)) {
          throw fs::filesystem_error("Is a directory", path, std::make_error_code(std::errc::is_a_directory));
        }
        fs::remove(path);
      }
    }
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("An error occurred while trying to delete " + listing_text(zip_json), error.what());
    return false;
  }
}

bool OrvelBaseManager::decompress_zip(const std::string& zip_path, const std::string& extract_path,
                                      bool delete_archive) {
  // Failures of listing and cleaning are only logged; extraction goes on either way.
  const auto listing = get_zip_contents(zip_path);
  if (!listing) orvel::log::error("Failed to get the zip contents.");
  if (!clean_extract_path(listing, extract_path)) orvel::log::error("Failed to clean the extract path.");
  // Darwin uses ditto, Windows and Linux use libzip; any other name returns false after the
  // cleaning has already run.
  if (os_name == "Darwin") return decompress_zip_ditto(zip_path, extract_path, delete_archive);
  if (os_name == "Windows" || os_name == "Linux") return decompress_zip_zipfile(zip_path, extract_path, delete_archive);
  orvel::log::error("Unsupported operating system.");
  return false;
}

bool OrvelBaseManager::decompress_zip_zipfile(const std::string& zip_path, const std::string& extract_path,
                                              bool delete_archive) {
  const std::string archive_name = file_name_of(zip_path);
  try {
    ZipArchive archive = open_archive(zip_path);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) throw std::runtime_error(zip_strerror(archive.get()));
    // Progress counts entries, not bytes, starting at 0 of count.
    set_progress(0, count);
    orvel::log::info("Extracting " + archive_name + "...");

    const bool windows = os_name == "Windows";
    const fs::path root = path_from_utf8(extract_path);
    // The root must exist before ensure_folders walks below it.
    fs::create_directories(root);
    std::vector<char> buffer(EXTRACT_BUFFER_SIZE);
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto index = static_cast<zip_uint64_t>(i);
      // Progress is set before the member is written: i + 1 of count.
      set_progress(i + 1, count);
      // A failing member throws and ends the extraction; members already written stay.
      extract_member(archive.get(), index, read_member(archive.get(), index, windows), root, windows, buffer);
      progress_reporter()->emit_update_task_signal();
      progress_reporter()->emit_update_total_signal();
      QThread::msleep(1);
      // Checked after each member; a cancel leaves the archive and the extracted members, skipping
      // the deletion and the step counter.
      if (cancel_requested()) return false;
    }
    // The archive is closed before its file may be removed.
    archive.reset();
    if (delete_archive) fs::remove(path_from_utf8(zip_path));
    progress_reporter()->emit_increase_total_step_counter_signal();
    sleep_thread_for_ms(100);
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error extracting " + archive_name, error.what());
    return false;
  }
}

bool OrvelBaseManager::decompress_zip_ditto(const std::string& zip_path, const std::string& extract_path,
                                            bool delete_archive) {
  const QString ditto = QStandardPaths::findExecutable(QStringLiteral("ditto"));
  if (ditto.isEmpty()) {
    // Reported through print_raw_line rather than the log functions.
    print_raw_line("[Error]: 'ditto' command-line utility not found. Cannot extract properly for macOS app.");
    return false;
  }
  const std::string archive_name = file_name_of(zip_path);
  try {
    orvel::log::info("Extracting " + archive_name + "...");
    const fs::path root = path_from_utf8(extract_path);
    // The check runs first, so an unsafe member throws and ditto never starts.
    check_members_for_ditto(zip_path, root);
    const auto result =
        orvel::platform::program_runner().run(ditto.toStdString(), {"-xk", "--rsrc", zip_path, extract_path});
    // A program that never started becomes an exception and is logged below; one that ran and
    // failed has both of its output streams logged.
    if (!result.started) throw std::runtime_error(result.error.empty() ? "ditto could not be started" : result.error);
    if (!result.succeeded()) {
      orvel::log::error(without_trailing_newlines(result.standard_output));
      orvel::log::error(without_trailing_newlines(result.standard_error));
      return false;
    }
    progress_reporter()->emit_update_task_signal();
    progress_reporter()->emit_update_total_signal();
    // Cancel is seen only after ditto has finished, so a running extraction is not cut short.
    if (cancel_requested()) return false;
    if (delete_archive) fs::remove(path_from_utf8(zip_path));
    progress_reporter()->emit_increase_total_step_counter_signal();
    const fs::path metadata = root / "__MACOSX";
    const auto status = fs::symlink_status(metadata);
    // A link named "__MACOSX" is removed as a link, so remove_all never follows it.
    if (fs::is_symlink(status)) {
      fs::remove(metadata);
    } else if (fs::exists(status)) {
      fs::remove_all(metadata);
    }
    return true;
  } catch (const std::exception& error) {
    orvel::log::error("Error extracting " + archive_name, error.what());
    return false;
  }
}
