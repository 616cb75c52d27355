#pragma once
// The disk as a run left it when it was killed: the files and folders it
// works on are moved away at that moment, entries and their identities as
// they are, and brought back over whatever the run did afterwards, as the
// next run would find them after a crash, a remount or a restore from a
// backup.
//
//   KilledRunsDisk disk({components, config_file});
//   renames.stop_at(call, after, [&disk] { disk.keep(); });
//   ... the run ...
//   disk.put_back(Comeback::Copied);

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvel::test {

enum class Comeback {
  AsItWas,    // the same entries, inodes and device
  Remounted,  // the same entries and inodes on a device numbered anew
  Copied,     // the same names and contents in new entries (new inodes, hard links apart)
};

const char* comeback_name(Comeback comeback);

class KilledRunsDisk {
 public:
  // `paths`, and every entry of a folder whose name begins with its prefix
  // in `named_from` (on this system a Windows path below the test root is
  // one entry, and so is each path below it).
  explicit KilledRunsDisk(std::vector<std::filesystem::path> paths,
                          std::vector<std::pair<std::filesystem::path, std::string>> named_from = {});

  // The disk at this moment; every path is moved away.
  void keep();
  // Every path as it was kept.
  void put_back(Comeback comeback = Comeback::AsItWas) const;

 private:
  // What the paths name now.
  std::vector<std::filesystem::path> current() const;

  std::vector<std::filesystem::path> paths_;
  std::vector<std::pair<std::filesystem::path, std::string>> named_from_;
  std::filesystem::path folder_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved_;  // from, kept at
};

}  // namespace orvel::test
