#pragma once
// Placeholder: the update wizard (update, finish and error pages).

#include <QString>

#include "orvel/uiElementsBase/containers.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_update {

class UpdatePage;

class UpdatePageManager : public orvel::ui::SContainer {
  Q_OBJECT
 public:
  UpdatePageManager(MainWindow* mainwindow, OrvelLinker* linker);

  void show_update_page();
  void show_finish_page(const QString& success_message);
  void show_error_page(const QString& error_message);

  MainWindow* mainwindow;
  OrvelLinker* linker;
  UpdatePage* update_page;
};

}  // namespace orvel::page_update
