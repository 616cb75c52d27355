/*
 * Factory functions that build the widgets the pages share. Each one creates a parentless widget,
 * applies the shared style constants, sets a fixed size where one applies, and sets the object
 * name. The caller takes ownership by adding the result to a layout.
 */
#include "orvel/uiElementsBase/page_parts.h"

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::ui::parts {

QMargins page_padding() {
  return QMargins(OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2);
}

OrvelTextPanel* make_message_panel(const char* name) {
  TextPanelOptions options;
  options.color = OrvelColor::SHADE_1;
  options.radius = OrvelSizes::BORDER_RADIUS_1;
  options.margins = page_padding();
  // Wrapping the colour in QString engages the optional, so together with thickness 1 the panel
  // draws a border.
  options.border_color = QString(OrvelColor::SHADE_2);
  options.border_thickness = 1;
  auto* panel = new OrvelTextPanel(options);
  panel->setObjectName(name);
  return panel;
}

Icon* make_page_icon(const std::string& image, const char* tint, const char* name, OrvelLinker* linker) {
  // The tint always reaches Icon as a colour; an empty one leaves the picture untinted.
  auto* icon = new Icon(image, linker, QString(tint));
  icon->setObjectName(name);
  // The fixed size replaces the zero maximum size that Icon sets, which would otherwise keep the
  // icon invisible.
  icon->setFixedSize(140, 140);
  return icon;
}

OrvelLabel* make_caption(const QString& text, const char* name) {
  auto* label = new OrvelLabel(text, to_qstring(OrvelStyles::LABEL_SIZE_0), OrvelColor::SHADE_3);
  label->setObjectName(name);
  return label;
}

OrvelLabel* make_page_title(const QString& text) {
  auto* label = new OrvelLabel(text, to_qstring(OrvelStyles::LABEL_SIZE_2), OrvelColor::SHADE_3);
  label->setObjectName("title_label");
  return label;
}

OrvelHProgressBar* make_progress_bar(const char* name) {
  auto* bar = new OrvelHProgressBar();
  bar->setObjectName(name);
  // Only the height is fixed; the width follows the enclosing layout.
  bar->setFixedHeight(40);
  return bar;
}

OrvelSpinner* make_status_spinner(const char* name) {
  SpinnerOptions options;
  options.size = 22;
  options.line_width = 4;
  options.track_width = 2;
  options.span_angle = 270;
  options.speed_deg = 8;
  options.background_color = OrvelColor::SHADE_0;
  options.track_color = OrvelColor::SHADE_2;
  options.spinner_color = OrvelColor::SHADE_3;
  auto* spinner = new OrvelSpinner(options);
  spinner->setObjectName(name);
  // The spinner starts hidden, so a page must show it explicitly.
  spinner->hide();
  return spinner;
}

ActionButton* make_button(const char* caption, const char* name, const std::string& style, const std::string& icon,
                          const char* tint, OrvelLinker* linker) {
  // The caption is title-cased by ActionButton's default, and `style` replaces the default
  // action-button sheet.
  auto* button = new ActionButton(caption, linker, to_qstring(style));
  button->setObjectName(name);
  // set_icon is always called, so every button built here carries an icon and a leading space
  // before its caption.
  button->set_icon(icon, tint);
  return button;
}

HContainer* make_button_row(ActionButton* left, ActionButton* right) {
  // Stretch 0 keeps both buttons at their preferred widths, with PADDING_0 between them.
  auto* row = new HContainer(QMargins(0, 0, 0, 0), OrvelSizes::PADDING_0);
  row->layout()->addWidget(left, 0);
  row->layout()->addWidget(right, 0);
  return row;
}

// `linker` and its mainwindow must already be set; the call dereferences both without checking.
void end_program(OrvelLinker* linker) { linker->mainwindow->app->exit(); }

}  // namespace orvel::ui::parts
