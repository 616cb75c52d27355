/*
 * Builds the install page and drives its display while the install engine it creates runs. The
 * engine reaches the update, status, spinner and step methods through the linker, and the Install,
 * Cancel and Browse handlers call into the engine. The total bar combines a step counter kept here
 * with the running task's percent. The folder chooser is reached through a platform service whose
 * default wraps Qt's modal folder dialog.
 */
#include "orvel/pageInstall/install_page.h"

#include <algorithm>
#include <cmath>

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/engine/installer.h"
#include "orvel/platform/platform.h"
#include "orvel/uiElementsBase/page_parts.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::page_install {

using orvel::ui::to_qstring;
using namespace orvel::ui::parts;

namespace {

// Forwards to Qt's static folder dialog and keeps no state.
class QtFolderChooser : public FolderChooser {
 public:
  QString choose(QWidget* parent, const QString& caption, const QString& directory,
                 QFileDialog::Options options) override {
    return QFileDialog::getExistingDirectory(parent, caption, directory, options);
  }
};

}  // namespace

FolderChooser& FolderChooser::system() {
  // Created on the first call and kept for the life of the program.
  static QtFolderChooser chooser;
  return chooser;
}

InstallPage::InstallPage(MainWindow* mainwindow, OrvelLinker* linker)
    : orvel::ui::VContainer(page_padding(), OrvelSizes::PADDING_1),
      mainwindow(mainwindow),
      linker(linker),
      installer(new Installer(linker)) {
  const QMargins none(0, 0, 0, 0);
  input_container = new orvel::ui::HContainer(none, OrvelSizes::PADDING_0);
  orvel::ui::RoundedRectOptions box;
  box.margins = QMargins(OrvelSizes::PADDING_0, OrvelSizes::PADDING_0, OrvelSizes::PADDING_0, OrvelSizes::PADDING_0);
  box.radius = OrvelSizes::BORDER_RADIUS_0;
  box.color = OrvelColor::SHADE_1;
  box.border_thickness = 1;
  box.border_color = QString(OrvelColor::SHADE_2);
  path_label_container = new orvel::ui::HRoundedRectContainer(box);
  status_container = new orvel::ui::HContainer(none, OrvelSizes::PADDING_0);

  path_label = make_caption("Installation Path:", "path_label");
  install_location_label = make_caption(to_qstring(OrvelPath::APP_DEFAULT_INSTALL_DIR), "install_location_label");
  install_location_label->setMinimumHeight(30);
  task_progress_label = make_caption("Current:", "task_progress_label");
  statistics_label = make_caption(QString(), "statistics_label");

  task_progressbar = make_progress_bar("task_progressbar");
  total_progress_label = make_caption("Total:", "total_progress_label");
  total_progressbar = make_progress_bar("total_progressbar");

  install_button = make_button("Install", "install_button", OrvelStyles::ACTION_BUTTON_BLUE, OrvelIcons::APPLY,
                               OrvelColor::WHITE, linker);
  cancel_button = make_button("Cancel", "cancel_button", OrvelStyles::ACTION_BUTTON, OrvelIcons::CANCEL,
                              OrvelColor::SHADE_3, linker);
  browse_button = make_button("Browse", "browse_button", OrvelStyles::ACTION_BUTTON, OrvelIcons::SEARCH,
                              OrvelColor::SHADE_3, linker);
  // The browse button goes into no layout and so gets no parent; the unique pointer deletes it
  // with the page.
  browse_button_owner.reset(browse_button);

  path_label_container->layout()->addWidget(install_location_label, 0, Qt::AlignCenter);
  input_container->layout()->addWidget(path_label_container, 1);

  animation = make_status_spinner("animation");

  button_container = make_button_row(cancel_button, install_button);

  status_container->layout()->addWidget(task_progress_label, 0, Qt::AlignVCenter);
  status_container->layout()->addWidget(animation, 0, Qt::AlignVCenter);
  status_container->layout()->addWidget(statistics_label, 1, Qt::AlignRight | Qt::AlignVCenter);

  layout()->addWidget(path_label, 1, Qt::AlignLeft | Qt::AlignBottom);
  layout()->addWidget(input_container, 0);
  layout()->addWidget(status_container, 1, Qt::AlignBottom);
  layout()->addWidget(task_progressbar, 0);
  layout()->addWidget(total_progress_label, 1, Qt::AlignLeft | Qt::AlignBottom);
  layout()->addWidget(total_progressbar, 0);
  layout()->addWidget(button_container, 1, Qt::AlignCenter | Qt::AlignBottom);

  connect(install_button, &QPushButton::clicked, this, &InstallPage::install);
  connect(cancel_button, &QPushButton::clicked, this, &InstallPage::cancel);
  connect(browse_button, &QPushButton::clicked, this, &InstallPage::browse);
}

InstallPage::~InstallPage() { delete installer; }

void InstallPage::showEvent(QShowEvent* event) {
  orvel::ui::VContainer::showEvent(event);
  task_progressbar->clear_bar();
  total_progressbar->clear_bar();
}

void InstallPage::update_task_progressbar(int progress) { task_progressbar->update_bar(progress); }

void InstallPage::update_total_progressbar(int progress, int install_steps) {
  // With zero or negative steps no share can be formed, so the bar is left as it was.
  if (install_steps <= 0) return;  // no share can be formed
  // Example with 6 steps, 2 done and the task at 50: done is trunc(2 * 16.67) = 33 and running is
  // trunc(50 / 6) = 8, so the bar shows 41.
  const double done = std::trunc(total_bar_current_step * (100.0 / install_steps));
  const double running = std::trunc(progress / static_cast<double>(install_steps));
  // The bar clamps to 0..100; clamp here too so that the sum stays an int.
  total_progressbar->update_bar(static_cast<int>(std::clamp(done + running, -1.0, 101.0)));
}

void InstallPage::update_task_status(const QString& status) { task_progress_label->setText(status); }
void InstallPage::update_statistics_status(const QString& stats) { statistics_label->setText(stats); }
void InstallPage::clear_task_progressbar() { task_progressbar->clear_bar(); }
void InstallPage::clear_total_progressbar() { total_progressbar->clear_bar(); }

void InstallPage::increase_total_step_counter() {
  total_bar_current_step += 1;
  // Redraws the total bar for the new step with the task share at 0 and the default 6 steps; at
  // step 3 that is trunc(3 * 16.67) = 50.
  update_total_progressbar(0);
}

void InstallPage::show_spinner() { animation->show(); }
void InstallPage::hide_spinner() { animation->hide(); }

void InstallPage::install() {
  // The engine starts its worker. Hiding Install keeps a second click from starting another
  // worker, and disabling Browse keeps the path fixed while the install runs.
  installer->start_install_worker();
  install_button->hide();
  browse_button->setEnabled(false);
}

void InstallPage::cancel() {
  // The thread is touched only when the engine has one; with no install running, the program just
  // ends.
  if (installer->current_thread) installer->terminate_thread();
  end_program(linker);
}

void InstallPage::browse() {
  const QFileDialog::Options options = QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly;
  // Asks whichever FolderChooser the platform service holds, normally FolderChooser::system. The
  // dialog shows directories only, is read-only and starts in no given folder.
  const QString folder =
      orvel::platform::Service<FolderChooser>::get().choose(this, QStringLiteral("Select Folder"), QString(), options);
  // An empty result means the dialog was cancelled, so the engine's path and the label stay as
  // they were.
  if (folder.isEmpty()) return;
  // The engine gets the path as UTF-8 bytes, and the label shows the same folder.
  installer->set_app_install_dir(folder.toStdString());
  install_location_label->setText(folder);
}

}  // namespace orvel::page_install
