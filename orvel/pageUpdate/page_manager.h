#pragma once
// The update wizard: the update page (index 0), the finish page (1) and the
// error page (2). It opens on the update page and only moves forward.

#include <QString>

#include "orvel/uiElementsBase/containers.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_update {

class UpdatePage;
class FinishPage;
class ErrorPage;

class UpdatePageManager : public orvel::ui::SContainer {
  Q_OBJECT

 public:
  static constexpr int UPDATE_PAGE = 0;
  static constexpr int FINISH_PAGE = 1;
  static constexpr int ERROR_PAGE = 2;

  UpdatePageManager(MainWindow* mainwindow, OrvelLinker* linker);

  void show_update_page();
  // Switches to the finish page, then shows `success_message` there.
  void show_finish_page(const QString& success_message);
  // Shows `error_message` on the error page, then switches to it.
  void show_error_page(const QString& error_message);

  MainWindow* mainwindow;
  OrvelLinker* linker;
  UpdatePage* update_page;
  FinishPage* finish_page;
  ErrorPage* error_page;
};

}  // namespace orvel::page_update
