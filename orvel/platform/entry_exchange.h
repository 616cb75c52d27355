#pragma once
// Two names of one file system trading what they hold in a single step, where
// the system offers it (Linux). Elsewhere the caller moves the old entry
// aside and the new one in, two steps.

#include <filesystem>
#include <system_error>

namespace orvel::platform {

// Swaps the entries at `first` and `second`, files, folders or links alike:
// afterwards each name holds what the other held, and no moment sees either
// name empty. Both must exist, on one file system. False, with `error` set,
// when the swap did not happen (this system or file system cannot, or the
// swap was refused); nothing has changed then.
bool exchange_entries(const std::filesystem::path& first, const std::filesystem::path& second,
                      std::error_code& error) noexcept;

}  // namespace orvel::platform
