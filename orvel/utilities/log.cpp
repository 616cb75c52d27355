/*
 * Writes diagnostic lines to standard output: format builds the text, print adds a line end and
 * writes it under a lock, and info, warning and error each pass their own prefix.
 */
#include "orvel/utilities/log.h"

#include <cstdio>
#include <mutex>

namespace orvel::log {
namespace {

void print(const char* prefix, const std::string& message, const std::string& error_text) {
  // One lock shared by all three levels, so whole lines never interleave.
  static std::mutex mutex;
  const std::string line = format(prefix, message, error_text) + "\n";
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string format(const char* prefix, const std::string& message, const std::string& error_text) {
  std::string line = std::string(prefix) + message;
  // An empty error text adds nothing; ("[INFO]: ", "ready", "") gives "[INFO]: ready".
  if (!error_text.empty()) line += ": " + error_text;
  return line;
}

void info(const std::string& message, const std::string& error_text) { print("[INFO]: ", message, error_text); }
void warning(const std::string& message, const std::string& error_text) { print("[WARNING]: ", message, error_text); }
void error(const std::string& message, const std::string& error_text) { print("[ERROR]: ", message, error_text); }

}  // namespace orvel::log
