/*
 * Builds the licence page of the install wizard: a title, a Markdown viewer in a bordered box, and
 * three buttons of which only Cancel is visible at first. Each show puts a placeholder in the
 * viewer and loads the licence from the server shortly after. The outcome decides whether Accept
 * and Decline or only Cancel are offered.
 */
#include "orvel/pageInstall/license_page.h"

#include <QTimer>

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/mainwindow.h"
#include "orvel/pageInstall/page_manager.h"
#include "orvel/uiElementsBase/page_parts.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::page_install {

using orvel::ui::to_qstring;
using namespace orvel::ui::parts;

LicensePage::LicensePage(MainWindow* mainwindow, OrvelLinker* linker)
    : orvel::ui::VContainer(page_padding(), OrvelSizes::PADDING_2),
      mainwindow(mainwindow),
      linker(linker) {
  title_label = make_page_title("License Agreement");

  orvel::ui::MDTextViewerOptions viewer;
  viewer.box_radius = OrvelSizes::BORDER_RADIUS_1;
  viewer.box_color = OrvelColor::SHADE_0;
  viewer.box_border_color = QString(OrvelColor::SHADE_2);
  viewer.box_border_thickness = 1;
  text_viewer = new orvel::ui::OrvelMDTextViewer(viewer);
  text_viewer->setObjectName("text_viewer");

  accept_button = make_button("Accept", "accept_button", OrvelStyles::ACTION_BUTTON_BLUE, OrvelIcons::APPLY,
                              OrvelColor::WHITE, linker);
  // Accept and Decline start hidden so the terms cannot be accepted before they have loaded.
  accept_button->hide();
  decline_button = make_button("Decline", "decline_button", OrvelStyles::ACTION_BUTTON, OrvelIcons::CANCEL,
                               OrvelColor::SHADE_3, linker);
  decline_button->hide();
  cancel_button = make_button("Cancel", "cancel_button", OrvelStyles::ACTION_BUTTON, OrvelIcons::CANCEL,
                              OrvelColor::SHADE_3, linker);

  button_container = new orvel::ui::HContainer(QMargins(0, 0, 0, 0), OrvelSizes::PADDING_0);
  button_container->layout()->addWidget(decline_button, 0);
  button_container->layout()->addWidget(accept_button, 0);
  button_container->layout()->addWidget(cancel_button, 0);

  layout()->addWidget(title_label, 0, Qt::AlignCenter);
  layout()->addWidget(text_viewer, 1);
  layout()->addWidget(button_container, 0, Qt::AlignCenter);

  // The lambda copies the linker pointer, so it does not depend on the member.
  connect(cancel_button, &QPushButton::clicked, this, [linker] { end_program(linker); });
  connect(accept_button, &QPushButton::clicked, this, &LicensePage::accept_button_clicked);
  connect(decline_button, &QPushButton::clicked, this, &LicensePage::decline_button_clicked);
}

void LicensePage::showEvent(QShowEvent* event) {
  orvel::ui::VContainer::showEvent(event);
  text_viewer->setText(QStringLiteral("Fetching License Agreement..."));
  // The load is deferred by 10 ms through the event loop so the placeholder is drawn first; every
  // show loads again.
  QTimer::singleShot(10, this, &LicensePage::load_license);
}

void LicensePage::load_license() {
  // On success the user must accept or decline. On failure only Cancel remains, so nothing can be
  // accepted unseen.
  if (text_viewer->load_md_url(to_qstring(OrvelServer::LICENSE_FILE_URL))) {
    accept_button->show();
    decline_button->show();
    cancel_button->hide();
  } else {
    accept_button->hide();
    decline_button->hide();
    cancel_button->show();
  }
}

// Moves the install wizard on to its install page.
void LicensePage::accept_button_clicked() { mainwindow->install_page_container->show_install_page(); }

void LicensePage::decline_button_clicked() { end_program(linker); }

}  // namespace orvel::page_install
