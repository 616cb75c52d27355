/*
 * Implements the spinner: a 16 ms timer drives rotate, which moves the angle and asks for a
 * repaint, and paintEvent draws the disc, the track and the arc segments for that angle. The track
 * and arc rects both come from inset_rect, so they stay centred in the largest square the widget
 * holds.
 */
#include "orvel/uiElementsBase/animation.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace orvel::ui {

// A span of 400 is clamped to 359 and 5 to 10; the widths are used as pen widths in pixels.
OrvelSpinner::OrvelSpinner(const SpinnerOptions& options)
    : QWidget(nullptr),
      line_width(options.line_width),
      track_width(options.track_width),
      span_angle(std::max(10, std::min(359, static_cast<int>(options.span_angle)))),
      speed_deg(static_cast<int>(options.speed_deg)) {
  setFixedSize(options.size, options.size);
  background_color = QColor(options.background_color);
  track_color = QColor(options.track_color);
  spinner_color = QColor(options.spinner_color);
  timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &OrvelSpinner::rotate);
  // 16 ms gives about 60 ticks a second.
  timer->setInterval(16);
}

// show/start and hide/stop call each other; each starts or stops the timer
// before calling the other, so the exchange ends after one level.
void OrvelSpinner::start() {
  timer->start();
  show();
}

void OrvelSpinner::stop() {
  timer->stop();
  hide();
}

void OrvelSpinner::show() {
  QWidget::show();
  if (!is_running()) start();
}

void OrvelSpinner::hide() {
  QWidget::hide();
  if (is_running()) stop();
}

bool OrvelSpinner::is_running() const { return timer->isActive(); }

void OrvelSpinner::set_size(int size) {
  setFixedSize(size, size);
  update();
}

void OrvelSpinner::rotate() {
  // Floor modulo: the angle stays within 0..359 for any speed.
  const int difference = angle - speed_deg;
  // With angle 0 and speed 8 the difference is -8 and the angle becomes 352; since painting starts
  // at 90 minus angle, the head moves counter-clockwise by speed_deg each tick.
  angle = ((difference % 360) + 360) % 360;
  update();
}

QRectF OrvelSpinner::inset_rect(double inset) const {
  const double w = width();
  const double h = height();
  const double size = std::min(w, h);
  // A 60 by 60 widget with a 10 pixel line gives an inset of 5 and the rect (5, 5, 50, 50),
  // keeping the stroke inside the widget.
  return QRectF((w - size) / 2.0 + inset, (h - size) / 2.0 + inset, size - 2.0 * inset, size - 2.0 * inset);
}

QRectF OrvelSpinner::track_rect() const { return inset_rect(track_width / 2.0); }

QRectF OrvelSpinner::spinner_rect() const { return inset_rect(line_width / 2.0); }

std::vector<OrvelSpinner::ArcSegment> OrvelSpinner::arc_segments() const {
  const int segs = std::max(8, segments);
  const double step = static_cast<double>(span_angle) / segs;
  std::vector<ArcSegment> result;
  result.reserve(static_cast<std::size_t>(segs));
  for (int i = 0; i < segs; ++i) {
    // t runs from 0 at the head to 1 at the tail; the last segment gets alpha 0 and is skipped.
    const double t = static_cast<double>(i) / (segs - 1);
    const int alpha = static_cast<int>(255 * std::pow(1.0 - t, fade_gamma));
    if (alpha <= 0) continue;
    const double seg_start_deg = 90.0 - angle - i * step;
    // Each span runs clockwise and is 15% longer than the step so neighbours overlap without gaps;
    // 270 degrees over 80 segments gives a step of 3.375 degrees.
    const double seg_span_deg = -step * 1.15;
    result.push_back({alpha, static_cast<int>(seg_start_deg * 16), static_cast<int>(seg_span_deg * 16)});
  }
  return result;
}

void OrvelSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);

  const double w = width();
  const double h = height();
  const double size = std::min(w, h);
  const QPointF center(w / 2.0, h / 2.0);

  painter.setPen(Qt::NoPen);
  painter.setBrush(QBrush(background_color));
  painter.drawEllipse(center, size / 2.0, size / 2.0);

  QPen track_pen(track_color, track_width);
  track_pen.setCapStyle(Qt::RoundCap);
  painter.setPen(track_pen);
  painter.setBrush(Qt::NoBrush);
  // 5760 sixteenths is a full circle.
  painter.drawArc(track_rect(), 0, 5760);

  const QRectF arc_rect = spinner_rect();
  for (const ArcSegment& segment : arc_segments()) {
    QColor color = spinner_color;
    color.setAlpha(segment.alpha);
    QPen pen(color, line_width);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawArc(arc_rect, segment.start, segment.span);
  }
}

}  // namespace orvel::ui
