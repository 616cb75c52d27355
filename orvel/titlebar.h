#pragma once
// The band at the top of the right-hand pane: the product name over a
// subtitle, both centred.

#include <QString>

#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/labels.h"

class MainWindow;
class OrvelLinker;

class TitleBar : public orvel::ui::VRoundedRectContainer {
  Q_OBJECT
 public:
  TitleBar(MainWindow* parent, OrvelLinker* linker);

  void set_title(const QString& title);
  void set_subtitle(const QString& subtitle);

  MainWindow* mainwindow;
  OrvelLinker* linker;
  orvel::ui::OrvelLabel* title;
  orvel::ui::OrvelLabel* subtitle;
};
