#pragma once
// The banner column along the window's left edge: one picture, as tall as the
// window and half as wide.

#include <QLabel>
#include <QPixmap>
#include <QString>

#include "orvel/uiElementsBase/containers.h"

class MainWindow;
class OrvelLinker;
class SideBar;

namespace orvel::sidebar {

// The side bar's own image label: the picture scaled to fill the label.
class Icon : public QLabel {
  Q_OBJECT
 public:
  // `parent` supplies the linker (and through it the window); it does not
  // become the label's Qt parent.
  Icon(const QString& path, SideBar* parent);

  QPixmap image;
  MainWindow* mainwindow;
};

}  // namespace orvel::sidebar

class SideBar : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  SideBar(MainWindow* mainwindow, OrvelLinker* linker);

  OrvelLinker* linker;
  MainWindow* mainwindow;
  orvel::sidebar::Icon* image;
};
