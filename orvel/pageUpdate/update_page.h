#pragma once
// The update page: waits for the running application that asked for the
// update (its process id follows "--parent-pid" on the command line), closes
// its process tree when it is still running 5 seconds after the wait began,
// then starts the update and shows its status, statistics, progress and
// spinner. It owns the update engine.

#include <QShowEvent>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <string>

#include "orvel/uiElementsBase/animation.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/icons.h"
#include "orvel/uiElementsBase/labels.h"
#include "orvel/uiElementsBase/progressbar.h"

class MainWindow;
class OrvelLinker;
class Updater;

namespace orvel::page_update {

class UpdatePage : public orvel::ui::VContainer {
  Q_OBJECT

 public:
  // Seconds the parent may take to exit before its process tree is closed.
  static constexpr double PARENT_WAIT_SECONDS = 5.0;
  static constexpr int PARENT_POLL_INTERVAL_MS = 100;

  UpdatePage(MainWindow* mainwindow, OrvelLinker* linker);
  ~UpdatePage() override;

  // One launch check: wait for the parent, close it once it outstays the
  // wait, then start the update, exactly once per run of the program.
  void launch_update();

  void set_update_status(const QString& status);
  void set_statistics_status(const QString& stats);
  void show_spinner();
  void hide_spinner();
  // Ends the program (exit code 0).
  void cancel();
  void launch_application();

  // The process id after the first "--parent-pid" in `arguments` (program
  // first): a whole decimal number, blanks around it and a sign allowed, that
  // is above 0, fits the process ids of `platform` and is not the system's
  // own first process (1; on Windows 4); unset otherwise.
  static std::optional<std::int64_t> parse_parent_pid(const QStringList& arguments, const std::string& platform);

  // The clock of `parent_wait_started_at`: monotonic, in seconds.
  static double monotonic_now();

  MainWindow* mainwindow;
  OrvelLinker* linker;
  Updater* updater;
  std::optional<std::int64_t> parent_pid;
  // Monotonic seconds of the first check that found the parent running.
  std::optional<double> parent_wait_started_at;
  bool update_started = false;
  QTimer* parent_wait_timer;
  orvel::ui::Icon* update_icon;
  orvel::ui::HContainer* status_container;
  orvel::ui::OrvelLabel* progress_label;
  orvel::ui::OrvelLabel* statistics_label;
  orvel::ui::OrvelSpinner* animation;
  orvel::ui::OrvelTextPanel* warning_panel;
  orvel::ui::OrvelHProgressBar* progressbar;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::optional<std::int64_t> get_parent_pid() const;
  // The parent still runs; on Windows a parent that refuses the liveness
  // test is taken as running too.
  bool parent_running() const;
  // True while the blocking close of the parent's tree is under way.
  bool closing = false;
};

}  // namespace orvel::page_update
