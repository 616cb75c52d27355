#include "orvel/pageUpdate/error_page.h"

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::page_update {

using orvel::ui::to_qstring;

ErrorPage::ErrorPage(MainWindow* mainwindow, OrvelLinker* linker)
    : orvel::ui::VContainer(QMargins(OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2,
                                     OrvelSizes::PADDING_2),
                            OrvelSizes::PADDING_2),
      mainwindow(mainwindow),
      linker(linker) {
  setObjectName(QStringLiteral("update_error_page"));
  title_label = new orvel::ui::OrvelLabel(QStringLiteral("Update Failed"), to_qstring(OrvelStyles::LABEL_SIZE_2),
                                          OrvelColor::SHADE_3);
  title_label->setObjectName(QStringLiteral("title_label"));

  error_icon = new orvel::ui::Icon(OrvelIcons::ERROR, linker, QString(OrvelColor::RED_1));
  error_icon->setObjectName(QStringLiteral("error_icon"));
  error_icon->setFixedSize(140, 140);

  orvel::ui::TextPanelOptions panel;
  panel.color = OrvelColor::SHADE_1;
  panel.radius = OrvelSizes::BORDER_RADIUS_1;
  panel.margins = QMargins(OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2, OrvelSizes::PADDING_2);
  panel.border_color = QString(OrvelColor::SHADE_2);
  panel.border_thickness = 1;
  status_panel = new orvel::ui::OrvelTextPanel(panel);
  status_panel->setObjectName(QStringLiteral("status_panel"));

  accept_button =
      new orvel::ui::ActionButton(QStringLiteral("Apply"), linker, to_qstring(OrvelStyles::ACTION_BUTTON_BLUE));
  accept_button->setObjectName(QStringLiteral("accept_button"));
  accept_button->set_icon(OrvelIcons::APPLY, OrvelColor::WHITE);
  decline_button = new orvel::ui::ActionButton(QStringLiteral("Exit"), linker, to_qstring(OrvelStyles::ACTION_BUTTON));
  decline_button->setObjectName(QStringLiteral("decline_button"));
  decline_button->set_icon(OrvelIcons::CANCEL, OrvelColor::SHADE_3);

  button_container = new orvel::ui::HContainer(QMargins(0, 0, 0, 0), OrvelSizes::PADDING_0);
  button_container->layout()->addWidget(decline_button, 0);
  button_container->layout()->addWidget(accept_button, 0);

  layout()->addWidget(error_icon, 0, Qt::AlignCenter);
  layout()->addWidget(title_label, 0, Qt::AlignCenter);
  layout()->addWidget(status_panel, 0);
  layout()->addWidget(button_container, 0, Qt::AlignHCenter | Qt::AlignBottom);

  connect(accept_button, &QPushButton::clicked, this, &ErrorPage::exit_button_clicked);
  connect(decline_button, &QPushButton::clicked, this, &ErrorPage::exit_button_clicked);
}

void ErrorPage::exit_button_clicked() { linker->mainwindow->app->exit(); }

void ErrorPage::set_error_text(const QString& text) { status_panel->setText(text); }

}  // namespace orvel::page_update
