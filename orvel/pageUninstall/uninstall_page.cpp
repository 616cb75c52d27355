#include "orvel/pageUninstall/uninstall_page.h"

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/engine/uninstaller.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::page_uninstall {

using orvel::ui::ActionButton;
using orvel::ui::HContainer;
using orvel::ui::OrvelLabel;
using orvel::ui::OrvelTextPanel;
using orvel::ui::to_qstring;

UninstallPage::UninstallPage(MainWindow* mainwindow_, OrvelLinker* linker_)
    : VContainer(QMargins(OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2),
                 OrvelSizes::PADDING_1),
      mainwindow(mainwindow_),
      linker(linker_),
      uninstaller(new Uninstaller(linker_)) {
  setObjectName(QStringLiteral("uninstall_page"));

  uninstall_label = new OrvelLabel(QStringLiteral("The universe will bring us back together"),
                                   to_qstring(OrvelStyles::LABEL_SIZE_1), OrvelColor::SHADE_3);
  uninstall_label->setObjectName(QStringLiteral("uninstall_label"));
  status_label = new OrvelLabel(QStringLiteral("Status:"), to_qstring(OrvelStyles::LABEL_SIZE_0), OrvelColor::SHADE_3);
  status_label->setObjectName(QStringLiteral("status_label"));

  orvel::ui::TextPanelOptions panel;
  panel.color = OrvelColor::SHADE_1;
  panel.radius = OrvelSizes::BORDER_RADIUS_1;
  panel.margins = QMargins(OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2);
  panel.border_color = QString(OrvelColor::SHADE_2);
  panel.border_thickness = 1;
  progress_panel = new OrvelTextPanel(panel);
  progress_panel->setObjectName(QStringLiteral("progress_panel"));
  progress_panel->setText(QStringLiteral("Ready to uninstall ") + OrvelText::APP_NAME + QStringLiteral("."));

  uninstall_button =
      new ActionButton(QStringLiteral("Uninstall"), linker, to_qstring(OrvelStyles::ACTION_BUTTON_BLUE));
  uninstall_button->set_icon(OrvelIcons::APPLY, OrvelColor::WHITE);
  uninstall_button->setObjectName(QStringLiteral("uninstall_button"));
  cancel_button = new ActionButton(QStringLiteral("Cancel"), linker, to_qstring(OrvelStyles::ACTION_BUTTON));
  cancel_button->set_icon(OrvelIcons::CANCEL, OrvelColor::SHADE_3);
  cancel_button->setObjectName(QStringLiteral("cancel_button"));
  finished_button = new ActionButton(QStringLiteral("Finish"), linker, to_qstring(OrvelStyles::ACTION_BUTTON_BLUE));
  finished_button->set_icon(OrvelIcons::APPLY, OrvelColor::WHITE);
  finished_button->setObjectName(QStringLiteral("finished_button"));

  button_container = new HContainer(QMargins(0, 0, 0, 0), OrvelSizes::PADDING_0);
  button_container->layout()->addWidget(cancel_button, 0);
  button_container->layout()->addWidget(uninstall_button, 0);
  button_container->layout()->addWidget(finished_button, 0);
  finished_button->hide();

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

void UninstallPage::finish() { linker->mainwindow->app->exit(); }

void UninstallPage::set_status(const QString& status) { progress_panel->setText(status); }

void UninstallPage::show_finish_button() {
  uninstall_button->hide();
  cancel_button->hide();
  finished_button->show();
}

}  // namespace orvel::page_uninstall
