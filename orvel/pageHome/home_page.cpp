/*
 * Builds the home page: three identical cards, each an icon centred over a button, laid side by
 * side, with the notices button below them. The three card buttons call this page's handlers,
 * which forward to the window's page switches. The notices button is connected to the window
 * directly. Every widget is created here and handed to a layout; the page keeps only member
 * pointers to them.
 */
#include "orvel/pageHome/home_page.h"

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/mainwindow.h"
#include "orvel/uiElementsBase/page_parts.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::page_home {

using orvel::ui::ActionButton;
using orvel::ui::Icon;
using orvel::ui::to_qstring;
using orvel::ui::VRoundedRectContainer;
using namespace orvel::ui::parts;

namespace {

// One frame shared by all three cards: page padding inside, a 1-pixel border, and padding between
// the icon and the button.
VRoundedRectContainer* make_card() {
  orvel::ui::RoundedRectOptions card;
  card.margins = page_padding();
  card.radius = OrvelSizes::BORDER_RADIUS_1;
  card.color = OrvelColor::SHADE_0;
  card.border_color = QString(OrvelColor::SHADE_2);
  card.border_thickness = 1;
  card.spacing = OrvelSizes::PADDING_2;
  return new VRoundedRectContainer(card);
}

// The icon is fixed at 60 by 60 pixels so the three cards line up whatever the image.
Icon* make_card_icon(const std::string& image, OrvelLinker* linker) {
  auto* icon = new Icon(image, linker, QString(OrvelColor::SHADE_2));
  icon->setFixedSize(60, 60);
  return icon;
}

// Each button gets its own object name, such as "install_button", next to the shared action style.
ActionButton* make_card_button(const char* caption, const char* name, OrvelLinker* linker) {
  auto* button = new ActionButton(caption, linker, to_qstring(OrvelStyles::ACTION_BUTTON));
  button->setObjectName(name);
  return button;
}

}  // namespace

HomePage::HomePage(MainWindow* mainwindow, OrvelLinker* linker)
    : orvel::ui::VContainer(page_padding(), OrvelSizes::PADDING_2), mainwindow(mainwindow), linker(linker) {
  install_card = make_card();
  install_icon = make_card_icon(OrvelIcons::INSTALL, linker);
  install_button = make_card_button("Install", "install_button", linker);
  connect(install_button, &QPushButton::clicked, this, &HomePage::install_button_click);

  update_card = make_card();
  update_icon = make_card_icon(OrvelIcons::UPDATE, linker);
  update_button = make_card_button("Update", "update_button", linker);
  connect(update_button, &QPushButton::clicked, this, &HomePage::update_button_click);

  uninstall_card = make_card();
  uninstall_icon = make_card_icon(OrvelIcons::TRASH, linker);
  uninstall_button = make_card_button("Uninstall", "uninstall_button", linker);
  connect(uninstall_button, &QPushButton::clicked, this, &HomePage::uninstall_button_click);

  // Pairs each card with its content so the two loops below treat all three alike. The order here
  // is the left-to-right order on screen.
  const std::pair<VRoundedRectContainer*, std::pair<Icon*, ActionButton*>> cards[] = {
      {install_card, {install_icon, install_button}},
      {update_card, {update_icon, update_button}},
      {uninstall_card, {uninstall_icon, uninstall_button}},
  };
  for (const auto& [card, content] : cards) {
    // The icon keeps its size and stays centred, while the button gets stretch 1 and takes the
    // rest of the card.
    card->layout()->addWidget(content.first, 0, Qt::AlignCenter);
    card->layout()->addWidget(content.second, 1);
  }

  card_container = new orvel::ui::HContainer(QMargins(0, 0, 0, 0), OrvelSizes::PADDING_2);
  // Equal stretch 1 for each card splits the row's width evenly among the three.
  for (const auto& entry : cards) card_container->layout()->addWidget(entry.first, 1, Qt::AlignVCenter);

  notices_button = new ActionButton("Third-Party Notices", linker, to_qstring(OrvelStyles::ACTION_BUTTON), false);
  notices_button->setObjectName("notices_button");
  notices_button->set_icon(OrvelIcons::INFO, OrvelColor::SHADE_3);
  // Connected to the window itself, so opening the notices page needs no handler on this page.
  connect(notices_button, &QPushButton::clicked, mainwindow, &MainWindow::show_notices_page);

  // The card row takes all spare height, and the notices button keeps its own size, centred at the
  // bottom.
  layout()->addWidget(card_container, 1);
  layout()->addWidget(notices_button, 0, Qt::AlignCenter);
}

void HomePage::install_button_click() { mainwindow->show_install_page(); }
void HomePage::update_button_click() { mainwindow->show_update_page(); }
void HomePage::uninstall_button_click() { mainwindow->show_uninstall_page(); }

}  // namespace orvel::page_home
