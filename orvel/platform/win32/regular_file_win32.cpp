// Win32 backend of RegularFileReader (Windows builds only; plain Win32, no
// Qt). Opening never waits on Windows (a pipe whose instances are all busy
// fails at once); what is opened is then asked for its kind. Others may read,
// write, rename or delete the file meanwhile, as with any reader.

#include "orvel/platform/win32/win32_api.h"

#include <system_error>

#include "orvel/platform/regular_file.h"

namespace orvel::platform {
namespace {

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

[[noreturn]] void fail(DWORD error) {
  throw std::system_error(static_cast<int>(error), std::system_category());
}

}  // namespace

RegularFileReader::RegularFileReader(const std::filesystem::path& path) {
  // Backup semantics let a folder open too, so that it is refused like every
  // other entry that is not a file.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail(GetLastError());
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw NotARegularFile();
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    fail(error);
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(file);
    throw NotARegularFile();
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  size_ = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
}

RegularFileReader::~RegularFileReader() { CloseHandle(native(handle_)); }

std::size_t RegularFileReader::read(char* buffer, std::size_t capacity) {
  const DWORD wanted = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
  DWORD got = 0;
  if (!ReadFile(native(handle_), buffer, wanted, &got, nullptr)) fail(GetLastError());
  return got;
}

}  // namespace orvel::platform
