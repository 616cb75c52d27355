#pragma once
// Directory junctions (Windows mount-point reparse points): folders that lead
// somewhere else without being symbolic links. Code that deletes folders asks
// here so that it never descends into one. Off Windows nothing is a junction.

#include <filesystem>

#include "orvel/platform/platform.h"

namespace orvel::platform {

class DirectoryJunctions {
 public:
  virtual ~DirectoryJunctions() = default;

  // True when the entry at `path` itself (not followed) is a junction. On
  // Windows a symbolic link counts too, since not every C++ library reports
  // it through symlink_status there; the callers never descend into either.
  virtual bool is_junction(const std::filesystem::path& path) = 0;

  static DirectoryJunctions& system();
};

inline DirectoryJunctions& directory_junctions() { return Service<DirectoryJunctions>::get(); }

}  // namespace orvel::platform
