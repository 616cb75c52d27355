// Throughput and memory of the archive download and extraction, each against
// a reference tool in the same run: `curl` for the download, `unzip` for the
// extraction. Every measured run is a child process of its own, so its peak
// resident memory (from wait4) is that run's alone.
//
//   engine_bench [--quick]
//
// Internal modes used for the children:
//   engine_bench --download ORIGIN VERSION OUT
//   engine_bench --extract ZIP TARGET

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "orvel/config/config.h"
#include "orvel/engine/manager.h"
#include "support/engine_harness.h"
#include "support/loopback_server.h"
#include "support/zip_builder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t MiB = 1 << 20;

// --- children ---------------------------------------------------------------------

// Peak resident memory of this process so far, in KiB (VmHWM).
long own_peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The child's own figure, handed to the parent through a file it names.
void report_peak() {
  if (const char* path = std::getenv("ORVEL_BENCH_PEAK_FILE")) std::ofstream(path) << own_peak_kib();
}

int run_download(const std::string& origin, const std::string& version, const std::string& out) {
  OrvelServer::set_origin(origin);
  OrvelBaseManager manager(nullptr);
  bool ok = false;
  std::fclose(stdout);  // the per-chunk console lines are not part of the figure
  orvel::test::OperationRun run(manager, [&] { ok = manager.download_archive("application", version, out); });
  report_peak();
  return ok ? 0 : 1;
}

int run_extract(const std::string& zip, const std::string& target) {
  OrvelBaseManager manager(nullptr);
  bool ok = false;
  std::fclose(stdout);
  orvel::test::OperationRun run(manager, [&] { ok = manager.decompress_zip(zip, target, false); });
  report_peak();
  return ok ? 0 : 1;
}

// --- measuring --------------------------------------------------------------------

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

Measure measure(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Measure result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(error));
    return result;
  }
  // wait4's ru_maxrss keeps the spawning process's figure across exec, so the
  // child's own peak (VmHWM) is sampled while it runs; our children also
  // report theirs exactly at their end.
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  int status = 0;
  for (;;) {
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
    fs::remove(path);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Best (shortest) of `rounds` runs; the peak memory is the largest seen.
Measure best_of(int rounds, const std::vector<std::string>& command, const std::function<void()>& before = {}) {
  Measure best;
  for (int i = 0; i < rounds; ++i) {
    if (before) before();
    const Measure m = measure(command);
    if (m.status != 0) {
      std::fprintf(stderr, "failed (%d): %s\n", m.status, command[0].c_str());
      return m;
    }
    if (i == 0 || m.seconds < best.seconds) best.seconds = m.seconds;
    best.peak_kib = std::max(best.peak_kib, m.peak_kib);
    best.status = 0;
  }
  return best;
}

// Bytes that deflate to roughly half: runs of random bytes between runs of text.
void write_mixed_file(const fs::path& path, std::int64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(seed);
  static const std::string text =
      "Lorem ipsum model weights shard tensor layer norm attention head embedding vocabulary token ";
  std::vector<char> block(1 << 16);
  for (std::int64_t written = 0; written < size;) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      const std::uint64_t value = random();
      if ((i / 4096) % 2 == 0) {
        std::memcpy(block.data() + i, &value, 8);
      } else {
        for (std::size_t k = 0; k < 8; ++k) block[i + k] = text[(i + k) % text.size()];
      }
    }
    const auto n = static_cast<std::streamsize>(std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size())));
    out.write(block.data(), n);
    written += n;
  }
}

bool same_files(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0) {
      return false;
    }
  }
  return true;
}

void print_row(const char* what, double bytes, const Measure& ours, const Measure& reference, const char* tool) {
  const double our_rate = bytes / MiB / ours.seconds;
  const double their_rate = bytes / MiB / reference.seconds;
  std::printf("%-44s ours %8.1f MiB/s (%6.2f s, peak %5.1f MiB)  %s %8.1f MiB/s (%6.2f s, peak %5.1f MiB)  ratio %.3f\n",
              what, our_rate, ours.seconds, ours.peak_kib / 1024.0, tool, their_rate, reference.seconds,
              reference.peak_kib / 1024.0, our_rate / their_rate);
  std::fflush(stdout);
}

int run_benchmarks(const std::string& self, bool quick) {
  const fs::path root = fs::temp_directory_path() / ("orvel-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  ::setenv("ORVEL_BENCH_PEAK_FILE", (root / "peak").c_str(), 1);
  const int rounds = quick ? 1 : 2;
  const std::int64_t download_size = (quick ? 64 : 512) * MiB;

  // Download: the same archive served at 100 MiB/s, then as fast as possible.
  const fs::path source = root / "source.zip";
  write_mixed_file(source, download_size, 1);
  {
    orvel::test::LoopbackServer server;
    const std::string origin = server.origin();
    struct Rate {
      const char* label;
      std::int64_t bytes_per_second;
      const char* version;
    };
    for (const Rate rate : {Rate{"download, server at 100 MiB/s", 100 * MiB, "limited"},
                            Rate{"download, unlimited", 0, "unlimited"}}) {
      const std::string path = std::string("/vantrel/production/application/") + rate.version + "/Linux/vantrel_" +
                               rate.version + ".zip";
      auto reply = orvel::test::Reply::file(source);
      if (rate.bytes_per_second) reply.rate(rate.bytes_per_second);
      server.on(path, reply);
      const fs::path ours_out = root / "ours.zip";
      const fs::path curl_out = root / "curl.zip";
      const Measure ours = best_of(rounds, {self, "--download", origin, rate.version, ours_out.string()});
      const Measure curl = best_of(rounds, {"curl", "-s", "-S", "-f", "-o", curl_out.string(), server.url(path)});
      if (ours.status != 0 || curl.status != 0 || !same_files(ours_out, source) || !same_files(curl_out, source)) {
        std::fprintf(stderr, "download check failed\n");
        return 1;
      }
      char label[128];
      std::snprintf(label, sizeof label, "%s (%lld MiB)", rate.label, static_cast<long long>(download_size / MiB));
      print_row(label, static_cast<double>(download_size), ours, curl, "curl ");
      fs::remove(ours_out);
      fs::remove(curl_out);
    }
  }
  fs::remove(source);

  // Extraction: a few large members, then many small files.
  struct Archive {
    const char* label;
    int members;
    std::int64_t member_size;
  };
  const Archive archives[] = {
      {"extract, 4 large members", 4, (quick ? 16 : 128) * MiB},
      {"extract, many small files", quick ? 500 : 5000, 4096},
  };
  for (const auto& archive : archives) {
    const fs::path content = root / "content";
    fs::create_directories(content);
    orvel::test::ZipBuilder builder;
    for (int i = 0; i < archive.members; ++i) {
      const fs::path file = content / ("part-" + std::to_string(i) + ".bin");
      write_mixed_file(file, archive.member_size, static_cast<std::uint64_t>(i + 7));
      builder.file_from_disk("payload/dir-" + std::to_string(i % 50) + "/part-" + std::to_string(i) + ".bin", file);
    }
    const fs::path zip = root / "archive.zip";
    builder.write(zip);
    fs::remove_all(content);

    const fs::path ours_dir = root / "ours";
    const fs::path unzip_dir = root / "unzip";
    const Measure ours = best_of(rounds, {self, "--extract", zip.string(), ours_dir.string()},
                                 [&] { fs::remove_all(ours_dir); });
    const Measure unzip = best_of(rounds, {"unzip", "-q", "-o", zip.string(), "-d", unzip_dir.string()},
                                  [&] { fs::remove_all(unzip_dir); });
    if (ours.status != 0 || unzip.status != 0) return 1;
    const double bytes = static_cast<double>(archive.members) * static_cast<double>(archive.member_size);
    char label[128];
    std::snprintf(label, sizeof label, "%s (%d x %lld KiB)", archive.label, archive.members,
                  static_cast<long long>(archive.member_size / 1024));
    print_row(label, bytes, ours, unzip, "unzip");
    fs::remove_all(ours_dir);
    fs::remove_all(unzip_dir);
    fs::remove(zip);
  }
  fs::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 5 && args[1] == "--download") return run_download(args[2], args[3], args[4]);
  if (args.size() == 4 && args[1] == "--extract") return run_extract(args[2], args[3]);
  const bool quick = args.size() == 2 && args[1] == "--quick";
  return run_benchmarks(fs::canonical("/proc/self/exe").string(), quick);
}
