/*
 * Answers the platform name, process id, executable folder and home folder of the running program.
 * The platform name is the build's unless a ScopedPlatformName has stored an override in one
 * process-wide optional. A single mutex guards every read and write of it. Each scope saves the
 * override it found and puts it back when it ends, so scopes that end in reverse order nest.
 */
#include "orvel/platform/platform.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "orvel/platform/system_text.h"

#if defined(_WIN32)
#include "orvel/platform/win32/win32_api.h"
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <pwd.h>
#include <unistd.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace orvel::platform {
namespace {

std::mutex& override_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string>& override_name() {
  static std::optional<std::string> name;
  return name;
}

}  // namespace

std::string build_platform_name() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "Darwin";
#else
  return "Linux";
#endif
}

std::string platform_name() {
  std::lock_guard lock(override_mutex());
  // The name is copied out while the lock is held, so a scope ending on another thread cannot
  // change it during the read.
  return override_name().value_or(build_platform_name());
}

std::int64_t current_process_id() {
#if defined(_WIN32)
  return static_cast<std::int64_t>(GetCurrentProcessId());
#else
  return static_cast<std::int64_t>(::getpid());
#endif
}

ScopedPlatformName::ScopedPlatformName(std::string name) {
  std::lock_guard lock(override_mutex());
  // The previous override, not the build's name, is saved, so an outer scope's name comes back
  // when this one ends.
  had_previous_ = override_name().has_value();
  if (had_previous_) previous_ = *override_name();
  override_name() = std::move(name);
}

ScopedPlatformName::~ScopedPlatformName() {
  std::lock_guard lock(override_mutex());
  if (had_previous_) {
    override_name() = previous_;
  } else {
    override_name().reset();
  }
}

std::string executable_folder() {
  namespace fs = std::filesystem;
#if defined(_WIN32)
  // A length of buffer.size() or more means the path was cut off, so it is treated as a failure
  // just like a zero length.
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) {
    throw std::runtime_error("The program's own path could not be determined.");
  }
  buffer.resize(length);
  return utf8_from_path(fs::weakly_canonical(fs::path(buffer)).parent_path());
#elif defined(__APPLE__)
  uint32_t size = 0;
  // The first call, with size 0, only reports the size needed, terminating NUL included; the
  // second call fills the buffer.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    throw std::runtime_error("The program's own path could not be determined.");
  }
  // c_str() stops at the terminating NUL, so it does not become part of the path.
  return fs::weakly_canonical(fs::path(buffer.c_str())).parent_path().string();
#else
  // /proc/self/exe is a link to the running executable; canonical resolves it and throws
  // std::filesystem::filesystem_error when it cannot.
  return fs::canonical("/proc/self/exe").parent_path().string();
#endif
}

std::string home_folder() {
#if defined(_WIN32)
  // USERPROFILE wins; HOMEDRIVE and HOMEPATH are joined only when both are set, e.g. "C:" and
  // "\Home" give "C:\Home".
  if (auto profile = non_empty_environment_variable("USERPROFILE")) return *profile;
  const auto drive = non_empty_environment_variable("HOMEDRIVE");
  const auto path = non_empty_environment_variable("HOMEPATH");
  if (drive && path) return *drive + *path;
  return {};
#else
  if (auto home = non_empty_environment_variable("HOME")) return *home;
  // Without HOME, the user database entry for the real user id supplies the folder.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return {};
#endif
}

}  // namespace orvel::platform
