#include "orvel/uiElementsBase/separators.h"

#include <QSizePolicy>

namespace orvel::ui {
namespace {

// The size policy goes first: a frame switched to a line shape afterwards
// keeps it instead of taking a line's fixed policy.
void set_up_line(QFrame* frame, QFrame::Shape shape, const QString& color, const QMargins& margins,
                 int line_width) {
  frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  frame->setFrameShape(shape);
  frame->setFrameShadow(QFrame::Plain);
  frame->setStyleSheet("color: " + color + ";");
  frame->setContentsMargins(margins.left(), margins.top(), margins.right(), margins.bottom());
  if (line_width > 1) frame->setLineWidth(line_width);
}

}  // namespace

HSeparator::HSeparator(const QString& color, const QMargins& margins, int line_width) : QFrame() {
  set_up_line(this, QFrame::HLine, color, margins, line_width);
}

VSeparator::VSeparator(const QString& color, const QMargins& margins, int line_width) : QFrame() {
  set_up_line(this, QFrame::VLine, color, margins, line_width);
}

}  // namespace orvel::ui
