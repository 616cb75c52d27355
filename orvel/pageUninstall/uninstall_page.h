#pragma once
// The uninstall page: a farewell line, the status panel that shows the
// engine's latest status text, and the buttons Cancel and Uninstall, which
// give way to Finish once a run has ended. Cancel and Finish end the program
// with exit code 0. The page owns the uninstall engine.

#include <QString>

#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/labels.h"

class MainWindow;
class OrvelLinker;
class Uninstaller;

namespace orvel::page_uninstall {

class UninstallPage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  // Builds the page and its engine; starts nothing.
  UninstallPage(MainWindow* mainwindow, OrvelLinker* linker);
  ~UninstallPage() override;

  // Uninstall: starts the engine's run (a press during a run does nothing).
  void uninstall();
  // Cancel and Finish: ends the event loop with result 0.
  void finish();
  // Shows `status` in the panel in place of what it showed.
  void set_status(const QString& status);
  // Hides Uninstall and Cancel, shows Finish.
  void show_finish_button();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  Uninstaller* uninstaller;
  orvel::ui::OrvelLabel* uninstall_label;
  orvel::ui::OrvelLabel* status_label;
  orvel::ui::OrvelTextPanel* progress_panel;
  orvel::ui::ActionButton* uninstall_button;
  orvel::ui::ActionButton* cancel_button;
  orvel::ui::ActionButton* finished_button;
  orvel::ui::HContainer* button_container;
};

}  // namespace orvel::page_uninstall
