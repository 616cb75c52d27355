#pragma once
// Placeholder: the uninstall page.

#include <QString>

#include "orvel/uiElementsBase/containers.h"

class MainWindow;
class OrvelLinker;
class Uninstaller;

namespace orvel::page_uninstall {

class UninstallPage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  UninstallPage(MainWindow* mainwindow, OrvelLinker* linker);
  ~UninstallPage() override;

  void set_status(const QString& status);
  void show_finish_button();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  Uninstaller* uninstaller;
};

}  // namespace orvel::page_uninstall
