#pragma once
// The home page: three cards (install, update, uninstall), each an icon over
// a button that switches the window's page stack, and below them the button
// that opens the third-party notices.

#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/icons.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_home {

class HomePage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  HomePage(MainWindow* mainwindow, OrvelLinker* linker);

  // Each switches the window's page stack to its wizard; nothing else.
  void install_button_click();
  void update_button_click();
  void uninstall_button_click();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  orvel::ui::VRoundedRectContainer* install_card;
  orvel::ui::Icon* install_icon;
  orvel::ui::ActionButton* install_button;
  orvel::ui::VRoundedRectContainer* update_card;
  orvel::ui::Icon* update_icon;
  orvel::ui::ActionButton* update_button;
  orvel::ui::VRoundedRectContainer* uninstall_card;
  orvel::ui::Icon* uninstall_icon;
  orvel::ui::ActionButton* uninstall_button;
  orvel::ui::HContainer* card_container;
  orvel::ui::ActionButton* notices_button;
};

}  // namespace orvel::page_home
