#include "orvel/pageUpdate/update_page.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>

#include "orvel/config/config.h"
#include "orvel/engine/updater.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/platform/platform.h"
#include "orvel/uiElementsBase/page_parts.h"
#include "orvel/uiElementsBase/qt_text.h"
#include "orvel/utilities/app_ops.h"

namespace orvel::page_update {

using orvel::ui::to_qstring;
using namespace orvel::ui::parts;

namespace {

QString app_name() { return to_qstring(OrvelText::APP_NAME); }

QString unable_to_close_text() {
  return QStringLiteral("Unable to close ") + app_name() + QStringLiteral(". Please close it manually and try again.");
}

}  // namespace

UpdatePage::UpdatePage(MainWindow* mainwindow, OrvelLinker* linker)
    : orvel::ui::VContainer(page_padding(), OrvelSizes::PADDING_1),
      mainwindow(mainwindow),
      linker(linker),
      updater(new Updater(linker)),
      parent_pid(get_parent_pid()) {
  setObjectName(QStringLiteral("update_page"));

  parent_wait_timer = new QTimer(this);
  parent_wait_timer->setInterval(PARENT_POLL_INTERVAL_MS);
  connect(parent_wait_timer, &QTimer::timeout, this, &UpdatePage::launch_update);

  update_icon = make_page_icon(OrvelIcons::UPDATE, OrvelColor::SHADE_2, "update_icon", linker);

  status_container = new orvel::ui::HContainer(QMargins(0, 0, 0, 0), OrvelSizes::PADDING_1);
  status_container->setObjectName(QStringLiteral("status_container"));
  progress_label = make_caption(QStringLiteral("Status:"), "progress_label");
  statistics_label = make_caption(QString(), "statistics_label");

  animation = make_status_spinner("animation");

  warning_panel = make_message_panel("warning_panel");
  warning_panel->setText(QStringLiteral("Updating ") + app_name() +
                         QStringLiteral(", do not close this window until the update is complete."));

  status_container->layout()->addWidget(progress_label, 0, Qt::AlignVCenter);
  status_container->layout()->addWidget(animation, 0, Qt::AlignVCenter);
  status_container->layout()->addWidget(statistics_label, 1, Qt::AlignRight | Qt::AlignVCenter);

  progressbar = make_progress_bar("progressbar");

  layout()->addWidget(update_icon, 0, Qt::AlignHCenter);
  layout()->addWidget(status_container, 1, Qt::AlignBottom);
  layout()->addWidget(progressbar, 1, Qt::AlignTop);
  layout()->addWidget(warning_panel, 0);
}

UpdatePage::~UpdatePage() {
  // Only when the page goes while an update still runs (the program's own end
  // stops the update before) is there a thread to stop: it must be gone, with
  // the reports still queued for this page, before the engine. An update that
  // does not stop within 30 s still uses its engine, which is left to it.
  if (updater->discard_operation_thread(std::chrono::seconds(30))) delete updater;
}

double UpdatePage::monotonic_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void UpdatePage::showEvent(QShowEvent* event) {
  orvel::ui::VContainer::showEvent(event);
  progressbar->clear_bar();
  // The check may switch the wizard to its error page or paint a status while
  // it closes the parent; neither may happen while Qt is still showing the
  // window's widgets, so it runs as soon as the show is complete.
  QTimer::singleShot(0, this, &UpdatePage::launch_update);
}

bool UpdatePage::parent_running() const {
  return parent_pid &&
         (orvel::app_ops::is_process_running(*parent_pid) || orvel::app_ops::is_process_refusing_access(*parent_pid));
}

void UpdatePage::launch_update() {
  if (update_started || closing) return;

  // The application could not be closed: no update, the error page instead.
  const auto refuse_update = [this] {
    update_started = true;
    linker->show_update_error_page(unable_to_close_text());
  };

  if (parent_running()) {
    const double now = monotonic_now();
    if (!parent_wait_started_at) parent_wait_started_at = now;
    if (now - *parent_wait_started_at < PARENT_WAIT_SECONDS) {
      set_update_status(QStringLiteral("Waiting for ") + app_name() + QStringLiteral(" to close..."));
      if (!parent_wait_timer->isActive()) parent_wait_timer->start();
      return;
    }
    parent_wait_timer->stop();
    set_update_status(QStringLiteral("Closing ") + app_name() + QStringLiteral(" processes..."));
    // The close below blocks this thread for seconds: the new status is laid
    // out and painted first. `closing` keeps a show event delivered meanwhile
    // from starting a second close.
    closing = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const bool closed = orvel::app_ops::terminate_process_tree(*parent_pid);
    closing = false;
    if (!closed) {
      refuse_update();
      return;
    }
  }

  if (parent_running()) {
    refuse_update();
    return;
  }

  if (parent_wait_timer->isActive()) parent_wait_timer->stop();
  update_started = true;
  updater->start_update_worker();
}

void UpdatePage::set_update_status(const QString& status) { progress_label->setText(status); }

void UpdatePage::set_statistics_status(const QString& stats) { statistics_label->setText(stats); }

void UpdatePage::show_spinner() { animation->show(); }

void UpdatePage::hide_spinner() { animation->hide(); }

void UpdatePage::cancel() { end_program(linker); }

void UpdatePage::launch_application() { updater->launch_application(); }

std::optional<std::int64_t> UpdatePage::get_parent_pid() const {
  return parse_parent_pid(mainwindow->app->arguments(), orvel::platform::platform_name());
}

std::optional<std::int64_t> UpdatePage::parse_parent_pid(const QStringList& arguments, const std::string& platform) {
  const auto option = arguments.indexOf(QStringLiteral("--parent-pid"));
  if (option < 0 || option + 1 >= arguments.size()) return std::nullopt;
  bool ok = false;
  // Blanks around the number and a leading sign are accepted; anything else
  // (letters, a fraction, a number too large for 64 bits) is no number, and
  // the system's own first process is never the application.
  const qlonglong value = arguments.at(option + 1).trimmed().toLongLong(&ok, 10);
  if (!ok || !orvel::app_ops::usable_pid(value, platform == "Windows")) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

}  // namespace orvel::page_update
