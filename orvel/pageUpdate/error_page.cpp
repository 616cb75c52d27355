/*
 * Builds the update wizard's failure page: an icon, a title, a message panel left empty until
 * set_error_text fills it, and a row of two buttons. Both buttons connect to exit_button_clicked,
 * so Apply and Exit end the program the same way. The page keeps no state beyond its widgets.
 */
#include "orvel/pageUpdate/error_page.h"

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/uiElementsBase/page_parts.h"

namespace orvel::page_update {

using namespace orvel::ui::parts;

ErrorPage::ErrorPage(MainWindow* mainwindow, OrvelLinker* linker)
    : orvel::ui::VContainer(page_padding(), OrvelSizes::PADDING_2),
      mainwindow(mainwindow),
      linker(linker) {
  setObjectName(QStringLiteral("update_error_page"));
  title_label = make_page_title(QStringLiteral("Update Failed"));

  error_icon = make_page_icon(OrvelIcons::ERROR, OrvelColor::RED_1, "error_icon", linker);
  status_panel = make_message_panel("status_panel");
  accept_button = make_button("Apply", "accept_button", OrvelStyles::ACTION_BUTTON_BLUE, OrvelIcons::APPLY,
                              OrvelColor::WHITE, linker);
  decline_button = make_button("Exit", "decline_button", OrvelStyles::ACTION_BUTTON, OrvelIcons::CANCEL,
                               OrvelColor::SHADE_3, linker);
  // Exit is passed first and Apply second, the same order the finish page uses for its Exit and
  // Launch buttons.
  button_container = make_button_row(decline_button, accept_button);

  layout()->addWidget(error_icon, 0, Qt::AlignCenter);
  layout()->addWidget(title_label, 0, Qt::AlignCenter);
  layout()->addWidget(status_panel, 0);
  layout()->addWidget(button_container, 0, Qt::AlignHCenter | Qt::AlignBottom);

  connect(accept_button, &QPushButton::clicked, this, &ErrorPage::exit_button_clicked);
  connect(decline_button, &QPushButton::clicked, this, &ErrorPage::exit_button_clicked);
}

void ErrorPage::exit_button_clicked() { end_program(linker); }

void ErrorPage::set_error_text(const QString& text) { status_panel->setText(text); }

}  // namespace orvel::page_update
