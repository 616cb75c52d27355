/*
 * Builds the plain containers (horizontal, vertical and stacked), the scroll area around a
 * vertical container, and the rounded panels that paint their own background. The three plain
 * containers share one set-up helper that installs the layout and makes the background
 * transparent. Each rounded panel keeps a normal and a currently shown fill and border colour.
 * Enter and leave events swap the current pair only when hover colours are given, and paintEvent
 * always draws from the current pair. The vertical and horizontal panels differ only in the layout
 * they hand to the shared base.
 */
#include "orvel/uiElementsBase/containers.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPen>
#include <QSizePolicy>

#include "orvel/config/styles.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::ui {
namespace {

// Shared set-up of the three plain containers, in the order the layout needs:
// policy, install, spacing, margins, then the transparent background that
// also reaches every child without a background of its own.
template <class Layout>
Layout* install_plain_layout(QWidget* widget, const QMargins& margins, int spacing) {
  // The layout is created without a parent; setLayout below makes the widget its parent and owner.
  auto* layout = new Layout();
  widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  widget->setLayout(layout);
  widget->layout()->setSpacing(spacing);
  widget->layout()->setContentsMargins(margins.left(), margins.top(), margins.right(), margins.bottom());
  widget->setStyleSheet("background-color: transparent;");
  return layout;
}

}  // namespace

HContainer::HContainer(const QMargins& margins, int spacing)
    : QWidget(nullptr), layout_(install_plain_layout<QHBoxLayout>(this, margins, spacing)) {}

VContainer::VContainer(const QMargins& margins, int spacing)
    : QWidget(nullptr), layout_(install_plain_layout<QVBoxLayout>(this, margins, spacing)) {}

SContainer::SContainer(const QMargins& margins, int spacing)
    : QWidget(nullptr), layout_(install_plain_layout<QStackedLayout>(this, margins, spacing)) {}

void SContainer::show_widget(int index) { layout_->setCurrentIndex(index); }

QWidget* SContainer::current_widget() const { return layout_->currentWidget(); }

VScrollableContainer::VScrollableContainer(OrvelLinker* linker, const QMargins& margins, int spacing)
    : QScrollArea(nullptr), linker(linker), main_conainer(new VContainer(margins, spacing)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // A resizable content widget is stretched to the viewport's width and grows downward past it, so
  // only the vertical bar is ever needed.
  setWidgetResizable(true);
  setWidget(main_conainer);
  // Top alignment keeps the children packed at the top instead of spread out when the content is
  // shorter than the viewport.
  widget()->layout()->setAlignment(Qt::AlignTop);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setStyleSheet(to_qstring(OrvelStyles::VSCROLLAREA));
}

// This hides the non-virtual QWidget::layout. The result is nullptr if no content widget is set or
// if its layout is not a box layout.
QBoxLayout* VScrollableContainer::layout() const {
  QWidget* content = widget();
  return content ? qobject_cast<QBoxLayout*>(content->layout()) : nullptr;
}

// `layout` must be non-null; setLayout gives its ownership to this widget. The shown colours start
// as the normal ones.
RoundedRectContainer::RoundedRectContainer(const RoundedRectOptions& options, QBoxLayout* layout)
    : QWidget(nullptr) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  _enter_color = options.enter_color;
  _color = options.color;
  _current_color = options.color;
  _radius = options.radius;
  _border_color = options.border_color;
  _enter_border_color = options.enter_border_color;
  _current_border_color = options.border_color;
  _border_thickness = options.border_thickness;
  layout_ = layout;
  setLayout(layout_);
  layout_->setSpacing(options.spacing);
  const QMargins& m = options.margins;
  layout_->setContentsMargins(m.left(), m.top(), m.right(), m.bottom());
}

// While the pointer is over a panel with hover colours, the new fill shows until the next enter
// event swaps it again; leaving restores this colour.
void RoundedRectContainer::set_color(const QString& color) {
  _color = color;
  _current_color = color;
  update();
}

void RoundedRectContainer::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QBrush(QColor(_current_color)));
  // The border is drawn only when both a border colour and a thickness are given; otherwise the
  // fill covers the whole widget with no outline.
  if (is_given(_current_border_color) && is_given(_border_thickness)) {
    QPen pen;
    pen.setColor(QColor(*_current_border_color));
    pen.setWidth(*_border_thickness);
    painter.setPen(pen);
    const int border_width = pen.width();
    // The outline is inset by the pen width on each side, so the stroke centred on it stays inside
    // the widget: a 100 by 40 panel with thickness 2 gets a 96 by 36 outline at (2, 2).
    const QRect outline = rect().adjusted(border_width, border_width, -border_width, -border_width);
    painter.drawRoundedRect(outline, _radius, _radius, Qt::AbsoluteSize);
  } else {
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRect(0, 0, width(), height()), _radius, _radius, Qt::AbsoluteSize);
  }
}

// Without any enter colour, hovering changes nothing and triggers no repaint.
bool RoundedRectContainer::has_hover_colors() const {
  return is_given(_enter_color) || is_given(_enter_border_color);
}

void RoundedRectContainer::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (!has_hover_colors()) return;
  // Each hover colour falls back to its normal one, so a panel given only an enter border keeps
  // its normal fill while hovered.
  _current_color = is_given(_enter_color) ? *_enter_color : _color;
  _current_border_color = is_given(_enter_border_color) ? _enter_border_color : _border_color;
  update();
}

// Leaving restores the normal fill and border even if only one of them changed on enter.
void RoundedRectContainer::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (!has_hover_colors()) return;
  _current_color = _color;
  _current_border_color = _border_color;
  update();
}

// The new layout is handed to the base, which installs it and applies the spacing and margins.
VRoundedRectContainer::VRoundedRectContainer(const RoundedRectOptions& options)
    : RoundedRectContainer(options, new QVBoxLayout()) {}

HRoundedRectContainer::HRoundedRectContainer(const RoundedRectOptions& options)
    : RoundedRectContainer(options, new QHBoxLayout()) {}

}  // namespace orvel::ui
