#include "orvel/utilities/app_ops_qt.h"

void OrvelApplicationBevaviours::configure_wayland_scaling() {}
void OrvelApplicationBevaviours::enable_high_dpi_scaling() {}
void OrvelApplicationBevaviours::disable_high_dpi_scaling() {}
void OrvelApplicationBevaviours::enable_software_rendering() {}
void OrvelApplicationBevaviours::enable_hardware_rendering() {}
void OrvelApplicationBevaviours::force_96_dpi() {}
bool OrvelApplicationBevaviours::wayland_rounding_applies(const std::string&, const std::string&, const std::string&) {
  return false;
}
QPixmap create_colored_pixmap(const QString&, const QString&) { return {}; }
QPixmap create_colored_pixmap(const std::string& image_path, const std::string& hex_color) {
  return create_colored_pixmap(QString::fromStdString(image_path), QString::fromStdString(hex_color));
}
QPixmap create_colored_pixmap(const char* image_path, const char* hex_color) {
  return create_colored_pixmap(QString::fromUtf8(image_path), QString::fromUtf8(hex_color));
}
