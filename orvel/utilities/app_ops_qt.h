#pragma once
// Qt application helpers: process-wide settings that Qt accepts only before
// the application object exists, and tinted pixmaps.

#include <QColor>
#include <QPixmap>
#include <QString>
#include <string>

// Process-wide Qt settings; call before the QApplication is created.
struct OrvelApplicationBevaviours {
  // On a Linux Wayland session, unless the X11 plug-in is forced with exactly
  // "xcb", rounds fractional scale factors to whole numbers.
  static void configure_wayland_scaling();
  static void enable_high_dpi_scaling();
  static void disable_high_dpi_scaling();
  static void enable_software_rendering();
  static void enable_hardware_rendering();
  static void force_96_dpi();

  // The rule of configure_wayland_scaling: `qpa_platform` and
  // `xdg_session_type` are the variables' values, empty when absent.
  static bool wayland_rounding_applies(const std::string& platform, const std::string& qpa_platform,
                                       const std::string& xdg_session_type);
};

// The image at `image_path` with every pixel painted `hex_color` (a colour
// text such as "#BAB1D1"), keeping each pixel's alpha. An image that cannot
// be loaded gives a null pixmap.
// `original` with every visible pixel painted in `color`, its alpha kept; a
// null pixmap stays null.
QPixmap tint_pixmap(const QPixmap& original, const QColor& color);

QPixmap create_colored_pixmap(const QString& image_path, const QString& hex_color);
QPixmap create_colored_pixmap(const std::string& image_path, const std::string& hex_color);
QPixmap create_colored_pixmap(const char* image_path, const char* hex_color);
