// File and folder helpers: folder size, copy, delete with retry, create.

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "orvel/platform/directory_junction.h"
#include "orvel/platform/platform.h"
#include "orvel/platform/program_runner.h"
#include "orvel/platform/regular_file.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace fs = std::filesystem;

namespace orvel::app_ops {
namespace {

// own_status has to come from symlink_status; a followed status never reports a link. A junction
// is treated the same as a symbolic link.
bool is_link_or_junction(const fs::path& path, const fs::file_status& own_status) {
  return fs::is_symlink(own_status) || platform::directory_junctions().is_junction(path);
}

// ---------------------------------------------------------------------------
// Folder size

std::uint64_t folder_bytes(const fs::path& top) {
  std::uint64_t total = 0;
  // An explicit stack replaces recursion, so a deep tree does not deepen the call stack. The order
  // of the walk does not change the sum.
  std::vector<fs::path> pending{top};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();

    // A folder that cannot be listed adds nothing.
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) continue;
    std::vector<fs::path> files;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
      if (error) break;
      const fs::path path = it->path();
      std::error_code status_error;
      // The followed status makes a link to a file count with its target's size. A dangling link
      // has no readable status, so it lands among the files and fails the regular-file test below.
      const auto followed = fs::status(path, status_error);
      if (fs::is_directory(followed)) {
        // Links to folders are neither descended into nor counted.
        const auto own = fs::symlink_status(path, status_error);
        // Folders found before a listing error stay pending and are still walked.
        if (!is_link_or_junction(path, own)) pending.push_back(path);
      } else {
        files.push_back(path);
      }
    }
    // Files are collected first and added only after the listing ends, so a partly listed folder
    // adds none of its files.
    if (error) continue;
    for (const auto& path : files) {
      std::error_code status_error;
      // file_size throws when it fails, for example on a file removed since the listing; the
      // exception reaches get_folder_size_kb, which gives 0.
      if (fs::is_regular_file(fs::status(path, status_error))) total += fs::file_size(path);
    }
  }
  return total;
}

// ---------------------------------------------------------------------------
// Copy

// Gives `target` the times and then the permission bits of `source`.
void copy_times_and_mode(const fs::path& source, const fs::path& target) {
  // Setting the times needs a writable file: the source's (possibly
  // read-only) permission bits go on last.
  fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
  // An invalid access time (none available) skips this step.
  const QDateTime accessed = QFileInfo(QString::fromStdString(platform::utf8_from_path(source))).lastRead();
  if (accessed.isValid()) {
    QFile file(QString::fromStdString(platform::utf8_from_path(target)));
    // Opening ReadWrite needs write permission, which is why owner_write is added first.
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(accessed, QFileDevice::FileAccessTime)) {
      throw std::runtime_error("cannot set the access time of '" + platform::utf8_from_path(target) +
                               "': " + file.errorString().toStdString());
    }
  }
  fs::last_write_time(target, fs::last_write_time(source));
  fs::permissions(target, fs::status(source).permissions(), fs::perm_options::replace);
}

void copy_file_with_times(const fs::path& source, const fs::path& target) {
  // copy_file follows a link at the source, so links inside a tree arrive as regular files.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  copy_times_and_mode(source, target);
}

void copy_tree(const fs::path& source, const fs::path& target) {
  // create_directories succeeds on an existing folder, which lets the tree merge into what is
  // already there.
  fs::create_directories(target);
  for (const auto& entry : fs::directory_iterator(source)) {
    const fs::path destination = target / entry.path().filename();
    // Links inside the tree are copied as what they point to.
    if (fs::is_directory(entry.path())) {
      copy_tree(entry.path(), destination);
    } else {
      copy_file_with_times(entry.path(), destination);
    }
  }
}

// ---------------------------------------------------------------------------
// Delete

// Removes what is at `path` without ever following a link or junction: a
// folder's content first, then the folder; a file, link or junction as
// itself. Every error is ignored; whatever cannot be removed stays.
void remove_tree(const fs::path& path) {
  std::error_code error;
  // symlink_status keeps the link itself as the subject. A status error or a missing entry ends
  // the call quietly.
  const auto own = fs::symlink_status(path, error);
  if (error || !fs::exists(own)) return;
  if (fs::is_directory(own) && !is_link_or_junction(path, own)) {
    std::vector<fs::path> entries;
    fs::directory_iterator it(path, error);
    // Entries are gathered first and removed afterwards, so the removals never run during the open
    // listing. A listing error stops the gathering, and only what was listed goes.
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) entries.push_back(it->path());
    for (const auto& entry : entries) remove_tree(entry);
  }
  // The error_code form never throws; a folder that still has content stays.
  fs::remove(path, error);
}

bool something_exists(const fs::path& path) {
  std::error_code error;
  // A status error, such as denied access, gives "not found" here and counts as nothing.
  return fs::exists(fs::status(path, error));
}

}  // namespace

namespace {

bool is_separator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

bool has_drive(const std::string& path) {
  // The cast keeps a byte above 0x7F away from isalpha as a negative value.
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

}  // namespace

std::string last_path_component(const std::string& path, const std::string& platform) {
  const bool windows = platform == "Windows";
  size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1], windows)) --end;
  size_t begin = end;
  while (begin > 0 && !is_separator(path[begin - 1], windows)) --begin;
  std::string name = path.substr(begin, end - begin);
  // "C:\" trims to "C:", which leaves ""; "C:name" leaves "name".
  if (windows && begin == 0 && has_drive(name)) name = name.substr(2);  // "C:" or "C:name"
  if (windows && path.size() > 1 && is_separator(path[0], true) && is_separator(path[1], true)) {
    // "\\server\share" is the root of a network path: no name of its own.
    size_t share_end = 2;
    // Skips the server and then the share: for "\\srv\share\x", share_end stops at 11, so "x"
    // survives, while "\\srv\share\" trims to end 11 and gives "".
    for (int part = 0; part < 2; ++part) {
      while (share_end < path.size() && is_separator(path[share_end], true)) ++share_end;
      while (share_end < path.size() && !is_separator(path[share_end], true)) ++share_end;
    }
    if (end <= share_end) name.clear();
  }
  return name;
}

bool is_absolute_path(const std::string& path, const std::string& platform) {
  const bool windows = platform == "Windows";
  if (!path.empty() && is_separator(path[0], windows)) return true;
  // "C:\x" is absolute; "C:x" fails the separator test at index 2, and "C:" is too short.
  return windows && has_drive(path) && path.size() > 2 && is_separator(path[2], true);
}

std::int64_t get_folder_size_kb(const std::string& folder) {
  try {
    // Truncating: 2047 bytes give 1. The invalid_argument thrown by path_from_utf8 is caught here
    // as well.
    return static_cast<std::int64_t>(folder_bytes(platform::path_from_utf8(folder)) / 1024);
  } catch (const std::exception& error) {
    log::error("Error getting folder size", describe_error(error));
    return 0;
  }
}

void copy_os_agnostic(const std::string& source_path, const std::string& dest_path) {
  const std::string platform = platform::platform_name();
  if (platform == "Windows" || platform == "Linux") {
    const fs::path source = platform::path_from_utf8(source_path);
    const fs::path target = platform::path_from_utf8(dest_path);
    std::error_code ignored;
    // A status error counts as "not a folder", so a missing source goes to copy_file, which
    // throws.
    if (fs::is_directory(source, ignored)) {
      copy_tree(source, target);
    } else {
      // A file copied into an existing folder keeps its own name; otherwise dest_path is the new
      // file's name.
      copy_file_with_times(source, fs::is_directory(target, ignored) ? target / source.filename() : target);
    }
    return;
  }
  // Every platform name other than the two above goes to ditto.
  const auto result = platform::program_runner().run("ditto", {source_path, dest_path});
  if (!result.succeeded()) {
    std::string text = "ditto failed";
    // A start failure is reported in place of a status, since the exit code means something only
    // when the program started.
    if (!result.error.empty()) {
      text += ": " + result.error;
    } else if (result.started) {
      text += " with exit status " + std::to_string(result.exit_code);
    }
    if (!result.standard_error.empty()) text += ": " + result.standard_error;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    throw std::runtime_error(text);
  }
}

std::string read_file_with_bound(const std::string& path, std::int64_t max_bytes) {
  const auto too_large = [&] {
    return std::runtime_error("'" + path + "' is larger than " + std::to_string(max_bytes) + " bytes");
  };
  std::optional<platform::RegularFileReader> file;
  try {
    file.emplace(platform::path_from_utf8(path));
  } catch (const platform::NotARegularFile&) {
    throw std::runtime_error("'" + path + "' is not a regular file");
  } catch (const std::system_error& error) {
    throw std::runtime_error(error.code().message() + ": '" + path + "'");
  }
  // A negative bound counts as 0 before the unsigned comparison, so only an empty file passes.
  if (file->size() > static_cast<std::uint64_t>(std::max<std::int64_t>(max_bytes, 0))) throw too_large();
  std::string text;
  char piece[65536];
  for (;;) {
    std::size_t got = 0;
    try {
      got = file->read(piece, sizeof piece);
    } catch (const std::system_error&) {
      throw std::runtime_error("Could not read '" + path + "'");
    }
    // A read of 0 bytes is taken as the end of the file.
    if (got == 0) return text;
    text.append(piece, got);
    // The file may have grown since it was opened.
    if (static_cast<std::int64_t>(text.size()) > max_bytes) throw too_large();
  }
}

void copy_file_atomically(const std::string& source_path, const std::string& dest_path) {
  const fs::path source = platform::path_from_utf8(source_path);
  // A link at the source is followed. The whole file is read into memory, with no bound.
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open '" + source_path + "' for reading");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() counts as failure; the eof and fail bits are the normal end of reading to the end.
  if (in.bad()) throw std::runtime_error("cannot read '" + source_path + "'");
  // The times and mode go onto the temporary copy before the rename, so dest_path receives
  // content, times and mode together. A throw from the callback leaves dest_path untouched.
  write_file_atomically(dest_path, bytes, [&source](const fs::path& copy) { copy_times_and_mode(source, copy); });
}

bool delete_directory(const std::string& directory_path) {
  constexpr std::chrono::duration<double> timeout{10.0};
  constexpr std::chrono::milliseconds retry_interval{100};
  try {
    const fs::path path = platform::path_from_utf8(directory_path);
    // Nothing there means success with no log line.
    if (!something_exists(path)) return true;
    // The first attempt comes before the clock starts, so it does not use up the 10 seconds.
    remove_tree(path);
    const auto start_time = std::chrono::steady_clock::now();
    while (something_exists(path) && std::chrono::steady_clock::now() - start_time < timeout) {
      try {
        if (something_exists(path)) remove_tree(path);
      } catch (const std::exception& error) {
        log::warning("Retry deletion attempt failed", describe_error(error));
      }
      std::this_thread::sleep_for(retry_interval);
      // Lets Qt handle pending events during a wait that can last 10 seconds.
      QCoreApplication::processEvents();
    }
    if (something_exists(path)) return false;
    log::info("Successfully removed directory: " + directory_path);
    return true;
  } catch (const std::exception& error) {
    log::error("Error removing directory " + directory_path, describe_error(error));
    return false;
  }
}

bool remove_tree_quietly(const std::string& path, std::chrono::milliseconds patience) {
  try {
    const fs::path top = platform::path_from_utf8(path);
    const auto gone = [&top] {
      std::error_code error;
      // symlink_status means a dangling link left at the top still counts as present.
      return fs::symlink_status(top, error).type() == fs::file_type::not_found;
    };
    // With zero patience the loop makes exactly one attempt.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      remove_tree(top);
      if (gone()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } catch (const std::exception&) {
    return false;
  }
}

std::string describe_error(const std::exception& error) {
  // The pointer form of dynamic_cast gives nullptr for other error types instead of throwing.
  if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
    std::string text = fs_error->code().message();
    if (!fs_error->path1().empty()) text += ": '" + platform::utf8_from_path(fs_error->path1()) + "'";
    // For example "Permission denied: 'a' -> 'b'".
    if (!fs_error->path2().empty()) text += " -> '" + platform::utf8_from_path(fs_error->path2()) + "'";
    return text;
  }
  return error.what();
}

bool create_directory(const std::string& path) {
  try {
    const fs::path folder = platform::path_from_utf8(path);
    // Anything already at the path, a file included, counts as success and is not touched.
    if (!something_exists(folder)) {
      // Throws when it fails; the handler below turns that into false.
      fs::create_directories(folder);
      log::info("Created folder " + path);
    } else {
      log::info("Folder " + path + " already exists.");
    }
    return true;
  } catch (const std::exception& error) {
    log::error("Error creating the folder " + path, describe_error(error));
    return false;
  }
}

}  // namespace orvel::app_ops
