/*
 * Keeps key and path pairs in one vector searched front to back, so each lookup is a linear pass
 * and entries() and keys() list them in insertion order.
 */
#include "orvel/engine/path_table.h"

#include <algorithm>
#include <stdexcept>

void ApplicationDirectories::add(std::string key, std::string path) {
  // No check for an existing key: a key added twice is kept twice, and lookups find only the
  // first.
  entries_.emplace_back(std::move(key), std::move(path));
}

void ApplicationDirectories::set(const std::string& key, std::string path) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      // Replacing in place keeps the key's position in the listed order.
      entry.second = std::move(path);
      return;
    }
  }
  entries_.emplace_back(key, std::move(path));
}

bool ApplicationDirectories::contains(const std::string& key) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
}

const std::string& ApplicationDirectories::at(const std::string& key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return entry.second;
  }
  throw std::out_of_range("No path named " + key);
}

std::vector<std::string> ApplicationDirectories::keys() const {
  std::vector<std::string> result;
  result.reserve(entries_.size());
  for (const auto& entry : entries_) result.push_back(entry.first);
  return result;
}
