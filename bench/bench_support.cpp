/*
 * Measures commands run as child processes and makes and checks test data for the benchmarks.
 * measure spawns a command, samples its VmHWM from /proc every 2 ms until it exits, then takes the
 * larger of that and any figure the child wrote with report_peak to the file named by
 * ORVEL_BENCH_PEAK_FILE. write_mixed_file and write_mixed_zip build data that depends only on the
 * seed, and same_files, spread and load_average check and summarise the runs.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "support/zip_builder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace orvel::bench {

long own_peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the 6 characters of "VmHWM:"; atol passes over the spaces and stops at " kB". Gives 0
    // when no such line can be read.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void report_peak() {
  // Does nothing when the variable is unset, so a process started outside measure writes no file.
  if (const char* path = std::getenv("ORVEL_BENCH_PEAK_FILE")) std::ofstream(path) << own_peak_kib();
}

Measure measure(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 1 is redirected; the child's standard error still reaches the console.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Measure result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(error));
    // The caller gets status -1, zero seconds and zero peak, which run_pairs and the install bench
    // count as a failed run.
    return result;
  }
  // wait4's ru_maxrss keeps the spawning process's figure across exec, so the
  // child's own peak (VmHWM) is sampled while it runs; our children also
  // report theirs exactly at their end.
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, so each pass takes one sample and then sleeps 2 ms.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    std::ifstream file(status_path);
    std::string line;
    while (std::getline(file, line)) {
      if (line.rfind("VmHWM:", 0) == 0) result.peak_kib = std::max(result.peak_kib, std::atol(line.c_str() + 6));
    }
    usleep(2000);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (const char* path = std::getenv("ORVEL_BENCH_PEAK_FILE")) {
    long reported = 0;
    if (std::ifstream(path) >> reported) result.peak_kib = std::max(result.peak_kib, reported);
    // Removed so that a later child which writes no report cannot inherit this child's figure.
    fs::remove(path);
  }
  // A signal is folded in the way shells do it: a child killed by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void write_mixed_file(const fs::path& path, std::int64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(seed);
  static const std::string text =
      "Lorem ipsum model weights shard tensor layer norm attention head embedding vocabulary token ";
  std::vector<char> block(1 << 16);
  for (std::int64_t written = 0; written < size;) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      const std::uint64_t value = random();
      // Alternating 4096-byte stretches: bytes 0–4095 of each 64 KiB block are random and
      // 4096–8191 are text. The text is indexed from the block start, so its pattern restarts in
      // every block.
      if ((i / 4096) % 2 == 0) {
        std::memcpy(block.data() + i, &value, 8);
      } else {
        for (std::size_t k = 0; k < 8; ++k) block[i + k] = text[(i + k) % text.size()];
      }
    }
    // The last write is cut short: for a size of 100000, the first write is 65536 bytes and the
    // second is 34464.
    const auto n = static_cast<std::streamsize>(std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size())));
    out.write(block.data(), n);
    written += n;
  }
}

void write_mixed_zip(const fs::path& zip, int members, std::int64_t member_size, std::uint64_t first_seed,
                     const std::function<std::string(int)>& member_name) {
  const fs::path content = zip.parent_path() / (zip.filename().string() + ".content");
  fs::create_directories(content);
  orvel::test::ZipBuilder builder;
  for (int i = 0; i < members; ++i) {
    const fs::path file = content / ("member-" + std::to_string(i) + ".bin");
    // Each member gets its own seed, so no two members hold the same bytes.
    write_mixed_file(file, member_size, first_seed + static_cast<std::uint64_t>(i));
    builder.file_from_disk(member_name(i), file);
  }
  builder.write(zip);
  fs::remove_all(content);
}

bool same_files(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    // Both files have the same size, so they reach their end on the same read. gcount is then
    // short or 0, and the loop ends.
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0) {
      return false;
    }
  }
  return true;
}

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // For 4 values this averages values[1] and values[2]; for 5 it takes values[2].
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace orvel::bench
