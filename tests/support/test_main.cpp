// Entry of every test executable: a temporary root that stands in for the
// user's home and system folders, loopback-only networking, offscreen Qt.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "orvel/config/config.h"
#include "support/test_environment.h"

namespace orvel::test::detail {
void set_test_root(const std::filesystem::path& root);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);

  std::string pattern = (std::filesystem::temp_directory_path() / "orvel-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 2;
  const std::filesystem::path root = pattern;
  orvel::test::detail::set_test_root(root);

  const auto place = [&root](const char* name, const char* sub) {
    const auto folder = root / sub;
    std::filesystem::create_directories(folder);
    ::setenv(name, folder.c_str(), 1);
  };
  place("HOME", "home");
  place("XDG_DATA_HOME", "home/.local/share");
  place("XDG_CACHE_HOME", "home/.cache");
  place("TMPDIR", "tmp");
  place("LOCALAPPDATA", "windows/LocalAppData");
  place("APPDATA", "windows/AppData");
  place("ProgramData", "windows/ProgramData");
  place("ProgramFiles", "windows/ProgramFiles");
  place("PUBLIC", "windows/Public");
  place("TEMP", "windows/Temp");
  place("XDG_RUNTIME_DIR", "runtime");
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  // The constants are built from the environment above, as at program start.
  initialize_constants();

  int result = 1;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }

  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}
