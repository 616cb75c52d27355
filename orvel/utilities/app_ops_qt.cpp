/*
 * Process-wide Qt settings and icon tinting. The scaling and rendering functions each set
 * QApplication attributes, which Qt applies only when they are set before the QApplication object
 * is created; configure_wayland_scaling does the same for its rounding policy, and only on a Linux
 * Wayland session that is not forced to X11. tint_pixmap keeps a pixmap's shape and transparency
 * but paints it in one colour, and each create_colored_pixmap overload converts its text to
 * QString and passes it on to the QString version.
 */
#include "orvel/utilities/app_ops_qt.h"

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <cstdlib>

#include "orvel/platform/platform.h"

namespace {

std::string env_text(const char* name) {
  // An unset variable and an empty one both give an empty string.
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Changes only ASCII A–Z and ignores the locale, so other bytes, UTF-8 included, pass through
// unchanged.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// For example, ("Linux", "", "WAYLAND") gives true, while ("Linux", "xcb", "wayland") and
// ("Windows", "", "wayland") give false.
bool OrvelApplicationBevaviours::wayland_rounding_applies(const std::string& platform, const std::string& qpa_platform,
                                                          const std::string& xdg_session_type) {
  // Only exactly "xcb" forces X11; "wayland;xcb", "XCB" or an empty value do not.
  return platform == "Linux" && ascii_lower(xdg_session_type) == "wayland" && qpa_platform != "xcb";
}

void OrvelApplicationBevaviours::configure_wayland_scaling() {
  if (wayland_rounding_applies(orvel::platform::platform_name(), env_text("QT_QPA_PLATFORM"),
                               env_text("XDG_SESSION_TYPE"))) {
    // Round makes Qt round fractional screen scale factors to a whole number instead of using them
    // as they are.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
  }
}

// Some of these attributes are kept by Qt 6 only for compatibility and are
// marked deprecated there; they are still set as asked.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void OrvelApplicationBevaviours::enable_high_dpi_scaling() {
  QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
  QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
}

void OrvelApplicationBevaviours::disable_high_dpi_scaling() {
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling, true);
}

void OrvelApplicationBevaviours::force_96_dpi() {
  QApplication::setAttribute(Qt::AA_DisableHighDpiScaling, true);
  QApplication::setAttribute(Qt::AA_Use96Dpi, false);
}

#pragma GCC diagnostic pop

void OrvelApplicationBevaviours::enable_software_rendering() {
  QApplication::setAttribute(Qt::AA_UseSoftwareOpenGL, true);
}

void OrvelApplicationBevaviours::enable_hardware_rendering() { QApplication::setAttribute(Qt::AA_UseOpenGLES, true); }

QPixmap tint_pixmap(const QPixmap& original, const QColor& color) {
  if (original.isNull()) return QPixmap();
  QPixmap result(original.size());
  // Starting from transparent keeps everything the original leaves clear transparent in the
  // result.
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.drawPixmap(0, 0, original);
  // SourceIn paints the fill colour only where the destination already has alpha, scaled by that
  // alpha, so the icon's outline and soft edges survive while its colours are replaced.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), color);
  // Painting ends before the pixmap is returned, so the painter no longer holds the device.
  painter.end();
  return result;
}

QPixmap create_colored_pixmap(const QString& image_path, const QString& hex_color) {
  // An image that cannot be loaded gives a null pixmap; nothing is painted.
  return tint_pixmap(QPixmap(image_path), QColor(hex_color));
}

QPixmap create_colored_pixmap(const std::string& image_path, const std::string& hex_color) {
  return create_colored_pixmap(QString::fromStdString(image_path), QString::fromStdString(hex_color));
}

QPixmap create_colored_pixmap(const char* image_path, const char* hex_color) {
  return create_colored_pixmap(QString::fromUtf8(image_path), QString::fromUtf8(hex_color));
}
