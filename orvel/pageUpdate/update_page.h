#pragma once
// Placeholder: the update page (wait for the running application, progress).

#include <QString>

#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/progressbar.h"

class MainWindow;
class OrvelLinker;
class Updater;

namespace orvel::page_update {

class UpdatePage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  UpdatePage(MainWindow* mainwindow, OrvelLinker* linker);
  ~UpdatePage() override;

  void set_update_status(const QString& status);
  void set_statistics_status(const QString& stats);
  void show_spinner();
  void hide_spinner();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  Updater* updater;
  orvel::ui::OrvelHProgressBar* progressbar;
};

}  // namespace orvel::page_update
