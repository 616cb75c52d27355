// Win32 backend of PrivateFile and replace_file (Windows builds only; plain
// Win32, no Qt). The file is created new (never opened if it exists) and
// shared with no one while open; it inherits the folder's access rules.

#include "orvel/platform/win32/win32_api.h"

#include <string>
#include <system_error>

#include "orvel/platform/private_file.h"
#include "orvel/platform/system_text.h"

namespace orvel::platform {
namespace {

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

[[noreturn]] void fail(const char* action, const std::filesystem::path* path = nullptr) {
  const DWORD error = GetLastError();
  std::string what = action;
  if (path) what += " '" + utf8_from_path(*path) + "'";
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    throw std::system_error(std::make_error_code(std::errc::file_exists), what);
  }
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

}  // namespace

PrivateFile::PrivateFile(const std::filesystem::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot create", &path);
  handle_ = reinterpret_cast<std::intptr_t>(file);
  open_ = true;
}

PrivateFile::~PrivateFile() {
  if (open_) CloseHandle(native(handle_));
}

void PrivateFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(native(handle_), bytes.data(), chunk, &written, nullptr)) fail("cannot write");
    bytes.remove_prefix(written);
  }
}

void PrivateFile::sync() {
  if (!FlushFileBuffers(native(handle_))) fail("cannot flush to disk");
}

void PrivateFile::close() {
  if (!open_) return;
  open_ = false;
  if (!CloseHandle(native(handle_))) fail("cannot close");
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // No copy fallback: a copy would not be one step. Write-through: the
  // rename itself is on the disk when the call returns.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("cannot replace", &to);
  }
}

}  // namespace orvel::platform
