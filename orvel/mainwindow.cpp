/*
 * Builds the fixed-size main window: a sidebar beside a column made of the title bar, a separator
 * and a stacked container holding the five pages. It then picks the first page from the command
 * line. The linker is created before the pages, the title bar and the sidebar, because each of
 * them receives it at construction.
 */
#include "orvel/mainwindow.h"

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/linker.h"
#include "orvel/pageHome/home_page.h"
#include "orvel/pageHome/notices_page.h"
#include "orvel/pageInstall/page_manager.h"
#include "orvel/pageUninstall/page_manager.h"
#include "orvel/pageUpdate/page_manager.h"
#include "orvel/sidebar.h"
#include "orvel/titlebar.h"
#include "orvel/uiElementsBase/qt_text.h"

using orvel::ui::to_qstring;

MainWindow::MainWindow(QApplication* app) : QMainWindow(nullptr), app(app) {
  setWindowOpacity(1);
  setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
  setStyleSheet(to_qstring(OrvelStyles::MAINWINDOW));
  setWindowTitle(to_qstring(OrvelText::APP_NAME) + " - Application Manager");
  setAcceptDrops(false);

  main_container = new orvel::ui::HContainer();
  setCentralWidget(main_container);
  home_container = new orvel::ui::VContainer();
  page_manager_container = new orvel::ui::SContainer();

  // Must come before the page containers: each one stores the linker in its constructor and may
  // reach the window through it.
  linker = new OrvelLinker(this);

  home_page_container = new orvel::page_home::HomePage(this, linker);
  install_page_container = new orvel::page_install::InstallPageManager(this, linker);
  update_page_container = new orvel::page_update::UpdatePageManager(this, linker);
  uninstall_page_container = new orvel::page_uninstall::UninstallPageManager(this, linker);
  notices_page_container = new orvel::page_home::NoticesPage(this, linker);
  home_page_container->setObjectName("home_page_container");
  install_page_container->setObjectName("install_page_container");
  update_page_container->setObjectName("update_page_container");
  uninstall_page_container->setObjectName("uninstall_page_container");
  notices_page_container->setObjectName("notices_page_container");

  titlebar = new TitleBar(this, linker);
  sidebar = new SideBar(this, linker);
  title_sep = new orvel::ui::HSeparator(OrvelColor::SHADE_3);

  main_container->layout()->addWidget(sidebar, 0);
  main_container->layout()->addWidget(home_container, 1);

  home_container->layout()->addWidget(titlebar, 0);
  home_container->layout()->addWidget(title_sep, 0);
  home_container->layout()->addWidget(page_manager_container, 1);

  page_manager_container->layout()->addWidget(home_page_container);
  page_manager_container->layout()->addWidget(install_page_container);
  page_manager_container->layout()->addWidget(update_page_container);
  page_manager_container->layout()->addWidget(uninstall_page_container);
  page_manager_container->layout()->addWidget(notices_page_container);

  // Runs last because it uses the title bar and the page containers, which exist only from this
  // point.
  initialize();
}

// The widgets (and through the pages the engines, which hold the linker) go
// with the window's children; the linker goes after them.
MainWindow::~MainWindow() {
  delete takeCentralWidget();
  delete linker;
}

void MainWindow::show_home_page() { page_manager_container->show_widget(HOME_PAGE); }
void MainWindow::show_install_page() { page_manager_container->show_widget(INSTALL_PAGE); }
void MainWindow::show_update_page() { page_manager_container->show_widget(UPDATE_PAGE); }
void MainWindow::show_uninstall_page() { page_manager_container->show_widget(UNINSTALL_PAGE); }
void MainWindow::show_notices_page() { page_manager_container->show_widget(NOTICES_PAGE); }

// Switches the stack to the update container, then has that container show its update page rather
// than a finish or error page.
void MainWindow::launch_updater() {
  show_update_page();
  update_page_container->show_update_page();
}

void MainWindow::launch_uninstaller() {
  show_uninstall_page();
  uninstall_page_container->show_uninstall_page();
}

// Skips arguments[0], the program path, so only the words after it count. The match is exact and
// case-sensitive. For example, "app update" gives UPDATE_PAGE and "app --update" gives HOME_PAGE.
// When both words are given, "update" wins.
int MainWindow::first_page_for(const QStringList& arguments) {
  const QStringList words = arguments.mid(1);
  if (words.contains(QStringLiteral("update"))) return UPDATE_PAGE;
  if (words.contains(QStringLiteral("uninstall"))) return UNINSTALL_PAGE;
  return HOME_PAGE;
}

void MainWindow::initialize() {
  titlebar->set_title(to_qstring(OrvelText::APP_NAME));
  titlebar->set_subtitle(QStringLiteral("Application Manager - ") + to_qstring(OrvelText::INSTALLER_VERSION));
  // HOME_PAGE and any other value fall to the default case and show the home page.
  switch (first_page_for(app->arguments())) {
    case UPDATE_PAGE:
      launch_updater();
      break;
    case UNINSTALL_PAGE:
      launch_uninstaller();
      break;
    default:
      show_home_page();
  }
}
