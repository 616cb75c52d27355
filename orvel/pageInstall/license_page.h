#pragma once
// The licence agreement: fetched from the release server on every show.
// Accept moves the wizard on, Decline ends the program; when the document
// cannot be fetched only Cancel is offered, which ends the program.

#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/labels.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_install {

class LicensePage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  LicensePage(MainWindow* mainwindow, OrvelLinker* linker);

  // Fetches the agreement (blocking) and shows Decline and Accept, or only
  // Cancel when the fetch failed.
  void load_license();
  void accept_button_clicked();
  void decline_button_clicked();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  orvel::ui::OrvelLabel* title_label;
  orvel::ui::OrvelMDTextViewer* text_viewer;
  orvel::ui::ActionButton* accept_button;
  orvel::ui::ActionButton* decline_button;
  orvel::ui::ActionButton* cancel_button;
  orvel::ui::HContainer* button_container;

 protected:
  // Shows the placeholder text and fetches the agreement 10 ms later.
  void showEvent(QShowEvent* event) override;
};

}  // namespace orvel::page_install
