/*
 * Builds the update wizard's success page: an icon, a message panel, and Exit and Launch buttons
 * in one row. Launch goes through the linker's updater and ends the program only when the start
 * succeeds, while Exit ends it without any check. The panel text set here is a default that
 * set_success_text replaces whole.
 */
#include "orvel/pageUpdate/finish_page.h"

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/engine/updater.h"
#include "orvel/linker.h"
#include "orvel/uiElementsBase/page_parts.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::page_update {

using orvel::ui::to_qstring;

using namespace orvel::ui::parts;

FinishPage::FinishPage(MainWindow* mainwindow, OrvelLinker* linker)
    : orvel::ui::VContainer(page_padding(), OrvelSizes::PADDING_2), mainwindow(mainwindow), linker(linker) {
  setObjectName(QStringLiteral("update_finish_page"));
  status_panel = make_message_panel("status_panel");
  // Default message built from the app name. The page manager's show_finish_page overwrites it
  // with its own success message when it switches here.
  status_panel->setText(to_qstring(OrvelText::APP_NAME) + QStringLiteral(" Updated Successfully!"));

  success_icon = make_page_icon(OrvelIcons::APPLY, OrvelColor::BLUE_1, "success_icon", linker);

  accept_button = make_button("Launch", "accept_button", OrvelStyles::ACTION_BUTTON_BLUE, OrvelIcons::APPLY,
                              OrvelColor::WHITE, linker);
  decline_button = make_button("Exit", "decline_button", OrvelStyles::ACTION_BUTTON, OrvelIcons::CANCEL,
                               OrvelColor::SHADE_3, linker);
  button_container = make_button_row(decline_button, accept_button);

  layout()->addWidget(success_icon, 0, Qt::AlignCenter);
  layout()->addWidget(status_panel, 0);
  layout()->addWidget(button_container, 0, Qt::AlignHCenter | Qt::AlignBottom);

  connect(accept_button, &QPushButton::clicked, this, &FinishPage::launch_button_clicked);
  connect(decline_button, &QPushButton::clicked, this, &FinishPage::exit_button_clicked);
}

void FinishPage::launch_button_clicked() {
  // A start that failed was reported on standard output; the manager stays
  // open on this page and Exit still ends it.
  if (!linker->updater()->launch_application()) return;
  end_program(linker);
}

// Exit needs no check, so it still ends the program after a failed launch has left this page open.
void FinishPage::exit_button_clicked() { end_program(linker); }

void FinishPage::set_success_text(const QString& message) { status_panel->setText(message); }

}  // namespace orvel::page_update
