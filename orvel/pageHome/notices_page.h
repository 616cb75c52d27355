#pragma once
// Placeholder: the third-party notices page.

#include "orvel/uiElementsBase/containers.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_home {

class NoticesPage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  NoticesPage(MainWindow* mainwindow, OrvelLinker* linker);
  MainWindow* mainwindow;
  OrvelLinker* linker;
};

}  // namespace orvel::page_home
