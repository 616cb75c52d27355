#pragma once
// The install wizard's closing page after a successful install: the fixed
// success text, Launch (start the application, then end the program) and Exit.

#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/icons.h"
#include "orvel/uiElementsBase/labels.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_install {

class FinishPage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  FinishPage(MainWindow* mainwindow, OrvelLinker* linker);

  // Starts the installed application through the install engine, then ends
  // the program with 0.
  void launch_button_clicked();
  // Ends the program with 0.
  void exit_button_clicked();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  orvel::ui::OrvelTextPanel* status_panel;
  orvel::ui::Icon* success_icon;
  orvel::ui::ActionButton* accept_button;
  orvel::ui::ActionButton* decline_button;
  orvel::ui::HContainer* button_container;
};

}  // namespace orvel::page_install
