/*
 * Builds the side bar: a container with zero margins whose only child is an Icon showing the side
 * banner picture, both sized from the main window's height.
 */
#include "orvel/sidebar.h"

#include "orvel/config/config.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::sidebar {

// Needs parent->linker already set, which SideBar's initializer list does before its body creates
// the Icon.
Icon::Icon(const QString& path, SideBar* parent) : QLabel() {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  image = QPixmap(path);
  mainwindow = parent->linker->mainwindow;
  setPixmap(image);
  setScaledContents(true);
  setStyleSheet(QStringLiteral("background-color: transparent;"));
}

}  // namespace orvel::sidebar

SideBar::SideBar(MainWindow* mainwindow, OrvelLinker* linker)
    : orvel::ui::VContainer(QMargins(0, 0, 0, 0), 0), linker(linker), mainwindow(mainwindow) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout()->setAlignment(Qt::AlignTop);
  image = new orvel::sidebar::Icon(orvel::ui::to_qstring(OrvelIcons::SIDE_BANNER), this);
  layout()->addWidget(image, 0);
  const int height = mainwindow->WINDOW_HEIGHT;
  // A height of 600 gives a 300 by 600 bar and picture.
  setFixedSize(height / 2, height);
  image->setFixedSize(height / 2, height);
}
