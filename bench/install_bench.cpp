// A whole install through the real engine and its window (offscreen), with a
// large models archive from a loopback server paced at 100 MiB/s, against
// the same archive fetched by `curl` and extracted by `unzip`. Runs are
// interleaved pairs; each install is a child process of its own, so that its
// peak resident memory is its own. The child also reports the longest time
// its GUI thread's event loop went without running while the install ran.
//
//   install_bench [--quick] [--pairs N]
//
// Internal mode used for the children:
//   install_bench --install ORIGIN HOME RESULT_FILE

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "orvel/config/config.h"
#include "orvel/mainwindow.h"
#include "orvel/pageHome/home_page.h"
#include "orvel/pageInstall/install_page.h"
#include "orvel/pageInstall/license_page.h"
#include "orvel/pageInstall/page_manager.h"
#include "support/loopback_server.h"
#include "support/release_fixture.h"
#include "support/widget_testing.h"

namespace fs = std::filesystem;
using orvel::bench::Measure;
using orvel::bench::MiB;
using orvel::bench::spread;
using orvel::bench::Spread;

namespace {

// --- the child: one install through the window ---------------------------------------

int run_install(int argc, char** argv, const std::string& origin, const fs::path& home, const fs::path& result) {
  fs::create_directories(home / ".local/share");
  fs::create_directories(home / ".cache");
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  initialize_constants();
  OrvelServer::set_origin(origin);

  QApplication app(argc, argv);
  MainWindow window(&app);
  window.show();
  auto& wizard = *window.install_page_container;
  QTest::mouseClick(window.home_page_container->install_button, Qt::LeftButton);
  if (!orvel::test::wait_until([&] { return wizard.license_page->accept_button->isVisible(); }, 30000)) return 2;
  QTest::mouseClick(wizard.license_page->accept_button, Qt::LeftButton);

  // The event loop's pulse: a 1 ms timer; the longest gap between two of its
  // runs is the longest time the loop did not run.
  QElapsedTimer pulse_clock;
  qint64 last_pulse = 0;
  qint64 longest_gap = 0;
  QTimer pulse;
  pulse.setTimerType(Qt::PreciseTimer);
  QObject::connect(&pulse, &QTimer::timeout, [&] {
    const qint64 now = pulse_clock.nsecsElapsed();
    longest_gap = std::max(longest_gap, now - last_pulse);
    last_pulse = now;
  });

  QElapsedTimer install_clock;
  install_clock.start();
  pulse_clock.start();
  pulse.start(1);
  QTest::mouseClick(wizard.install_page->install_button, Qt::LeftButton);
  const bool ended = orvel::test::wait_until([&] { return wizard.layout()->currentIndex() >= 2; }, 600000);
  const double seconds = install_clock.nsecsElapsed() / 1e9;
  pulse.stop();

  orvel::bench::report_peak();
  std::ofstream(result) << seconds << " " << longest_gap / 1e6 << " " << wizard.layout()->currentIndex() << "\n";
  return ended && wizard.layout()->currentIndex() == 2 ? 0 : 1;
}

// --- the parent ----------------------------------------------------------------------

struct Pair {
  double install_seconds = 0;
  double reference_seconds = 0;  // curl + unzip
  double curl_seconds = 0;
  double unzip_seconds = 0;
  double stall_ms = 0;
  double peak_mib = 0;
  double ratio() const { return reference_seconds / install_seconds; }
};

int run_benchmark(const std::string& self, bool quick, int pairs) {
  const fs::path root = fs::temp_directory_path() / ("orvel-install-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  ::setenv("ORVEL_BENCH_PEAK_FILE", (root / "peak").c_str(), 1);
  const std::int64_t rate = 100 * MiB;

  // The models archive: mixed members that deflate to about half, sized so
  // that the archive itself is about 512 MiB (64 MiB with --quick).
  const std::int64_t target = (quick ? 64 : 512) * MiB;
  const int members = 8;
  orvel::test::FakeRelease release(root / "release");
  orvel::bench::write_mixed_zip(release.models_zip(), members, target * 2 / members, 11, [](int i) {
    return "models/weights/shard-" + std::to_string(i) + ".bin";
  });
  const auto archive_bytes = static_cast<double>(fs::file_size(release.models_zip()));

  orvel::test::LoopbackServer server;
  release.serve(server);
  server.on(orvel::test::FakeRelease::application_path(), orvel::test::Reply::file(release.application_zip()).rate(rate));
  server.on(orvel::test::FakeRelease::models_path(), orvel::test::Reply::file(release.models_zip()).rate(rate));
  server.on(orvel::test::FakeRelease::binaries_path(), orvel::test::Reply::file(release.binaries_zip()).rate(rate));

  std::printf("models archive %.1f MiB (%d members, %.1f MiB unpacked), server paced at %lld MiB/s\n",
              archive_bytes / MiB, members, 2.0 * target / MiB, static_cast<long long>(rate / MiB));
  std::printf("load average before: %s\n\n", orvel::bench::load_average().c_str());
  std::printf("%-5s %12s %12s %10s %10s %8s %10s %10s\n", "pair", "install s", "curl+unzip s", "curl s", "unzip s",
              "ratio", "peak MiB", "stall ms");
  std::fflush(stdout);

  std::vector<Pair> results;
  for (int i = 0; i < pairs; ++i) {
    Pair pair;
    // Ours: the whole install, in a fresh home.
    const fs::path home = root / "home";
    fs::remove_all(home);
    const fs::path result = root / "result";
    const Measure ours = orvel::bench::measure({self, "--install", server.origin(), home.string(), result.string()});
    std::ifstream report(result);
    int page = 0;
    if (ours.status != 0 || !(report >> pair.install_seconds >> pair.stall_ms >> page)) {
      std::fprintf(stderr, "the install failed (status %d, page %d)\n", ours.status, page);
      return 1;
    }
    pair.peak_mib = ours.peak_kib / 1024.0;  // its samples and the child's own report
    fs::remove_all(home);

    // The reference: the same archive by curl, then unzip.
    const fs::path fetched = root / "curl.zip";
    const fs::path unpacked = root / "unzip";
    const Measure curl = orvel::bench::measure(
        {"curl", "-s", "-S", "-f", "-o", fetched.string(), server.url(orvel::test::FakeRelease::models_path())});
    const Measure unzip = orvel::bench::measure({"unzip", "-q", "-o", fetched.string(), "-d", unpacked.string()});
    if (curl.status != 0 || unzip.status != 0 || !orvel::bench::same_files(fetched, release.models_zip())) {
      std::fprintf(stderr, "the reference failed\n");
      return 1;
    }
    fs::remove(fetched);
    fs::remove_all(unpacked);
    pair.curl_seconds = curl.seconds;
    pair.unzip_seconds = unzip.seconds;
    pair.reference_seconds = curl.seconds + unzip.seconds;
    results.push_back(pair);
    std::printf("%-5d %12.2f %12.2f %10.2f %10.2f %8.3f %10.1f %10.1f\n", i + 1, pair.install_seconds,
                pair.reference_seconds, pair.curl_seconds, pair.unzip_seconds, pair.ratio(), pair.peak_mib,
                pair.stall_ms);
    std::fflush(stdout);
  }

  std::vector<double> ratios, peaks, stalls;
  for (const auto& pair : results) {
    ratios.push_back(pair.ratio());
    peaks.push_back(pair.peak_mib);
    stalls.push_back(pair.stall_ms);
  }
  const Spread r = spread(ratios), p = spread(peaks), s = spread(stalls);
  std::printf("\n%-44s %8s %8s %8s   %s\n", "", "min", "median", "max", "target");
  std::printf("%-44s %8.3f %8.3f %8.3f   >= 0.8\n", "throughput ratio (curl+unzip time / install)", r.min, r.median,
              r.max);
  std::printf("%-44s %8.1f %8.1f %8.1f   < 96\n", "peak resident memory of the install, MiB", p.min, p.median,
              p.max);
  std::printf("%-44s %8.1f %8.1f %8.1f   < 50\n", "longest event-loop gap during the install, ms", s.min, s.median,
              s.max);
  std::printf("load average after: %s\n", orvel::bench::load_average().c_str());
  fs::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 5 && args[1] == "--install") return run_install(argc, argv, args[2], args[3], args[4]);
  bool quick = false;
  int pairs = 5;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--quick") quick = true;
    if (args[i] == "--pairs" && i + 1 < args.size()) pairs = std::max(1, std::atoi(args[++i].c_str()));
  }
  QCoreApplication app(argc, argv);
  return run_benchmark(fs::canonical("/proc/self/exe").string(), quick, pairs);
}
