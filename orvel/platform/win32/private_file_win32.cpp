// Win32 backend of PrivateFile (Windows builds only; plain Win32, no Qt).
// The file is created new (never opened if it exists) and shared with no one
// while open; it inherits the folder's access rules.

#include "orvel/platform/win32/win32_api.h"

#include <system_error>

#include "orvel/platform/private_file.h"

namespace orvel::platform {
namespace {

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

[[noreturn]] void fail(const char* what, DWORD error = GetLastError()) {
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    throw std::system_error(std::make_error_code(std::errc::file_exists), what);
  }
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

}  // namespace

PrivateFile::PrivateFile(const std::filesystem::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("cannot create the file");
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

}  // namespace orvel::platform
