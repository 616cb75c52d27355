/*
 * Draws a horizontal progress bar. update_bar clamps a new value and then either animates the
 * "animatedValue" property toward it or jumps straight to it. `_value` holds the target, which
 * value() and the percentage text use. `_animated_value` holds what is drawn. paintEvent draws a
 * rounded background, a fill whose width is proportional to the animated value, and optionally the
 * centred percentage text.
 */
#include "orvel/uiElementsBase/progressbar.h"

#include <QFont>
#include <QPainter>
#include <QSizePolicy>
#include <algorithm>

namespace orvel::ui {

OrvelHProgressBar::OrvelHProgressBar(const ProgressBarOptions& options)
    : QWidget(nullptr),
      _radius(options.radius),
      _text_color(options.text_color),
      _text_50_color(options.text_50_color),
      _background_color(options.background_color),
      _progress_color(options.progress_color),
      _animation_enabled(options.animation_duration > 0) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  if (_animation_enabled) {
    // The animation is created only when the duration is positive, and every use is guarded by
    // `_animation_enabled`. Passing `this` as the last argument makes the bar its parent.
    _animation = new QPropertyAnimation(this, "animatedValue", this);
    _animation->setDuration(options.animation_duration);
    _animation->setEasingCurve(options.animation_type);
  }
}

void OrvelHProgressBar::update_bar(int value) {
  // Example: with a range of 0 to 100, 130 becomes 100 and -5 becomes 0.
  const int new_value = std::max(_minimum, std::min(_maximum, value));
  if (_animation_enabled) {
    // A new value never waits: the running glide stops where it is and a new
    // one starts from there.
    if (_animation->state() == QAbstractAnimation::Running) _animation->stop();
    // Starting from the value currently drawn keeps the fill from jumping back when a glide is
    // interrupted.
    _animation->setStartValue(_animated_value);
    _animation->setEndValue(static_cast<double>(new_value));
    // KeepWhenStopped lets the same animation object be reused for every update.
    _animation->start(QAbstractAnimation::KeepWhenStopped);
  } else {
    _animated_value = static_cast<double>(new_value);
    update();
  }
  // The target is stored at once, so value() and the text show it while the fill is still gliding.
  _value = new_value;
}

void OrvelHProgressBar::clear_bar() { update_bar(0); }

void OrvelHProgressBar::setValue(int value) { update_bar(value); }

int OrvelHProgressBar::value() const { return _value; }

int OrvelHProgressBar::minimum() const { return _minimum; }

int OrvelHProgressBar::maximum() const { return _maximum; }

void OrvelHProgressBar::setTextVisible(bool visible) {
  _text_visible = visible;
  update();
}

double OrvelHProgressBar::getAnimatedValue() const { return _animated_value; }

void OrvelHProgressBar::setAnimatedValue(double value) {
  _animated_value = value;
  update();
}

int OrvelHProgressBar::progress_width() const {
  // Example: with a range of 0 to 100, an animated value of 37.5 and a width of 200, the ratio is
  // 0.375 and the fill is 75 pixels; the cast truncates any fraction.
  const double ratio = (_animated_value - _minimum) / static_cast<double>(_maximum - _minimum);
  return static_cast<int>(width() * ratio);
}

void OrvelHProgressBar::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  painter.setBrush(_background_color);
  painter.drawRoundedRect(QRect(0, 0, width(), height()), _radius, _radius, Qt::AbsoluteSize);

  // Not clipped to the background and no minimum width: a narrow fill gets
  // corners fitted into it, a zero-width fill draws nothing.
  painter.setBrush(_progress_color);
  painter.drawRoundedRect(QRect(0, 0, progress_width(), height()), _radius, _radius, Qt::AbsoluteSize);

  if (_text_visible) {
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = this->font();
    font.setPixelSize(OrvelFont::LABEL_SIZE_0);
    painter.setFont(font);
    // The colour switch compares the target value with a literal 50, not the animated value or the
    // range, so exactly 50 already uses `_text_50_color`.
    painter.setPen(_value >= 50 ? _text_50_color : _text_color);
    painter.drawText(rect(), Qt::AlignCenter, QString::number(_value) + "%");
  }
}

}  // namespace orvel::ui
