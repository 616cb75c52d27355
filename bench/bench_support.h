#pragma once
// What the benchmarks share: timing a child process with its peak resident
// memory, the child's own report of that peak, and test data.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvel::bench {

constexpr std::int64_t MiB = 1 << 20;

// Peak resident memory of this process so far, in KiB (VmHWM).
long own_peak_kib();

// In a child: writes own_peak_kib() to the file that ORVEL_BENCH_PEAK_FILE names.
void report_peak();

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs `command` (looked up on PATH) with its standard output discarded and
// waits for it: wall time, exit status and peak resident memory (sampled
// while it runs, and the child's own report when it made one).
Measure measure(const std::vector<std::string>& command);

// Bytes that deflate to roughly half: runs of random bytes between runs of text.
void write_mixed_file(const std::filesystem::path& path, std::int64_t size, std::uint64_t seed);

// Writes to `zip` an archive of `members` files made by write_mixed_file:
// member i holds `member_size` bytes from the seed `first_seed` + i and is
// named `member_name(i)`. The files are made in a folder beside `zip`, which
// is removed once the archive is written.
void write_mixed_zip(const std::filesystem::path& zip, int members, std::int64_t member_size, std::uint64_t first_seed,
                     const std::function<std::string(int)>& member_name);

bool same_files(const std::filesystem::path& a, const std::filesystem::path& b);

// Minimum, median and maximum of a set of figures (not empty).
struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread spread(std::vector<double> values);

// The load averages of the last 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string load_average();

}  // namespace orvel::bench
