// The detached launcher for real: the started program outlives its starter.

#include <gtest/gtest.h>

#include "windows_support.h"

#include <sstream>

#include "orvel/platform/detached_launcher.h"
#include "orvel/utilities/app_ops_process.h"

using namespace orvel::wintest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(DetachedLauncher, TheProgramRunsOnAfterItsStarterExits) {
  const fs::path answer = make_folder(L"detached") / L"started";
  // A quoted argument that ends in a backslash keeps it, and the argument
  // after it stays apart.
  const std::vector<std::wstring> arguments{L"C:\\Program Files\\", L"plain", L"with space", L"Ünïcödé 🚀",
                                            L"quote\"inside", L"trailing\\", L""};
  std::vector<std::wstring> starter_arguments{L"launch-detached", answer.wstring()};
  starter_arguments.insert(starter_arguments.end(), arguments.begin(), arguments.end());
  Child starter(starter_arguments);
  ASSERT_TRUE(starter.wait(30s));
  ASSERT_EQ(starter.exit_code(), 0u);

  const auto started = wait_for_answer(answer);
  ASSERT_TRUE(started);
  std::vector<std::string> fields;
  std::stringstream stream(*started);
  for (std::string field; std::getline(stream, field, '|');) fields.push_back(field);
  if (!started->empty() && started->back() == '|') fields.push_back("");
  ASSERT_EQ(fields.size(), 2 + arguments.size()) << *started;
  for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(fields[i + 2], utf8(arguments[i]));
  // Detached: no console of its own, although its starter had one.
  EXPECT_EQ(fields[1], "no console");
  const fs::path console = answer.parent_path() / L"console";
  Child with_console({L"console", console.wstring()});
  EXPECT_EQ(wait_for_answer(console), "console");

  // The starter is gone; the program it started still runs, then finishes
  // its work when told to.
  const std::int64_t pid = std::stoll(fields[0]);
  EXPECT_TRUE(orvel::app_ops::is_process_running(pid));
  fs::path go = answer;
  go += L".go";
  write_file(go, "go\n");
  fs::path later = answer;
  later += L".later";
  EXPECT_EQ(wait_for_answer(later), "survived");
}

TEST(DetachedLauncher, AProgramThatCannotStartIsReported) {
  const fs::path missing = make_folder(L"detached") / L"nicht da.exe";
  const auto outcome = orvel::platform::detached_launcher().launch(utf8(missing.wstring()), {"x"});
  EXPECT_FALSE(outcome.started);
  EXPECT_EQ(outcome.error.rfind("[WinError 2] ", 0), 0u) << outcome.error;
}
