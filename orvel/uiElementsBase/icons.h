#pragma once
// The image icon: a label showing one picture (from a file or a pixmap),
// optionally tinted in one colour, drawn through an opacity effect, and with
// rounded corners re-rendered on every resize while visible when a radius is
// set.

#include <QColor>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QVariant>
#include <optional>
#include <string>

class OrvelLinker;

namespace orvel::ui {

class Icon : public QLabel {
  Q_OBJECT
 public:
  Icon(const QString& image, OrvelLinker* linker, const std::optional<QString>& color = std::nullopt,
       int radius = 0);
  Icon(const std::string& image, OrvelLinker* linker, const std::optional<QString>& color = std::nullopt,
       int radius = 0);
  Icon(const char* image, OrvelLinker* linker, const std::optional<QString>& color = std::nullopt,
       int radius = 0);
  Icon(const QPixmap& image, OrvelLinker* linker, const std::optional<QString>& color = std::nullopt,
       int radius = 0);

  // The picture to show: `image` holds a file path (QString) or a QPixmap,
  // tinted when a colour is set. Throws std::invalid_argument for any other
  // kind of value.
  QPixmap create_image(const QVariant& image) const;
  // A copy of `original` in `color`, each pixel keeping its alpha.
  static QPixmap colorize_pixmap(const QPixmap& original, const QColor& color);
  void set_opacity(double opacity);
  // Renders `image` scaled into the widget with corners clipped to `radius`
  // and shows it; the stored radius is not changed.
  void set_radius(int radius);

  OrvelLinker* linker;
  std::optional<QColor> color;
  int radius;
  QPixmap image;
  QGraphicsOpacityEffect* opacity_effect;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  Icon(const QVariant& image, OrvelLinker* linker, const std::optional<QString>& color, int radius);
};

}  // namespace orvel::ui
