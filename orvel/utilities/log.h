#pragma once
// Console diagnostics: one line per event on standard output, "[INFO]: ",
// "[WARNING]: " or "[ERROR]: " followed by the message and, where there is
// one, ": " and the error text. Lines from different threads never interleave.

#include <string>

namespace orvel::log {

void info(const std::string& message, const std::string& error = {});
void warning(const std::string& message, const std::string& error = {});
void error(const std::string& message, const std::string& error = {});

// The line as printed, without the line end (for tests and for callers that
// also show the text elsewhere).
std::string format(const char* prefix, const std::string& message, const std::string& error = {});

}  // namespace orvel::log
