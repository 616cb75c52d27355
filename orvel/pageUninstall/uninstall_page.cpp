/*
 * Lays out the uninstall page and wires its three buttons: Uninstall hands off to the engine,
 * while Cancel and Finish both call finish(). The engine is created with the linker in the
 * initializer list and deleted in the destructor, so it lives as long as the page. After
 * construction, set_status and show_finish_button change what the page shows.
 */
#include "orvel/pageUninstall/uninstall_page.h"

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/engine/uninstaller.h"
#include "orvel/uiElementsBase/page_parts.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::page_uninstall {

using orvel::ui::HContainer;
using orvel::ui::OrvelLabel;
using orvel::ui::to_qstring;
using namespace orvel::ui::parts;

UninstallPage::UninstallPage(MainWindow* mainwindow_, OrvelLinker* linker_)
    : VContainer(page_padding(), OrvelSizes::PADDING_1),
      mainwindow(mainwindow_),
      linker(linker_),
      uninstaller(new Uninstaller(linker_)) {
  setObjectName(QStringLiteral("uninstall_page"));

  uninstall_label = new OrvelLabel(QStringLiteral("The universe will bring us back together"),
                                   to_qstring(OrvelStyles::LABEL_SIZE_1), OrvelColor::SHADE_3);
  uninstall_label->setObjectName(QStringLiteral("uninstall_label"));
  status_label = make_caption(QStringLiteral("Status:"), "status_label");
  progress_panel = make_message_panel("progress_panel");
  // Starting text, replaced whole by each set_status call.
  progress_panel->setText(QStringLiteral("Ready to uninstall ") + OrvelText::APP_NAME + QStringLiteral("."));

  uninstall_button = make_button("Uninstall", "uninstall_button", OrvelStyles::ACTION_BUTTON_BLUE, OrvelIcons::APPLY,
                                 OrvelColor::WHITE, linker);
  cancel_button = make_button("Cancel", "cancel_button", OrvelStyles::ACTION_BUTTON, OrvelIcons::CANCEL,
                              OrvelColor::SHADE_3, linker);
  finished_button = make_button("Finish", "finished_button", OrvelStyles::ACTION_BUTTON_BLUE, OrvelIcons::APPLY,
                                OrvelColor::WHITE, linker);

  // Cancel, Uninstall and Finish share this row. Finish starts hidden, so before a run the row
  // shows Cancel and then Uninstall, and after show_finish_button it shows only Finish.
  button_container = new HContainer(QMargins(0, 0, 0, 0), OrvelSizes::PADDING_0);
  button_container->layout()->addWidget(cancel_button, 0);
  button_container->layout()->addWidget(uninstall_button, 0);
  button_container->layout()->addWidget(finished_button, 0);
  finished_button->hide();

  // The label and the button row both take stretch 1, so they split the spare height: the label
  // stays centred in the upper part and the buttons are pushed to the bottom.
  layout()->addWidget(uninstall_label, 1, Qt::AlignCenter);
  layout()->addWidget(status_label, 0, Qt::AlignLeft);
  layout()->addWidget(progress_panel, 0);
  layout()->addWidget(button_container, 1, Qt::AlignHCenter | Qt::AlignBottom);

  connect(uninstall_button, &QPushButton::clicked, this, &UninstallPage::uninstall);
  connect(finished_button, &QPushButton::clicked, this, &UninstallPage::finish);
  connect(cancel_button, &QPushButton::clicked, this, &UninstallPage::finish);
}

UninstallPage::~UninstallPage() { delete uninstaller; }

void UninstallPage::uninstall() { uninstaller->start_uninstall_worker(); }

void UninstallPage::finish() { end_program(linker); }

void UninstallPage::set_status(const QString& status) { progress_panel->setText(status); }

void UninstallPage::show_finish_button() {
  uninstall_button->hide();
  cancel_button->hide();
  finished_button->show();
}

}  // namespace orvel::page_uninstall
