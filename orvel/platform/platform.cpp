#include "orvel/platform/platform.h"

#include <mutex>
#include <optional>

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
  return override_name().value_or(build_platform_name());
}

ScopedPlatformName::ScopedPlatformName(std::string name) {
  std::lock_guard lock(override_mutex());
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

}  // namespace orvel::platform
