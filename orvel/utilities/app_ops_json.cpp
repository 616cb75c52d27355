// The one-line JSON text, and the atomic save of the files the program
// writes by name (its JSON files among them).

#include "orvel/utilities/app_ops_json.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>

#include "orvel/platform/private_file.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/utf8.h"

namespace fs = std::filesystem;

namespace orvel::app_ops {
namespace {

void append_hex_escape(std::string& out, std::uint32_t unit) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

std::uint32_t next_code_point(std::string_view text, std::size_t& index) {
  const auto point = utf8::next_code_point(text, index);
  if (!point) throw JsonValueError("text is not valid UTF-8");
  return *point;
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
      const std::string name = platform::utf8_from_path(it->path().filename());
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

std::string json_text(const nlohmann::ordered_json& data) {
  std::string text;
  append_value(text, data);
  return text;
}

void write_file_atomically(const std::string& path, std::string_view bytes,
                           const std::function<void(const std::filesystem::path&)>& finish) {
  const fs::path target = platform::path_from_utf8(path);
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::create_directories(directory);

  const std::string prefix = "." + platform::utf8_from_path(target.filename()) + ".";
  std::optional<platform::PrivateFile> file;
  fs::path temp_path;
  for (int attempt = 0; !file; ++attempt) {
    temp_path = directory / platform::path_from_utf8(prefix + random_part() + ".tmp");
    try {
      file.emplace(temp_path);
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::file_exists || attempt >= 100) throw;
    }
  }

  try {
    file->write(bytes);
    file->sync();
    file->close();
    if (finish) finish(temp_path);
    // The rename replaces whatever entry holds the name, a link included,
    // and never writes through it.
    platform::replace_file(temp_path, target);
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

void save_json_atomically(const std::string& json_path, const nlohmann::ordered_json& data) {
  // The text is formed first: a value without a JSON form changes nothing on disk.
  const std::string text = json_text(data);
  write_file_atomically(json_path, text);
}

}  // namespace orvel::app_ops
