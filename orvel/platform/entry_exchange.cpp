/*
 * On Linux the two names are swapped with renameat2 and RENAME_EXCHANGE in one kernel call; every
 * other build answers function_not_supported and touches neither entry.
 */
#include "orvel/platform/entry_exchange.h"

#if defined(__linux__)
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#endif

namespace orvel::platform {

bool exchange_entries(const std::filesystem::path& first, const std::filesystem::path& second,
                      std::error_code& error) noexcept {
#if defined(__linux__)
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
    error.clear();
    return true;
  }
  // errno is read right after the failed call, before anything else can overwrite it.
  error = std::error_code(errno, std::generic_category());
  return false;
#else
  (void)first;
  (void)second;
  error = std::make_error_code(std::errc::function_not_supported);
  return false;
#endif
}

}  // namespace orvel::platform
