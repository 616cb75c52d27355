#include "windows_support.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "orvel/platform/detached_launcher.h"
#include "orvel/platform/platform.h"
#include "orvel/utilities/app_ops_process.h"

namespace fs = std::filesystem;

namespace orvel::wintest {
namespace {

// One argument quoted the way the C runtime splits a command line.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    if (character == L'"') {
      result.append(backslashes * 2 + 1, L'\\');
    } else {
      result.append(backslashes, L'\\');
    }
    backslashes = 0;
    result += character;
  }
  result.append(backslashes * 2, L'\\');
  result += L'"';
  return result;
}

// Writes `text` and a line end to `path` in one step (a reader never sees a
// part of it).
void answer(const fs::path& path, const std::string& text) {
  fs::path partial = path;
  partial += L".partial";
  write_file(partial, text + "\n");
  if (!MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    throw std::runtime_error("cannot write the answer file");
  }
}

}  // namespace

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
  return result;
}

const fs::path& test_folder() {
  static const fs::path folder = [] {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(L"ORVEL_TEST_FOLDER", buffer, 32768);
    fs::path path = length > 0 && length < 32768 ? fs::path(std::wstring(buffer, length))
                                                 : fs::temp_directory_path() / L"orvel-windows-tests";
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

fs::path make_folder(const std::wstring& name) {
  static int counter = 0;
  const fs::path folder = test_folder() / (std::to_wstring(++counter) + L" " + name);
  fs::create_directories(folder);
  return folder;
}

std::string read_file(const fs::path& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) throw std::runtime_error("cannot open " + utf8(path.wstring()));
  std::string content;
  char buffer[4096];
  for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, count);
  std::fclose(file);
  return content;
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (!file) throw std::runtime_error("cannot create " + utf8(path.wstring()));
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + utf8(path.wstring()));
}

std::vector<std::wstring> names_in(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

fs::path own_executable() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return fs::path(buffer);
}

Child::Child(const std::vector<std::wstring>& arguments, const fs::path& program) {
  std::wstring command_line = quoted(program.wstring()) + L" --helper";
  for (const auto& argument : arguments) command_line += L" " + quoted(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    throw std::runtime_error("cannot start a helper process (error " + std::to_string(GetLastError()) + ")");
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
}

Child::~Child() {
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 10000);
  }
  CloseHandle(process_);
}

bool Child::wait(std::chrono::milliseconds timeout) const {
  return WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

std::optional<DWORD> Child::exit_code() const {
  DWORD code = 0;
  if (!GetExitCodeProcess(process_, &code) || code == STILL_ACTIVE) return std::nullopt;
  return code;
}

std::optional<std::string> wait_for_answer(const fs::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (fs::exists(path, error)) {
      // Right after the rename the mover may still hold the file open, and
      // the open fails for a moment; so does a read of a half-written file.
      try {
        std::string text = read_file(path);
        if (!text.empty() && text.back() == '\n') {
          text.pop_back();
          return text;
        }
      } catch (const std::runtime_error&) {
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Helper modes (the first argument after "--helper"):
//   sleep SECONDS                 sleeps, then exits with 0
//   tree ANSWER [LEVELS]          starts a chain of LEVELS processes below itself (1 when
//                                 not given), each the parent of the next; answers
//                                 "<own pid> <their pids, top down>", sleeps
//   terminate PID ANSWER          closes the tree of PID, answers "<result>|<printed lines>"
//   root-of-terminator ANSWER     starts `sleep 120` and `terminate <own pid>`, answers their
//                                 pids, sleeps
//   executable-folder ANSWER      answers orvel::platform::executable_folder()
//   console ANSWER                answers whether it has a console
//   launch-detached ANSWER ARGS   starts `detached ANSWER ARGS` through the detached
//                                 launcher and exits at once
//   detached ANSWER ARGS          answers "<own pid>|[no ]console" and its arguments, waits
//                                 for ANSWER.go, then answers "survived" in ANSWER.later
int run_helper(const std::vector<std::wstring>& arguments) {
  const auto argument = [&](std::size_t index) { return index < arguments.size() ? arguments[index] : L""; };
  const std::wstring mode = argument(0);
  if (mode == L"sleep") {
    Sleep(static_cast<DWORD>(std::stoi(argument(1)) * 1000));
    return 0;
  }
  if (mode == L"tree") {
    const int levels = arguments.size() > 2 ? std::stoi(argument(2)) : 1;
    std::string pids = std::to_string(platform::current_process_id());
    std::optional<Child> below;
    if (levels > 0) {
      fs::path below_answer = argument(1);
      below_answer += L".below";
      below.emplace(std::vector<std::wstring>{L"tree", below_answer.wstring(), std::to_wstring(levels - 1)});
      const auto below_pids = wait_for_answer(below_answer);
      if (!below_pids) return 6;
      pids += " " + *below_pids;
    }
    answer(argument(1), pids);
    Sleep(120000);
    return 0;
  }
  if (mode == L"terminate") {
    // Lines printed by the call are caught in a file: standard output of a
    // helper goes nowhere.
    fs::path lines = argument(2);
    lines += L".lines";
    FILE* file = _wfreopen(lines.c_str(), L"wb", stdout);
    const bool result = app_ops::terminate_process_tree(std::stoll(argument(1)));
    std::fflush(stdout);
    if (file) std::fclose(file);
    answer(argument(2), std::string(result ? "true" : "false") + "|" + read_file(lines));
    return 0;
  }
  if (mode == L"root-of-terminator") {
    Child sleeper({L"sleep", L"120"});
    fs::path result = argument(1);
    result += L".terminator";
    Child terminator({L"terminate", std::to_wstring(platform::current_process_id()), result.wstring()});
    answer(argument(1), std::to_string(sleeper.pid()) + " " + std::to_string(terminator.pid()));
    Sleep(120000);
    return 0;
  }
  if (mode == L"console") {
    answer(argument(1), GetConsoleCP() == 0 ? "no console" : "console");
    return 0;
  }
  if (mode == L"launch-detached") {
    std::vector<std::string> forwarded{"--helper", "detached"};
    for (std::size_t i = 1; i < arguments.size(); ++i) forwarded.push_back(utf8(arguments[i]));
    const auto outcome = platform::detached_launcher().launch(utf8(own_executable().wstring()), forwarded);
    return outcome.started ? 0 : 4;
  }
  if (mode == L"detached") {
    std::string text = std::to_string(platform::current_process_id());
    text += GetConsoleCP() == 0 ? "|no console" : "|console";
    for (std::size_t i = 2; i < arguments.size(); ++i) text += "|" + utf8(arguments[i]);
    answer(argument(1), text);
    // Runs on until the test has seen it running.
    fs::path go = argument(1);
    go += L".go";
    if (!wait_for_answer(go, std::chrono::seconds(60))) return 5;
    fs::path later = argument(1);
    later += L".later";
    answer(later, "survived");
    return 0;
  }
  if (mode == L"executable-folder") {
    answer(argument(1), platform::executable_folder());
    return 0;
  }
  std::fprintf(stderr, "unknown helper mode\n");
  return 2;
}

}  // namespace orvel::wintest
