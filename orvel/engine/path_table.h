#pragma once
// The engines' path tables: a string-keyed table of paths, keys kept in the
// order they were inserted. Readers look keys up by name; the order only
// shows when the table is listed.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class ApplicationDirectories {
 public:
  // Appends a key (callers never add a key twice).
  void add(std::string key, std::string path);
  // Replaces the value of an existing key in its place, or appends the key.
  void set(const std::string& key, std::string path);
  bool contains(const std::string& key) const;
  // Throws std::out_of_range for a key the table does not hold.
  const std::string& at(const std::string& key) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  std::vector<std::string> keys() const;
  std::size_t size() const { return entries_.size(); }

  bool operator==(const ApplicationDirectories&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};
