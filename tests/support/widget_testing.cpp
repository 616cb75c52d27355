/*
 * Every helper here is a free function, and none shares state with another. The three loop helpers
 * run the Qt event loop in different ways: polling a condition, running for a fixed time, or
 * running the application's own loop under a time limit. All three need a QCoreApplication to
 * exist.
 */
#include "support/widget_testing.h"

#include <QPalette>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <cstdlib>
#include <sstream>

namespace orvel::test {

// Converting to ARGB32 gives unpremultiplied pixels, so pixelColor reads back the channel values
// as they were painted.
QImage grab_image(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

bool same_color(const QColor& actual, const QColor& expected, int tolerance) {
  // Each channel, alpha included, may differ by up to tolerance inclusive. At the default of 6,
  // red 250 against 255 passes and 248 does not.
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance &&
         std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

std::string describe(const QColor& color) {
  std::ostringstream out;
  // HexRgb leaves alpha out, so it is appended as a number; opaque red reads "#ff0000 alpha 255".
  out << color.name(QColor::HexRgb).toStdString() << " alpha " << color.alpha();
  return out.str();
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  // done is checked before any waiting, so a condition that already holds returns true at once.
  // The timeout is checked only between polls.
  while (!done()) {
    if (clock.elapsed() >= timeout_ms) return false;
    // processEvents handles what is pending for at most 5 ms, then the short nested loop waits for
    // timers without spinning.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void run_events_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

std::optional<int> event_loop_result(const std::function<void()>& action, int limit_ms) {
  bool timed_out = false;
  QTimer limit;
  limit.setSingleShot(true);
  // timed_out tells an expired limit apart from an action that itself calls exit(-1).
  QObject::connect(&limit, &QTimer::timeout, [&timed_out] {
    timed_out = true;
    QCoreApplication::exit(-1);
  });
  limit.start(limit_ms);
  QTimer first;
  first.setSingleShot(true);
  // A zero-delay timer makes action the first thing the loop runs once exec has started.
  QObject::connect(&first, &QTimer::timeout, action);
  first.start(0);
  // The application's loop (not a nested one): it clears the "quit now" state
  // that `exit` leaves behind, so later loops of the test run normally.
  const int result = QCoreApplication::exec();
  limit.stop();
  first.stop();
  if (timed_out) return std::nullopt;
  return result;
}

QString write_icon_fixture(const std::filesystem::path& folder) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 4; y < 12; ++y) {
    for (int x = 4; x < 12; ++x) image.setPixelColor(x, y, QColor(255, 0, 0, 255));
  }
  image.setPixelColor(0, 0, QColor(0, 255, 0, 128));
  const QString path = QString::fromStdString((folder / "icon.png").string());
  image.save(path, "PNG");
  return path;
}

std::filesystem::path gallery_folder() {
  const std::filesystem::path folder =
      std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "widget-gallery";
  std::filesystem::create_directories(folder);
  return folder;
}

void fill_background(QWidget& page, const QColor& color) {
  page.setAutoFillBackground(true);
  QPalette palette = page.palette();
  palette.setColor(QPalette::Window, color);
  page.setPalette(palette);
}

}  // namespace orvel::test
