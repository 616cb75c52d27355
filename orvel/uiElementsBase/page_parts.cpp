#include "orvel/pageInstall/page_parts.h"

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::page_install::parts {

using orvel::ui::ActionButton;
using orvel::ui::to_qstring;

QMargins page_padding() {
  return QMargins(OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2);
}

orvel::ui::OrvelTextPanel* make_status_panel() {
  orvel::ui::TextPanelOptions panel;
  panel.color = OrvelColor::SHADE_1;
  panel.radius = OrvelSizes::BORDER_RADIUS_1;
  panel.margins = page_padding();
  panel.border_color = QString(OrvelColor::SHADE_2);
  panel.border_thickness = 1;
  auto* status_panel = new orvel::ui::OrvelTextPanel(panel);
  status_panel->setObjectName("status_panel");
  return status_panel;
}

orvel::ui::Icon* make_page_icon(const std::string& image, const char* tint, const char* name, OrvelLinker* linker) {
  auto* icon = new orvel::ui::Icon(image, linker, QString(tint));
  icon->setObjectName(name);
  icon->setFixedSize(140, 140);
  return icon;
}

ActionButton* make_button(const char* caption, const char* name, const std::string& style, const std::string& icon,
                          const char* tint, OrvelLinker* linker) {
  auto* button = new ActionButton(caption, linker, to_qstring(style));
  button->setObjectName(name);
  button->set_icon(icon, tint);
  return button;
}

orvel::ui::HContainer* make_button_row(ActionButton* left, ActionButton* right) {
  auto* row = new orvel::ui::HContainer(QMargins(0, 0, 0, 0), OrvelSizes::PADDING_0);
  row->layout()->addWidget(left, 0);
  row->layout()->addWidget(right, 0);
  return row;
}

void end_program(OrvelLinker* linker) { linker->mainwindow->app->exit(); }

}  // namespace orvel::page_install::parts
