#pragma once
// Placeholder: the home page (cards for install, update and uninstall).

#include "orvel/uiElementsBase/containers.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_home {

class HomePage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  HomePage(MainWindow* mainwindow, OrvelLinker* linker);
  MainWindow* mainwindow;
  OrvelLinker* linker;
};

}  // namespace orvel::page_home
