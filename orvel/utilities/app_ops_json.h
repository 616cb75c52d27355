#pragma once
// The one-line JSON text of the program's files, and the atomic save of the
// files it writes by name. No Qt: this unit also builds for Windows on its
// own.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvel::app_ops {

// Thrown for a value that has no JSON text: NaN, infinities, invalid UTF-8,
// binary values.
class JsonValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one-line ASCII JSON text written by `save_json_atomically`: members in
// insertion order, ", " and ": " separators, no indentation, no line end,
// every character outside space..tilde escaped as a lower-case \uXXXX (a
// surrogate pair beyond U+FFFF). Throws JsonValueError.
std::string json_text(const nlohmann::ordered_json& data);

// Writes `bytes` to `path` so that the file is either wholly replaced or left
// untouched: a new, hidden, owner-only temporary file ".<name>.<random>.tmp"
// in the target's folder (created with its parents) is written and flushed
// to disk, handed to `finish` (which may set its mode or times), then renamed
// over the target. Whatever stood at `path` is replaced, never written
// through: a symbolic link there gives way to the new file and its target is
// left as it was; a folder there makes the save fail. On failure the
// temporary file is removed and the error is thrown; the target is
// untouched. After a save, temporary files of the same target older than a
// minute (left by a killed save) are removed; nothing else is touched.
void write_file_atomically(const std::string& path, std::string_view bytes,
                           const std::function<void(const std::filesystem::path&)>& finish = {});

// `write_file_atomically(json_path, json_text(data))`; the text is formed
// first, so a value without a JSON text changes nothing on disk.
void save_json_atomically(const std::string& json_path, const nlohmann::ordered_json& data);

}  // namespace orvel::app_ops
