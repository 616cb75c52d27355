#pragma once
// The install page: the install location, Install and Cancel, and while the
// install runs a bar for the running task, a bar for the whole install (six
// steps), a status line with a busy spinner and a statistics text. It owns
// the install engine.

#include <QFileDialog>
#include <QString>
#include <memory>

#include "orvel/uiElementsBase/animation.h"
#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/labels.h"
#include "orvel/uiElementsBase/progressbar.h"

class MainWindow;
class OrvelLinker;
class Installer;

namespace orvel::page_install {

// The folder chooser the page opens; tests install a stand-in with
// orvel::platform::ScopedService<FolderChooser> so that no dialog opens.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // The folder picked, or an empty text when the dialog was cancelled.
  virtual QString choose(QWidget* parent, const QString& caption, const QString& directory,
                         QFileDialog::Options options) = 0;
  // Qt's modal folder dialog.
  static FolderChooser& system();
};

class InstallPage : public orvel::ui::VContainer {
  Q_OBJECT
 public:
  InstallPage(MainWindow* mainwindow, OrvelLinker* linker);
  ~InstallPage() override;

  // --- reached through the linker while an install runs ---------------------
  void update_task_progressbar(int progress);
  // The total bar: the completed steps' share plus the running task's share,
  // each truncated on its own: trunc(step * (100 / steps)) + trunc(progress / steps).
  void update_total_progressbar(int progress, int install_steps = 6);
  void update_task_status(const QString& status);
  void update_statistics_status(const QString& stats);
  void clear_task_progressbar();
  // Empties the total bar; the step counter stays.
  void clear_total_progressbar();
  void increase_total_step_counter();
  void show_spinner();
  void hide_spinner();

  // --- the page's own buttons -----------------------------------------------
  // Starts the install once; the Install button goes away for good.
  void install();
  // Ends the program with 0. A running install gets its cancel flag raised
  // here; the end of the program waits for it (OrvelApplication::run).
  void cancel();
  // Lets the user pick the install base (the button is never shown).
  void browse();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  Installer* installer;
  int total_bar_current_step = 0;
  orvel::ui::HContainer* button_container;
  orvel::ui::HContainer* input_container;
  orvel::ui::HRoundedRectContainer* path_label_container;
  orvel::ui::HContainer* status_container;
  orvel::ui::OrvelLabel* path_label;
  orvel::ui::OrvelLabel* install_location_label;
  orvel::ui::OrvelLabel* task_progress_label;
  orvel::ui::OrvelLabel* statistics_label;
  orvel::ui::OrvelHProgressBar* task_progressbar;
  orvel::ui::OrvelLabel* total_progress_label;
  orvel::ui::OrvelHProgressBar* total_progressbar;
  orvel::ui::ActionButton* install_button;
  orvel::ui::ActionButton* cancel_button;
  // In no layout: owned by the page and never shown.
  orvel::ui::ActionButton* browse_button;
  orvel::ui::OrvelSpinner* animation;

 protected:
  // Every show empties both bars.
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<orvel::ui::ActionButton> browse_button_owner;
};

}  // namespace orvel::page_install
