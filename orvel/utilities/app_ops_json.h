#pragma once
// The one-line JSON text of the program's files and its atomic save. No Qt:
// this unit also builds for Windows on its own.

#include <stdexcept>
#include <string>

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

// Writes `json_text(data)` to `json_path` so that the file is either wholly
// replaced or left untouched: a hidden, owner-only temporary file
// ".<name>.<random>.tmp" in the target's folder (created with its parents),
// flushed to disk, then renamed over the target. On failure the temporary
// file is removed and the error is thrown; the target is untouched. After a
// save, temporary files of the same target older than a minute (left by a
// killed save) are removed; nothing else is touched.
void save_json_atomically(const std::string& json_path, const nlohmann::ordered_json& data);

}  // namespace orvel::app_ops
