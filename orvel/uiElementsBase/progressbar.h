#pragma once
// The animated horizontal progress bar: a rounded background, a rounded fill
// growing from the left and a centred percentage. The text follows each new
// value at once; the fill glides to it through the `animatedValue` property.

#include <QColor>
#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QString>
#include <QWidget>

#include "orvel/config/config.h"

namespace orvel::ui {

struct ProgressBarOptions {
  QString background_color = OrvelColor::SHADE_1;
  QString progress_color = OrvelColor::SHADE_3;
  QString text_color = OrvelColor::SHADE_3;     // text below 50
  QString text_50_color = OrvelColor::SHADE_0;  // text from 50 up
  int radius = OrvelSizes::BORDER_RADIUS_1;
  int animation_duration = 100;  // milliseconds; 0 or less switches the animation off
  QEasingCurve::Type animation_type = QEasingCurve::Linear;
};

class OrvelHProgressBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double animatedValue READ getAnimatedValue WRITE setAnimatedValue)

 public:
  explicit OrvelHProgressBar(const ProgressBarOptions& options = {});

  // Clamps `value` to 0..100, shows it at once and moves the fill to it.
  void update_bar(int value);
  void clear_bar();
  void setValue(int value);
  int value() const;
  int minimum() const;
  int maximum() const;
  void setTextVisible(bool visible);

  double getAnimatedValue() const;
  void setAnimatedValue(double value);

  // Width of the fill for the current fill position (truncated, not rounded).
  int progress_width() const;
  // The fill animation, or nullptr when the animation is off.
  QPropertyAnimation* animation() const { return _animation; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int _radius;
  int _value = 0;
  double _animated_value = 0.0;
  int _minimum = 0;
  int _maximum = 100;
  QColor _text_color;
  QColor _text_50_color;
  QColor _background_color;
  QColor _progress_color;
  bool _text_visible = true;
  bool _animation_enabled;
  QPropertyAnimation* _animation = nullptr;
};

}  // namespace orvel::ui
