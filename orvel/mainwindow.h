#pragma once
// The program's only window: fixed size, a banner column on the left and, on
// the right, the title bar over the page stack. It builds the linker, every
// page, the title bar and the side bar, and chooses the first page from the
// command line.

#include <QApplication>
#include <QMainWindow>
#include <QStringList>

#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/separators.h"

class OrvelLinker;
class TitleBar;
class SideBar;
namespace orvel::page_home {
class HomePage;
class NoticesPage;
}  // namespace orvel::page_home
namespace orvel::page_install {
class InstallPageManager;
}
namespace orvel::page_update {
class UpdatePageManager;
}
namespace orvel::page_uninstall {
class UninstallPageManager;
}

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Indices of the window's page stack, in the order the pages are added.
  static constexpr int HOME_PAGE = 0;
  static constexpr int INSTALL_PAGE = 1;
  static constexpr int UPDATE_PAGE = 2;
  static constexpr int UNINSTALL_PAGE = 3;
  static constexpr int NOTICES_PAGE = 4;

  // Builds the window (not shown) for `app`, which it keeps without owning.
  explicit MainWindow(QApplication* app);
  ~MainWindow() override;

  QApplication* app;
  const int WINDOW_WIDTH = 1200;
  const int WINDOW_HEIGHT = 685;

  orvel::ui::HContainer* main_container = nullptr;
  orvel::ui::VContainer* home_container = nullptr;
  orvel::ui::SContainer* page_manager_container = nullptr;
  OrvelLinker* linker = nullptr;
  orvel::page_home::HomePage* home_page_container = nullptr;
  orvel::page_install::InstallPageManager* install_page_container = nullptr;
  orvel::page_update::UpdatePageManager* update_page_container = nullptr;
  orvel::page_uninstall::UninstallPageManager* uninstall_page_container = nullptr;
  orvel::page_home::NoticesPage* notices_page_container = nullptr;
  TitleBar* titlebar = nullptr;
  SideBar* sidebar = nullptr;
  orvel::ui::HSeparator* title_sep = nullptr;

  void show_home_page();
  void show_install_page();
  void show_update_page();
  void show_uninstall_page();
  void show_notices_page();
  void launch_updater();
  void launch_uninstaller();

  // The page stack index a command line (program first) opens on: "update"
  // among the arguments gives the update wizard, else "uninstall" the
  // uninstall wizard, else the home page. Only exact whole arguments count.
  static int first_page_for(const QStringList& arguments);

 private:
  void initialize();
};
