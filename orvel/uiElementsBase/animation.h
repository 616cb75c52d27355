#pragma once
// The busy spinner: a disc, a thin track ring on the inside of its rim and an
// arc turning over it that fades from an opaque head into a transparent tail.
// Its own show() starts the turn and its own hide() stops it; visibility
// changes made by Qt itself (a parent shown or hidden) leave the timer alone.

#include <QColor>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "orvel/config/config.h"

namespace orvel::ui {

struct SpinnerOptions {
  int size = 60;
  int line_width = 10;
  int track_width = 5;
  double span_angle = 270;  // truncated, then clamped to 10..359
  double speed_deg = 8;     // truncated; 0 and negative values are allowed
  QString background_color = OrvelColor::SHADE_0;
  QString track_color = OrvelColor::SHADE_2;
  QString spinner_color = OrvelColor::SHADE_3;
};

class OrvelSpinner : public QWidget {
  Q_OBJECT
 public:
  // One piece of the arc as drawn: its alpha and its start and span in
  // sixteenths of a degree.
  struct ArcSegment {
    int alpha;
    int start;
    int span;
  };

  explicit OrvelSpinner(const SpinnerOptions& options = {});

  int line_width;
  int track_width;
  int span_angle;
  int speed_deg;
  const int segments = 80;
  const double fade_gamma = 2.2;
  int angle = 0;
  QColor background_color;
  QColor track_color;
  QColor spinner_color;
  QTimer* timer;

  // Start the spinner animation.
  void start();
  // Stop the spinner animation.
  void stop();
  // Check if spinner is currently running.
  bool is_running() const;
  // Update the spinner size dynamically.
  void set_size(int size);

  // Geometry of the next frame, as paintEvent draws it.
  QRectF track_rect() const;
  QRectF spinner_rect() const;
  std::vector<ArcSegment> arc_segments() const;

 public slots:
  void show();
  void hide();
  // Rotate the spinner.
  void rotate();

 protected:
  // Paint the spinner.
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF inset_rect(double inset) const;
};

}  // namespace orvel::ui
