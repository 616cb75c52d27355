#pragma once
// Thin divider lines, coloured through a one-declaration style sheet.

#include <QFrame>
#include <QMargins>
#include <QString>

#include "orvel/config/config.h"

namespace orvel::ui {

// A horizontal line. Only a `line_width` above 1 changes the default 1 px.
class HSeparator : public QFrame {
  Q_OBJECT
 public:
  explicit HSeparator(const QString& color = OrvelColor::SHADE_3, const QMargins& margins = QMargins(0, 0, 0, 0),
                      int line_width = 1);
};

// A vertical line, otherwise the same as HSeparator.
class VSeparator : public QFrame {
  Q_OBJECT
 public:
  explicit VSeparator(const QString& color = OrvelColor::SHADE_3, const QMargins& margins = QMargins(0, 0, 0, 0),
                      int line_width = 1);
};

}  // namespace orvel::ui
