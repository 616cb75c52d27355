// Throughput and memory of the archive download and extraction, each against
// a reference tool in the same run: `curl` for the download, `unzip` for the
// extraction. The two run in turn, pair by pair (five pairs by default), and
// every figure is printed as min / median / max: the times of each, and the
// ratio of our speed to the reference's within each pair. Every measured run
// is a child process of its own, and its peak resident memory is its own.
// The test server's rate limit sleeps before every 64 KiB piece, so a client
// that falls behind is never handed a backlog in a burst.
//
//   engine_bench [--runs N] [--downloads | --extractions]
//
// Internal modes used for the children:
//   engine_bench --download ORIGIN VERSION OUT
//   engine_bench --extract ZIP TARGET

#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "orvel/config/config.h"
#include "orvel/engine/manager.h"
#include "support/engine_harness.h"
#include "support/loopback_server.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

using orvel::bench::load_average;
using orvel::bench::Measure;
using orvel::bench::measure;
using orvel::bench::MiB;
using orvel::bench::report_peak;
using orvel::bench::same_files;
using orvel::bench::spread;
using orvel::bench::Spread;
using orvel::bench::write_mixed_file;
using orvel::bench::write_mixed_zip;

// --- children ---------------------------------------------------------------------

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

// --- pairs ------------------------------------------------------------------------

struct Pairs {
  std::vector<double> ours, reference, ratio;  // seconds; ratio = our speed / the reference's
  long ours_peak_kib = 0, reference_peak_kib = 0;
};

enum class Side { Ours, Reference };

// Runs the two commands in turn, ours first, `runs` times. `before` clears
// what the previous run left; `check` (run index, which command ran)
// verifies the output of the run just made.
bool run_pairs(int runs, const std::vector<std::string>& ours, const std::vector<std::string>& reference,
               const std::function<void()>& before, const std::function<bool(int, Side)>& check, Pairs& pairs) {
  for (int i = 0; i < runs; ++i) {
    before();
    const Measure a = measure(ours);
    if (a.status != 0 || !check(i, Side::Ours)) {
      std::fprintf(stderr, "run %d of %s failed (%d)\n", i, ours[0].c_str(), a.status);
      return false;
    }
    before();
    const Measure b = measure(reference);
    if (b.status != 0 || !check(i, Side::Reference)) {
      std::fprintf(stderr, "run %d of %s failed (%d)\n", i, reference[0].c_str(), b.status);
      return false;
    }
    pairs.ours.push_back(a.seconds);
    pairs.reference.push_back(b.seconds);
    pairs.ratio.push_back(b.seconds / a.seconds);
    pairs.ours_peak_kib = std::max(pairs.ours_peak_kib, a.peak_kib);
    pairs.reference_peak_kib = std::max(pairs.reference_peak_kib, b.peak_kib);
  }
  before();
  return true;
}

void print_header(const char* tool) {
  std::printf("%-34s %4s  %-23s  %-23s  %-23s  %s\n", "case", "runs", "ours s (min/med/max)",
              (std::string(tool) + " s (min/med/max)").c_str(), "ratio (min/med/max)", "peak MiB ours / ref");
}

void print_pairs(const std::string& label, const Pairs& pairs) {
  const Spread ours = spread(pairs.ours);
  const Spread reference = spread(pairs.reference);
  const Spread ratio = spread(pairs.ratio);
  std::printf("%-34s %4zu  %6.3f / %6.3f / %6.3f  %6.3f / %6.3f / %6.3f  %6.3f / %6.3f / %6.3f  %5.1f / %5.1f\n",
              label.c_str(), pairs.ratio.size(), ours.min, ours.median, ours.max, reference.min, reference.median,
              reference.max, ratio.min, ratio.median, ratio.max, pairs.ours_peak_kib / 1024.0,
              pairs.reference_peak_kib / 1024.0);
  std::fflush(stdout);
}

int run_downloads(const std::string& self, const fs::path& root, int runs) {
  struct Case {
    std::string label;
    std::int64_t size;             // bytes of a generated archive, or 0 for the small zip
    std::int64_t bytes_per_second;  // 0: no limit
  };
  const std::vector<Case> cases = {
      {"download 64 MiB at 100 MiB/s", 64 * MiB, 100 * MiB},
      {"download 512 MiB at 100 MiB/s", 512 * MiB, 100 * MiB},
      {"download 512 MiB, no rate limit", 512 * MiB, 0},
      {"download small archive", 0, 0},
  };
  orvel::test::LoopbackServer server;
  const std::string origin = server.origin();
  // The download pauses for 100 ms after closing a finished file, so every
  // one of our times holds that fixed wait; it weighs most on short downloads.
  std::printf("each of our downloads ends with its 100 ms pause after the file is closed\n");
  print_header("curl");
  int index = 0;
  for (const auto& c : cases) {
    const std::string version = "bench" + std::to_string(index++);
    const fs::path source = root / (version + ".zip");
    if (c.size > 0) {
      write_mixed_file(source, c.size, 1);
    } else {
      orvel::test::ZipBuilder().file("vantrel/readme.txt", "A small component archive for the benchmark.\n")
          .write(source);
    }
    const std::string path = "/vantrel/production/application/" + version + "/Linux/vantrel_" + version + ".zip";
    auto reply = orvel::test::Reply::file(source);
    if (c.bytes_per_second) reply.rate(c.bytes_per_second);
    server.on(path, reply);

    const fs::path ours_out = root / "ours.zip";
    const fs::path curl_out = root / "curl.zip";
    const auto clear = [&] {
      fs::remove(ours_out);
      fs::remove(curl_out);
    };
    // The file of the command just run must be there: its size is compared
    // on every run, its whole content on the first pair.
    const auto check = [&](int run, Side side) {
      const fs::path& out = side == Side::Ours ? ours_out : curl_out;
      std::error_code missing;
      const auto size = fs::file_size(out, missing);
      if (missing || size != fs::file_size(source)) return false;
      return run != 0 || same_files(out, source);
    };
    Pairs pairs;
    if (!run_pairs(runs, {self, "--download", origin, version, ours_out.string()},
                   {"curl", "-s", "-S", "-f", "-o", curl_out.string(), server.url(path)}, clear, check, pairs)) {
      return 1;
    }
    const std::string label =
        c.size > 0 ? c.label : c.label + " (" + std::to_string(fs::file_size(source)) + " bytes)";
    print_pairs(label, pairs);
    fs::remove(source);
  }
  return 0;
}

int run_extractions(const std::string& self, const fs::path& root, int runs) {
  struct Archive {
    const char* label;
    int members;
    std::int64_t member_size;
  };
  const Archive archives[] = {
      {"extract 4 x 128 MiB", 4, 128 * MiB},
      {"extract 5000 x 4 KiB", 5000, 4096},
  };
  print_header("unzip");
  for (const auto& archive : archives) {
    const fs::path zip = root / "archive.zip";
    write_mixed_zip(zip, archive.members, archive.member_size, 7, [](int i) {
      return "payload/dir-" + std::to_string(i % 50) + "/part-" + std::to_string(i) + ".bin";
    });

    const fs::path ours_dir = root / "ours";
    const fs::path unzip_dir = root / "unzip";
    const auto clear = [&] {
      fs::remove_all(ours_dir);
      fs::remove_all(unzip_dir);
    };
    // Every member must have come out whole: as many files as members, each of the member size.
    const auto check = [&](int, Side side) {
      const fs::path& out = side == Side::Ours ? ours_dir : unzip_dir;
      if (!fs::is_directory(out)) return false;
      int files = 0;
      for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file()) continue;
        if (static_cast<std::int64_t>(entry.file_size()) != archive.member_size) return false;
        ++files;
      }
      return files == archive.members;
    };
    Pairs pairs;
    if (!run_pairs(runs, {self, "--extract", zip.string(), ours_dir.string()},
                   {"unzip", "-q", "-o", zip.string(), "-d", unzip_dir.string()}, clear, check, pairs)) {
      return 1;
    }
    print_pairs(archive.label, pairs);
    fs::remove(zip);
  }
  return 0;
}

int run_benchmarks(const std::string& self, int runs, bool downloads, bool extractions) {
  const fs::path root = fs::temp_directory_path() / ("orvel-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  ::setenv("ORVEL_BENCH_PEAK_FILE", (root / "peak").c_str(), 1);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::printf("%d processors, load average %s; %d interleaved pairs per case, ours first;\n"
              "ratio = our speed / the reference's (its time / ours), per pair\n",
              CPU_COUNT(&cpus), load_average().c_str(), runs);
  int status = 0;
  if (downloads) status = run_downloads(self, root, runs);
  if (status == 0 && extractions) status = run_extractions(self, root, runs);
  std::printf("load average at the end %s\n", load_average().c_str());
  fs::remove_all(root);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 5 && args[1] == "--download") return run_download(args[2], args[3], args[4]);
  if (args.size() == 4 && args[1] == "--extract") return run_extract(args[2], args[3]);
  int runs = 5;
  bool downloads = true;
  bool extractions = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--runs" && i + 1 < args.size()) {
      runs = std::max(1, std::atoi(args[++i].c_str()));
    } else if (args[i] == "--downloads") {
      extractions = false;
    } else if (args[i] == "--extractions") {
      downloads = false;
    } else {
      std::fprintf(stderr, "usage: engine_bench [--runs N] [--downloads | --extractions]\n");
      return 2;
    }
  }
  return run_benchmarks(fs::canonical("/proc/self/exe").string(), runs, downloads, extractions);
}
