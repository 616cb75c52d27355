#pragma once
// Helpers for the widget tests: rendered grabs, colour comparison, waiting
// on the event loop without a fixed sleep, and a small icon image.

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvel::test {

// The widget rendered as it would be on screen, in ARGB32 (not premultiplied).
QImage grab_image(QWidget& widget);

// Whether two colours agree within `tolerance` per channel (alpha included).
bool same_color(const QColor& actual, const QColor& expected, int tolerance = 6);
std::string describe(const QColor& color);

// Paints `page`'s own background in `color`, so what a child leaves
// unpainted shows in grabs.
void fill_background(QWidget& page, const QColor& color);

// Runs the event loop until `done` holds or `timeout_ms` passes.
bool wait_until(const std::function<bool()>& done, int timeout_ms);
// Runs the event loop for `ms` milliseconds.
void run_events_for(int ms);

// Runs the application's own event loop, as the program does, with `action`
// queued as its first event, until something ends it with `exit`; returns
// the loop's result, or std::nullopt (the loop then ended by the helper) when
// `limit_ms` passes first.
std::optional<int> event_loop_result(const std::function<void()>& action, int limit_ms = 10000);

// A 16 x 16 PNG: transparent, with an opaque red 8 x 8 square at (4, 4) and
// one half-transparent green pixel at (0, 0). Returns its path.
QString write_icon_fixture(const std::filesystem::path& folder);

// Folder beside the test executables where rendered widgets are kept for a
// person to look at.
std::filesystem::path gallery_folder();

}  // namespace orvel::test
