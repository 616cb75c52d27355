// Win32 backend of the detached launcher (Windows builds only; plain Win32, no
// Qt). Texts cross the interface as UTF-8; the wide-character API is used.

#include "orvel/platform/win32/win32_api.h"

#include <shellapi.h>

#include <string>
#include <vector>

#include "orvel/platform/detached_launcher.h"
#include "orvel/platform/win32/wide_text.h"

namespace orvel::platform {
namespace {

// One argument as the C runtime's command-line splitting reads it back:
// unchanged when it needs no quotes, else in double quotes with the
// backslashes before a quote (and before the closing quote) doubled.
std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  for (auto it = argument.begin();; ++it) {
    size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(*it);
  }
  quoted.push_back(L'"');
  return quoted;
}

class Win32DetachedLauncher final : public DetachedLauncher {
 public:
  LaunchOutcome launch(const std::string& program, const std::vector<std::string>& arguments) override {
    const auto wide_program = win32::widen(program);
    if (!wide_program) return LaunchOutcome::failure("The program's path is not valid UTF-8.");
    std::wstring command_line = quote_argument(*wide_program);
    for (const auto& argument : arguments) {
      const auto wide_argument = win32::widen(argument);
      if (!wide_argument) return LaunchOutcome::failure("An argument is not valid UTF-8.");
      command_line += L" " + quote_argument(*wide_argument);
    }
    std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
    buffer.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &startup, &process)) {
      return LaunchOutcome::failure(win32::error_message(GetLastError(), "Process error"));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return LaunchOutcome::success();
  }

  LaunchOutcome shell_open(const std::string& path) override {
    const auto wide_path = win32::widen(path);
    if (!wide_path) return LaunchOutcome::failure("The path is not valid UTF-8.");
    const std::wstring& file = *wide_path;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = nullptr;
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return LaunchOutcome::failure(win32::error_message(GetLastError(), "Process error"));
    return LaunchOutcome::success();
  }
};

}  // namespace

DetachedLauncher& win32_detached_launcher() {
  static Win32DetachedLauncher launcher;
  return launcher;
}

}  // namespace orvel::platform
