#pragma once
// A folder (or several) that cannot be removed, as one that a running program holds on
// Windows: installed as the directory-junction service, it claims that the
// folder is a junction, so removal takes it as one entry, which fails while
// the folder holds anything.
//
//   orvel::test::StuckFolder stuck(folder);
//   orvel::platform::ScopedService<orvel::platform::DirectoryJunctions> scope(stuck);

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "orvel/platform/directory_junction.h"

namespace orvel::test {

class StuckFolder : public orvel::platform::DirectoryJunctions {
 public:
  explicit StuckFolder(std::filesystem::path path) : paths_{std::move(path)} {}
  explicit StuckFolder(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
  bool is_junction(const std::filesystem::path& path) override {
    return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
  }

 private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace orvel::test
