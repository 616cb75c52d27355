#pragma once
// Support for the tests that run under Wine: the test's own folder, wide
// texts, files read and written through the wide-character API (never
// through the code under test), and child processes of this program.

#include "orvel/platform/win32/win32_api.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::wintest {

// UTF-8 to UTF-16 for test texts (they are always valid).
std::wstring wide(const std::string& text);
std::string utf8(const std::wstring& text);

// The test's own folder (ORVEL_TEST_FOLDER, set by scripts/wine-run.sh),
// created when missing.
const std::filesystem::path& test_folder();

// A new, empty folder below the test folder.
std::filesystem::path make_folder(const std::wstring& name);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// The names in a folder, sorted.
std::vector<std::wstring> names_in(const std::filesystem::path& folder);

// This program's own file.
std::filesystem::path own_executable();

// A process of this program started with `--helper` and `arguments`. The
// destructor terminates it if it still runs and closes its handles.
class Child {
 public:
  Child(const std::vector<std::wstring>& arguments, const std::filesystem::path& program = own_executable());
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::int64_t pid() const { return pid_; }
  // True when it ended within `timeout`.
  bool wait(std::chrono::milliseconds timeout) const;
  std::optional<DWORD> exit_code() const;

 private:
  HANDLE process_ = nullptr;
  std::int64_t pid_ = 0;
};

// Waits until `path` exists and holds a whole line (the helpers write their
// answers that way); its text without the line end, or std::nullopt after
// `timeout`.
std::optional<std::string> wait_for_answer(const std::filesystem::path& path,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The helper modes, run by main() when the first argument is "--helper".
int run_helper(const std::vector<std::wstring>& arguments);

}  // namespace orvel::wintest
