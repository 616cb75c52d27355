// Entry of the Windows test program. With "--helper" first it plays one of
// the helper processes that the tests start; otherwise it runs the tests.

#include <gtest/gtest.h>

#include "windows_support.h"

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // Nothing printed is lost if the program dies.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int count = 0;
  wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_arguments && count >= 2 && std::wstring(wide_arguments[1]) == L"--helper") {
    const std::vector<std::wstring> arguments(wide_arguments + 2, wide_arguments + count);
    LocalFree(wide_arguments);
    try {
      return orvel::wintest::run_helper(arguments);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "helper failed: %s\n", error.what());
      return 3;
    }
  }
  if (wide_arguments) LocalFree(wide_arguments);

  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
