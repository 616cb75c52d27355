#pragma once
// Layout containers, the page stack and the self-painted rounded panels.
// Every widget here is created without a parent; whoever adds it to a layout
// owns it. Children go in through the widget's `layout()` and `addWidget`;
// `layout()` gives the concrete layout (the same object QWidget::layout()
// returns), so callers can pass a stretch factor or an alignment.

#include <QBoxLayout>
#include <QMargins>
#include <QScrollArea>
#include <QStackedLayout>
#include <QString>
#include <QWidget>
#include <optional>

#include "orvel/config/config.h"

class OrvelLinker;

namespace orvel::ui {

// A transparent box laying its children out left to right.
class HContainer : public QWidget {
  Q_OBJECT
 public:
  explicit HContainer(const QMargins& margins = QMargins(0, 0, 0, 0), int spacing = 0);
  QHBoxLayout* layout() const { return layout_; }

 private:
  QHBoxLayout* layout_;
};

// A transparent box laying its children out top to bottom.
class VContainer : public QWidget {
  Q_OBJECT
 public:
  explicit VContainer(const QMargins& margins = QMargins(0, 0, 0, 0), int spacing = 0);
  QVBoxLayout* layout() const { return layout_; }

 private:
  QVBoxLayout* layout_;
};

// The page stack: shows one child at a time, chosen by index. The first page
// added is shown at once; indices are the order in which pages were added.
class SContainer : public QWidget {
  Q_OBJECT
 public:
  explicit SContainer(const QMargins& margins = QMargins(0, 0, 0, 0), int spacing = 0);
  QStackedLayout* layout() const { return layout_; }

  // Shows the page at `index`; an index that names no page changes nothing.
  void show_widget(int index);
  // The page shown, or nullptr while the stack is empty.
  QWidget* current_widget() const;

 private:
  QStackedLayout* layout_;
};

// A vertical scroll area whose content is an inner VContainer. Margins and
// spacing belong to that content; `layout()` returns the content's layout.
class VScrollableContainer : public QScrollArea {
  Q_OBJECT
 public:
  explicit VScrollableContainer(OrvelLinker* linker = nullptr, const QMargins& margins = QMargins(0, 0, 0, 0),
                                int spacing = 0);

  // The box layout of the current content widget (callers fill it with
  // addWidget); nullptr when the content has no box layout.
  QBoxLayout* layout() const;

  OrvelLinker* linker;

 private:
  VContainer* main_conainer;  // the scrolled content
};

// Settings of a rounded panel, in their fixed order. Optional colours count
// only when non-empty, the border thickness only when non-zero.
struct RoundedRectOptions {
  QString color = OrvelColor::SHADE_0;
  int radius = 0;
  QMargins margins = QMargins(0, 0, 0, 0);
  int spacing = 0;
  std::optional<QString> border_color = std::nullopt;
  std::optional<int> border_thickness = std::nullopt;
  std::optional<QString> enter_color = std::nullopt;
  std::optional<QString> enter_border_color = std::nullopt;
};

// What the two rounded panels share: the painted box, its border and its
// hover colours. The concrete panels only choose the layout direction.
class RoundedRectContainer : public QWidget {
  Q_OBJECT
 public:
  // Sets the normal and the currently shown fill colour and repaints.
  void set_color(const QString& color);
  QBoxLayout* layout() const { return layout_; }

 protected:
  RoundedRectContainer(const RoundedRectOptions& options, QBoxLayout* layout);

  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool has_hover_colors() const;

  std::optional<QString> _enter_color;
  QString _color;
  QString _current_color;
  int _radius;
  std::optional<QString> _border_color;
  std::optional<QString> _enter_border_color;
  std::optional<QString> _current_border_color;
  std::optional<int> _border_thickness;
  QBoxLayout* layout_;
};

// A rounded panel stacking its children vertically.
class VRoundedRectContainer : public RoundedRectContainer {
  Q_OBJECT
 public:
  explicit VRoundedRectContainer(const RoundedRectOptions& options = {});
};

// A rounded panel lining its children up horizontally.
class HRoundedRectContainer : public RoundedRectContainer {
  Q_OBJECT
 public:
  explicit HRoundedRectContainer(const RoundedRectOptions& options = {});
};

}  // namespace orvel::ui
