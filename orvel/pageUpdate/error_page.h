#pragma once
// The update wizard's error page: "Update Failed", the failure message, and
// Exit and Apply, which both end the manager.

#include <QString>

#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/icons.h"
#include "orvel/uiElementsBase/labels.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_update {

class ErrorPage : public orvel::ui::VContainer {
  Q_OBJECT

 public:
  ErrorPage(MainWindow* mainwindow, OrvelLinker* linker);

  // Ends the program (exit code 0).
  void exit_button_clicked();
  // Shows `text` in place of the text shown so far.
  void set_error_text(const QString& text);

  MainWindow* mainwindow;
  OrvelLinker* linker;
  orvel::ui::OrvelLabel* title_label;
  orvel::ui::Icon* error_icon;
  orvel::ui::OrvelTextPanel* status_panel;
  orvel::ui::ActionButton* accept_button;
  orvel::ui::ActionButton* decline_button;
  orvel::ui::HContainer* button_container;
};

}  // namespace orvel::page_update
