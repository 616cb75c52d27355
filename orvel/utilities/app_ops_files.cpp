// File and folder helpers: folder size, copy, delete with retry, create, and
// the atomic one-line JSON save.

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>

#include "orvel/platform/directory_junction.h"
#include "orvel/platform/platform.h"
#include "orvel/platform/private_file.h"
#include "orvel/platform/program_runner.h"
#include "orvel/utilities/app_ops.h"
#include "orvel/utilities/log.h"

namespace fs = std::filesystem;

namespace orvel::app_ops {
namespace {

// "<description>: <path>" for file-system errors, the plain text otherwise.
std::string describe(const std::exception& error) {
  if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
    std::string text = fs_error->code().message();
    if (!fs_error->path1().empty()) text += ": '" + fs_error->path1().string() + "'";
    if (!fs_error->path2().empty()) text += " -> '" + fs_error->path2().string() + "'";
    return text;
  }
  return error.what();
}

bool is_link_or_junction(const fs::path& path, const fs::file_status& own_status) {
  return fs::is_symlink(own_status) || platform::directory_junctions().is_junction(path);
}

// ---------------------------------------------------------------------------
// Folder size

std::uint64_t folder_bytes(const fs::path& top) {
  std::uint64_t total = 0;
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
      const auto followed = fs::status(path, status_error);
      if (fs::is_directory(followed)) {
        // Links to folders are neither descended into nor counted.
        const auto own = fs::symlink_status(path, status_error);
        if (!is_link_or_junction(path, own)) pending.push_back(path);
      } else {
        files.push_back(path);
      }
    }
    if (error) continue;
    for (const auto& path : files) {
      std::error_code status_error;
      if (fs::is_regular_file(fs::status(path, status_error))) total += fs::file_size(path);
    }
  }
  return total;
}

// ---------------------------------------------------------------------------
// Copy

void copy_file_with_times(const fs::path& source, const fs::path& target) {
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  // Setting the times needs a writable file: the source's (possibly
  // read-only) permission bits go on last.
  fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
  const QDateTime accessed = QFileInfo(QString::fromStdString(source.string())).lastRead();
  if (accessed.isValid()) {
    QFile file(QString::fromStdString(target.string()));
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(accessed, QFileDevice::FileAccessTime)) {
      throw std::runtime_error("cannot set the access time of '" + target.string() +
                               "': " + file.errorString().toStdString());
    }
  }
  fs::last_write_time(target, fs::last_write_time(source));
  fs::permissions(target, fs::status(source).permissions(), fs::perm_options::replace);
}

void copy_tree(const fs::path& source, const fs::path& target) {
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
  const auto own = fs::symlink_status(path, error);
  if (error || !fs::exists(own)) return;
  if (fs::is_directory(own) && !is_link_or_junction(path, own)) {
    std::vector<fs::path> entries;
    fs::directory_iterator it(path, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) entries.push_back(it->path());
    for (const auto& entry : entries) remove_tree(entry);
  }
  fs::remove(path, error);
}

bool something_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

// ---------------------------------------------------------------------------
// JSON text

void append_hex_escape(std::string& out, std::uint32_t unit) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

// Decodes one strictly valid UTF-8 sequence at `text[index]`; advances
// `index`. Overlong forms, surrogates and values beyond U+10FFFF are refused.
std::uint32_t next_code_point(std::string_view text, std::size_t& index) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(index);
  int length = 0;
  std::uint32_t value = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    ++index;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    throw JsonValueError("text is not valid UTF-8");
  }
  if (index + static_cast<std::size_t>(length) > text.size()) throw JsonValueError("text is not valid UTF-8");
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(index + static_cast<std::size_t>(i));
    if ((next & 0xC0) != 0x80) throw JsonValueError("text is not valid UTF-8");
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    throw JsonValueError("text is not valid UTF-8");
  }
  index += static_cast<std::size_t>(length);
  return value;
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t index = 0; index < text.size();) {
    const std::uint32_t point = next_code_point(text, index);
    switch (point) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (point >= 0x20 && point <= 0x7E) {
          out += static_cast<char>(point);
        } else if (point <= 0xFFFF) {
          append_hex_escape(out, point);
        } else {
          const std::uint32_t offset = point - 0x10000;
          append_hex_escape(out, 0xD800 + (offset >> 10));
          append_hex_escape(out, 0xDC00 + (offset & 0x3FF));
        }
    }
  }
  out += '"';
}

// The shortest text that reads back as the same double: fixed notation with
// at least one digit after the point, or an exponent ("1e+16", "1.5e-07")
// for very large and very small values.
void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) throw JsonValueError("NaN and infinite numbers have no JSON form");
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  if (!text.empty() && text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  int exponent = 0;
  const auto exponent_text = text.substr(e + 1);
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= count) {
      out += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
  } else {
    out += digits.substr(0, 1);
    if (count > 1) out += "." + digits.substr(1);
    const int magnitude = exponent < 0 ? -exponent : exponent;
    out += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
}

void append_value(std::string& out, const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::null: out += "null"; return;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Type::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Type::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Type::number_float: append_float(out, value.get<double>()); return;
    case Type::string: append_string(out, value.get_ref<const std::string&>()); return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_string(out, key);
        out += ": ";
        append_value(out, member);
      }
      out += '}';
      return;
    }
    case Type::binary:
    case Type::discarded:
      break;
  }
  throw JsonValueError("value has no JSON form");
}

std::string random_part() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string part(8, ' ');
  for (auto& character : part) character = alphabet[pick(generator)];
  return part;
}

// Removes the temporary files ("<prefix><anything>.tmp", plain files only)
// that saves of one target left behind when they were killed, once they are
// older than `age`: a save that is still running is never touched. Errors are
// passed over; the next save tries again.
void remove_stale_temporary_files(const fs::path& directory, const std::string& prefix,
                                  std::chrono::seconds age) noexcept {
  static constexpr std::string_view suffix = ".tmp";
  try {
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      std::error_code entry_error;
      if (!fs::is_regular_file(fs::symlink_status(it->path(), entry_error))) continue;
      const auto written = fs::last_write_time(it->path(), entry_error);
      if (entry_error || now - written < age) continue;
      fs::remove(it->path(), entry_error);
    }
  } catch (...) {
  }
}

}  // namespace

namespace {

bool is_separator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

bool has_drive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

}  // namespace

fs::path path_from_utf8(const std::string& text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string last_path_component(const std::string& path, const std::string& platform) {
  const bool windows = platform == "Windows";
  size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1], windows)) --end;
  size_t begin = end;
  while (begin > 0 && !is_separator(path[begin - 1], windows)) --begin;
  std::string name = path.substr(begin, end - begin);
  if (windows && begin == 0 && has_drive(name)) name = name.substr(2);  // "C:" or "C:name"
  if (windows && path.size() > 1 && is_separator(path[0], true) && is_separator(path[1], true)) {
    // "\\server\share" is the root of a network path: no name of its own.
    size_t share_end = 2;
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
  return windows && has_drive(path) && path.size() > 2 && is_separator(path[2], true);
}

std::int64_t get_folder_size_kb(const std::string& folder) {
  try {
    return static_cast<std::int64_t>(folder_bytes(fs::path(folder)) / 1024);
  } catch (const std::exception& error) {
    log::error("Error getting folder size", describe(error));
    return 0;
  }
}

void copy_os_agnostic(const std::string& source_path, const std::string& dest_path) {
  const std::string platform = platform::platform_name();
  if (platform == "Windows" || platform == "Linux") {
    const fs::path source(source_path);
    const fs::path target(dest_path);
    std::error_code ignored;
    if (fs::is_directory(source, ignored)) {
      copy_tree(source, target);
    } else {
      copy_file_with_times(source, fs::is_directory(target, ignored) ? target / source.filename() : target);
    }
    return;
  }
  const auto result = platform::program_runner().run("ditto", {source_path, dest_path});
  if (!result.succeeded()) {
    std::string text = "ditto failed";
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

bool delete_directory(const std::string& directory_path) {
  constexpr std::chrono::duration<double> timeout{10.0};
  constexpr std::chrono::milliseconds retry_interval{100};
  const fs::path path(directory_path);
  try {
    if (!something_exists(path)) return true;
    remove_tree(path);
    const auto start_time = std::chrono::steady_clock::now();
    while (something_exists(path) && std::chrono::steady_clock::now() - start_time < timeout) {
      try {
        if (something_exists(path)) remove_tree(path);
      } catch (const std::exception& error) {
        log::warning("Retry deletion attempt failed", describe(error));
      }
      std::this_thread::sleep_for(retry_interval);
      QCoreApplication::processEvents();
    }
    if (something_exists(path)) return false;
    log::info("Successfully removed directory: " + directory_path);
    return true;
  } catch (const std::exception& error) {
    log::error("Error removing directory " + directory_path, describe(error));
    return false;
  }
}

bool create_directory(const std::string& path) {
  try {
    if (!something_exists(fs::path(path))) {
      fs::create_directories(fs::path(path));
      log::info("Created folder " + path);
    } else {
      log::info("Folder " + path + " already exists.");
    }
    return true;
  } catch (const std::exception& error) {
    log::error("Error creating the folder " + path, describe(error));
    return false;
  }
}

std::string json_text(const nlohmann::ordered_json& data) {
  std::string text;
  append_value(text, data);
  return text;
}

void save_json_atomically(const std::string& json_path, const nlohmann::ordered_json& data) {
  // The text is formed first: a value without a JSON form changes nothing on disk.
  const std::string text = json_text(data);

  const fs::path target(json_path);
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::create_directories(directory);

  const std::string prefix = "." + target.filename().string() + ".";
  std::optional<platform::PrivateFile> file;
  fs::path temp_path;
  for (int attempt = 0; !file; ++attempt) {
    temp_path = directory / (prefix + random_part() + ".tmp");
    try {
      file.emplace(temp_path);
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::file_exists || attempt >= 100) throw;
    }
  }

  try {
    file->write(text);
    file->sync();
    file->close();
    fs::rename(temp_path, target);
  } catch (...) {
    file.reset();
    std::error_code ignored;
    fs::remove(temp_path, ignored);
    throw;
  }
  // A save killed between creating its temporary file and the rename leaves
  // that file behind; the saves after it clear such leftovers away.
  remove_stale_temporary_files(directory, prefix, std::chrono::minutes(1));
}

}  // namespace orvel::app_ops
