#include "orvel/pageUpdate/finish_page.h"

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/engine/updater.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::page_update {

using orvel::ui::to_qstring;

namespace {

orvel::ui::TextPanelOptions message_panel() {
  orvel::ui::TextPanelOptions panel;
  panel.color = OrvelColor::SHADE_1;
  panel.radius = OrvelSizes::BORDER_RADIUS_1;
  panel.margins = QMargins(OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2);
  panel.border_color = QString(OrvelColor::SHADE_2);
  panel.border_thickness = 1;
  return panel;
}

const QMargins PAGE_MARGINS(OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2,
                            OrvelSizes::PADDING_2);

}  // namespace

FinishPage::FinishPage(MainWindow* mainwindow, OrvelLinker* linker)
    : orvel::ui::VContainer(PAGE_MARGINS, OrvelSizes::PADDING_2), mainwindow(mainwindow), linker(linker) {
  setObjectName(QStringLiteral("update_finish_page"));
  status_panel = new orvel::ui::OrvelTextPanel(message_panel());
  status_panel->setObjectName(QStringLiteral("status_panel"));
  status_panel->setText(to_qstring(OrvelText::APP_NAME) + QStringLiteral(" Updated Successfully!"));

  success_icon = new orvel::ui::Icon(OrvelIcons::APPLY, linker, QString(OrvelColor::BLUE_1));
  success_icon->setObjectName(QStringLiteral("success_icon"));
  success_icon->setFixedSize(140, 140);

  accept_button =
      new orvel::ui::ActionButton(QStringLiteral("Launch"), linker, to_qstring(OrvelStyles::ACTION_BUTTON_BLUE));
  accept_button->setObjectName(QStringLiteral("accept_button"));
  accept_button->set_icon(OrvelIcons::APPLY, OrvelColor::WHITE);
  decline_button = new orvel::ui::ActionButton(QStringLiteral("Exit"), linker, to_qstring(OrvelStyles::ACTION_BUTTON));
  decline_button->setObjectName(QStringLiteral("decline_button"));
  decline_button->set_icon(OrvelIcons::CANCEL, OrvelColor::SHADE_3);

  button_container = new orvel::ui::HContainer(QMargins(0, 0, 0, 0), OrvelSizes::PADDING_0);
  button_container->layout()->addWidget(decline_button, 0);
  button_container->layout()->addWidget(accept_button, 0);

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
  linker->mainwindow->app->exit();
}

void FinishPage::exit_button_clicked() { linker->mainwindow->app->exit(); }

void FinishPage::set_success_text(const QString& message) { status_panel->setText(message); }

}  // namespace orvel::page_update
