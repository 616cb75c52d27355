#pragma once
// The install wizard's closing page after a failed install: the failure
// message under the title "Installation Failed"; both buttons end the program.

#include <QString>

#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/icons.h"
#include "orvel/uiElementsBase/labels.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_install {

class ErrorPage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  ErrorPage(MainWindow* mainwindow, OrvelLinker* linker);

  // The message becomes the panel's whole text.
  void set_error_text(const QString& text);
  // Ends the program with 0 (both buttons).
  void exit_button_clicked();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  orvel::ui::OrvelLabel* title_label;
  orvel::ui::Icon* error_icon;
  orvel::ui::OrvelTextPanel* status_panel;
  orvel::ui::ActionButton* accept_button;
  orvel::ui::ActionButton* decline_button;
  orvel::ui::HContainer* button_container;
};

}  // namespace orvel::page_install
