#pragma once
// Placeholder: the install page (location, task and total bars, status).

#include <QString>

#include "orvel/uiElementsBase/containers.h"

class MainWindow;
class OrvelLinker;
class Installer;

namespace orvel::page_install {

class InstallPage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  InstallPage(MainWindow* mainwindow, OrvelLinker* linker);
  ~InstallPage() override;

  void update_task_progressbar(int progress);
  void update_total_progressbar(int progress, int install_steps = 6);
  void update_task_status(const QString& status);
  void update_statistics_status(const QString& stats);
  void clear_task_progressbar();
  void clear_total_progressbar();
  void increase_total_step_counter();
  void show_spinner();
  void hide_spinner();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  Installer* installer;
};

}  // namespace orvel::page_install
