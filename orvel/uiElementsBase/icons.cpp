/*
 * Shows one picture in a label. The four public constructors wrap their image argument in a
 * QVariant and delegate to the private one. That constructor parses the tint, builds the pixmap
 * through create_image, shows it stretched to the label and routes painting through an opacity
 * effect. When a radius is set, resizeEvent re-renders the shown pixmap with clipped corners from
 * the untouched `image`.
 */
#include "orvel/uiElementsBase/icons.h"

#include "orvel/utilities/app_ops_qt.h"

#include <QPainter>
#include <QPainterPath>
#include <QSizePolicy>
#include <stdexcept>

namespace orvel::ui {

Icon::Icon(const QString& image, OrvelLinker* linker, const std::optional<QString>& color, int radius)
    : Icon(QVariant(image), linker, color, radius) {}

Icon::Icon(const std::string& image, OrvelLinker* linker, const std::optional<QString>& color, int radius)
    : Icon(QVariant(QString::fromStdString(image)), linker, color, radius) {}

Icon::Icon(const char* image, OrvelLinker* linker, const std::optional<QString>& color, int radius)
    : Icon(QVariant(QString::fromUtf8(image)), linker, color, radius) {}

Icon::Icon(const QPixmap& image, OrvelLinker* linker, const std::optional<QString>& color, int radius)
    : Icon(QVariant::fromValue(image), linker, color, radius) {}

Icon::Icon(const QVariant& image_value, OrvelLinker* linker, const std::optional<QString>& color_text,
           int radius)
    : QLabel(nullptr), linker(linker), radius(radius) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // An absent or empty colour leaves `color` unset, and the picture keeps its own colours.
  if (color_text.has_value() && !color_text->isEmpty()) color = QColor(*color_text);
  // `color` must be set before this call, because create_image reads it.
  image = create_image(image_value);
  setPixmap(image);
  setScaledContents(true);
  // With a zero maximum the label collapses unless the caller sizes it; make_page_icon's
  // setFixedSize replaces both limits.
  setMaximumSize(0, 0);
  // setGraphicsEffect makes the widget own the parentless effect.
  opacity_effect = new QGraphicsOpacityEffect();
  setGraphicsEffect(opacity_effect);
  opacity_effect->setOpacity(1);
}

QPixmap Icon::create_image(const QVariant& value) const {
  QPixmap pixmap;
  // A QString is loaded as a file path, and a failed load yields a null pixmap. The throw is
  // reached only when create_image is called directly with another type.
  if (value.metaType().id() == QMetaType::QString) {
    pixmap = QPixmap(value.toString());
  } else if (value.metaType().id() == QMetaType::QPixmap) {
    pixmap = value.value<QPixmap>();
  } else {
    const char* kind = value.typeName();
    throw std::invalid_argument(std::string("Expected str or QPixmap, got ") + (kind ? kind : "nothing") + ".");
  }
  if (!color.has_value()) return pixmap;
  return colorize_pixmap(pixmap, *color);
}

QPixmap Icon::colorize_pixmap(const QPixmap& original, const QColor& color) { return tint_pixmap(original, color); }

void Icon::set_opacity(double opacity) { opacity_effect->setOpacity(opacity); }

// Each resize rescales from the stored `image`, never from the last rendered pixmap. With
// KeepAspectRatio, a square image in a 140 by 100 label fills a 100 by 100 area at the left and
// leaves the rest transparent.
void Icon::set_radius(int corner_radius) {
  QPixmap target(size());
  target.fill(Qt::transparent);
  QPainter painter(&target);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRect(0, 0, width(), height()), corner_radius, corner_radius);
  painter.setClipPath(path);
  const QPixmap scaled_pixmap = image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  painter.drawPixmap(0, 0, scaled_pixmap);
  painter.end();
  setPixmap(target);
}

void Icon::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // A radius of zero keeps the plain stretched pixmap set in the constructor.
  if (radius > 0 && isVisible()) set_radius(radius);
}

}  // namespace orvel::ui
