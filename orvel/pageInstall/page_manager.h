#pragma once
// The install wizard: a page stack of the licence agreement (0), the install
// page (1), the finish page (2) and the error page (3). It only moves forward.

#include <QString>

#include "orvel/uiElementsBase/containers.h"

class MainWindow;
class OrvelLinker;

namespace orvel::page_install {

class LicensePage;
class InstallPage;
class FinishPage;
class ErrorPage;

class InstallPageManager : public orvel::ui::SContainer {
  Q_OBJECT
 public:
  InstallPageManager(MainWindow* mainwindow, OrvelLinker* linker);

  void show_license_page();
  void show_install_page();
  void show_finish_page();
  // Shows the error page, then puts `error_message` into it.
  void show_error_page(const QString& error_message);

  MainWindow* mainwindow;
  OrvelLinker* linker;
  LicensePage* license_page;
  InstallPage* install_page;
  FinishPage* finish_page;
  ErrorPage* error_page;
};

}  // namespace orvel::page_install
