/*
 * Builds the title band: a rounded rectangle in SHADE_1 holding two centred labels stacked
 * vertically, the title above the subtitle. Both labels start empty; set_title and set_subtitle
 * replace their text at any time.
 */
#include "orvel/titlebar.h"

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/uiElementsBase/qt_text.h"

using orvel::ui::to_qstring;

namespace {

orvel::ui::RoundedRectOptions titlebar_box() {
  orvel::ui::RoundedRectOptions options;
  options.color = OrvelColor::SHADE_1;
  // Vertical padding is PADDING_2 times 1.5, truncated: a PADDING_2 of 5 gives 7.
  const int vertical = static_cast<int>(OrvelSizes::PADDING_2 * 1.5);
  options.margins = QMargins(OrvelSizes::PADDING_2, vertical, OrvelSizes::PADDING_2, vertical);
  options.spacing = OrvelSizes::PADDING_1;
  return options;
}

}  // namespace

TitleBar::TitleBar(MainWindow* parent, OrvelLinker* linker)
    : orvel::ui::VRoundedRectContainer(titlebar_box()), mainwindow(parent), linker(linker) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  title = new orvel::ui::OrvelLabel(QString(), to_qstring(OrvelStyles::LABEL_SIZE_3), OrvelColor::SHADE_3);
  subtitle = new orvel::ui::OrvelLabel(QString(), to_qstring(OrvelStyles::LABEL_SIZE_0), OrvelColor::SHADE_3);
  layout()->addWidget(title, 0, Qt::AlignCenter);
  layout()->addWidget(subtitle, 0, Qt::AlignCenter);
}

// The labels are created in the constructor, so these setters work right after construction.
void TitleBar::set_title(const QString& title_text) { title->setText(title_text); }
void TitleBar::set_subtitle(const QString& subtitle_text) { subtitle->setText(subtitle_text); }
