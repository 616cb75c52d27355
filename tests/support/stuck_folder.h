#pragma once
// A folder that cannot be removed, as one that a running program holds on
// Windows: installed as the directory-junction service, it claims that the
// folder is a junction, so removal takes it as one entry, which fails while
// the folder holds anything.
//
//   orvel::test::StuckFolder stuck(folder);
//   orvel::platform::ScopedService<orvel::platform::DirectoryJunctions> scope(stuck);

#include <filesystem>
#include <utility>

#include "orvel/platform/directory_junction.h"

namespace orvel::test {

class StuckFolder : public orvel::platform::DirectoryJunctions {
 public:
  explicit StuckFolder(std::filesystem::path path) : path_(std::move(path)) {}
  bool is_junction(const std::filesystem::path& path) override { return path == path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvel::test
