#pragma once
// The update wizard's finish page: the success message, Exit, and Launch,
// which starts the updated application and then ends the manager.

#include <QString>

#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/icons.h"
#include "orvel/uiElementsBase/labels.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_update {

class FinishPage : public orvel::ui::VContainer {
  Q_OBJECT

 public:
  FinishPage(MainWindow* mainwindow, OrvelLinker* linker);

  // Starts the updated application, then ends the program (exit code 0).
  // When the start fails the program keeps running on this page.
  void launch_button_clicked();
  void exit_button_clicked();
  // Shows `message` in place of the text shown so far.
  void set_success_text(const QString& message);

  MainWindow* mainwindow;
  OrvelLinker* linker;
  orvel::ui::OrvelTextPanel* status_panel;
  orvel::ui::Icon* success_icon;
  orvel::ui::ActionButton* accept_button;
  orvel::ui::ActionButton* decline_button;
  orvel::ui::HContainer* button_container;
};

}  // namespace orvel::page_update
