// The update wizard in the real window (offscreen): the wait for the running
// application, its closing, the update's reports on the page, and the finish
// and error pages with their buttons.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "orvel/config/config.h"
#include "orvel/engine/updater.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/pageUpdate/error_page.h"
#include "orvel/pageUpdate/finish_page.h"
#include "orvel/pageUpdate/page_manager.h"
#include "orvel/pageUpdate/update_page.h"
#include "support/recording_launcher.h"
#include "support/scripted_process_table.h"
#include "support/test_environment.h"
#include "support/update_harness.h"
#include "support/widget_testing.h"

// Declared here so that posix_spawn below hands the test's own environment to the `sleep` child.
extern char** environ;

namespace fs = std::filesystem;
using orvel::page_update::UpdatePage;
using orvel::page_update::UpdatePageManager;
using orvel::platform::ScopedService;
using orvel::platform::Signal;
using orvel::test::event_loop_result;
using orvel::test::UpdateStage;

namespace {

const QString N = "Corvantis Vantrel";
// The exact text the error page must show when the parent process refuses to be stopped.
const QString UNABLE_TO_CLOSE = "Unable to close Corvantis Vantrel. Please close it manually and try again.";

// qobject_cast gives null if the running core application is not a QApplication, so the windows
// below assume a widget test main.
QApplication* application() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

// A stand-in for the running application: `sleep`, started by the test.
class Parent {
 public:
  Parent() {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    // A failed spawn leaves pid_ at -1. end() then does nothing, and tests check pid() before
    // relying on it.
    if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Parent() { end(); }
  pid_t pid() const { return pid_; }
  // Kills with SIGKILL and then reaps with waitpid, so the id no longer names a live or zombie
  // child. Resetting pid_ makes a second call, such as the one from the destructor, a no-op.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

QString status_of(const UpdatePage& page) { return page.progress_label->label->text(); }
// The current index of the wizard's layout, compared against the UpdatePageManager page constants.
int wizard_page(const MainWindow& window) { return window.update_page_container->layout()->currentIndex(); }

// --- the wizard ------------------------------------------------------------------

TEST(UpdateWizard, OpensOnTheUpdatePageAndResultsReplaceTheTextShown) {
  MainWindow window(application());
  auto* wizard = window.update_page_container;
  EXPECT_EQ(wizard_page(window), UpdatePageManager::UPDATE_PAGE);
  EXPECT_EQ(wizard->finish_page->status_panel->text_panel->text(), N + " Updated Successfully!");
  EXPECT_EQ(wizard->error_page->status_panel->text_panel->text(), "");
  EXPECT_EQ(wizard->error_page->title_label->label->text(), "Update Failed");
  EXPECT_EQ(wizard->finish_page->accept_button->text(), " Launch");
  EXPECT_EQ(wizard->error_page->accept_button->text(), " Apply");

  // Each show_* call switches the page and replaces that page's text. The other page keeps
  // whatever it had.
  wizard->show_finish_page(N + " is already up-to-date!");
  EXPECT_EQ(wizard_page(window), UpdatePageManager::FINISH_PAGE);
  EXPECT_EQ(wizard->finish_page->status_panel->text_panel->text(), N + " is already up-to-date!");
  // The second call replaces the text rather than appending it, so only "second" remains.
  wizard->show_error_page("first");
  wizard->show_error_page("second");
  EXPECT_EQ(wizard_page(window), UpdatePageManager::ERROR_PAGE);
  EXPECT_EQ(wizard->error_page->status_panel->text_panel->text(), "second");
  EXPECT_EQ(wizard->error_page->title_label->label->text(), "Update Failed");
  EXPECT_EQ(wizard->finish_page->status_panel->text_panel->text(), N + " is already up-to-date!");
  // An empty message is shown as empty, not swapped for the default success text.
  wizard->show_finish_page("");
  EXPECT_EQ(wizard->finish_page->status_panel->text_panel->text(), "");
}

TEST(UpdatePageLook, StartsWithStatusAndNoSpinner) {
  MainWindow window(application());
  UpdatePage* page = window.update_page_container->update_page;
  EXPECT_EQ(status_of(*page), "Status:");
  EXPECT_EQ(page->statistics_label->label->text(), "");
  EXPECT_TRUE(page->animation->isHidden());
  EXPECT_FALSE(page->animation->is_running());
  EXPECT_EQ(page->warning_panel->text_panel->text(),
            "Updating " + N + ", do not close this window until the update is complete.");
  EXPECT_EQ(page->progressbar->height(), 40);
  EXPECT_EQ(page->update_icon->size(), QSize(140, 140));
  EXPECT_FALSE(page->parent_wait_timer->isActive());
  // The parent wait is polled every 100 ms. The timer stays stopped until the page starts waiting.
  EXPECT_EQ(page->parent_wait_timer->interval(), 100);
  page->set_update_status("Working");
  EXPECT_EQ(status_of(*page), "Working");
}

// Worked cases: " +17 " parses to 17 after trimming and a plus sign. "1" is refused on every
// platform and "4" only on Windows. Limits are 2147483647 on Linux and 4294967295 on Windows, each
// refusing one more. With a repeated flag the first value wins (7). The flag may come before
// "update", must match case exactly, and cannot use "=".
TEST(ParentPid, OnlyAWholePositiveNumberThatFitsAProcessIdNamesTheParent) {
  const struct {
    QStringList arguments;
    const char* platform;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {{"installer", "update"}, "Linux", std::nullopt},
      {{"installer", "update", "--parent-pid", "4242"}, "Linux", 4242},
      {{"installer", "--parent-pid", " +17 ", "update"}, "Linux", 17},
      {{"installer", "update", "--parent-pid"}, "Linux", std::nullopt},
      {{"installer", "update", "--parent-pid", "0"}, "Linux", std::nullopt},
      {{"installer", "update", "--parent-pid", "-5"}, "Linux", std::nullopt},
      // The system's first process is never the application.
      {{"installer", "update", "--parent-pid", "1"}, "Linux", std::nullopt},
      {{"installer", "update", "--parent-pid", "1"}, "Darwin", std::nullopt},
      {{"installer", "update", "--parent-pid", "4"}, "Windows", std::nullopt},
      {{"installer", "update", "--parent-pid", "0"}, "Windows", std::nullopt},
      {{"installer", "update", "--parent-pid", "4"}, "Linux", 4},
      {{"installer", "update", "--parent-pid", "8"}, "Windows", 8},
      {{"installer", "update", "--parent-pid", "abc"}, "Linux", std::nullopt},
      {{"installer", "update", "--parent-pid", "12abc"}, "Linux", std::nullopt},
      {{"installer", "update", "--parent-pid", "1.5"}, "Linux", std::nullopt},
      {{"installer", "update", "--parent-pid=12"}, "Linux", std::nullopt},
      {{"installer", "update", "--Parent-Pid", "12"}, "Linux", std::nullopt},
      {{"installer", "--parent-pid", "7", "--parent-pid", "8"}, "Linux", 7},
      {{"installer", "update", "--parent-pid", "99999999999"}, "Linux", std::nullopt},
      {{"installer", "update", "--parent-pid", "99999999999999999999999"}, "Linux", std::nullopt},
      {{"installer", "update", "--parent-pid", "2147483647"}, "Linux", 2147483647},
      {{"installer", "update", "--parent-pid", "2147483648"}, "Linux", std::nullopt},
      {{"installer", "update", "--parent-pid", "4294967295"}, "Windows", 4294967295},
      {{"installer", "update", "--parent-pid", "4294967296"}, "Windows", std::nullopt},
  };
  for (const auto& c : cases) {
    // The failure message names the arguments and platform, so a failing row can be found in the
    // table.
    EXPECT_EQ(UpdatePage::parse_parent_pid(c.arguments, c.platform), c.expected)
        << c.arguments.join(' ').toStdString() << " on " << c.platform;
  }
}

// --- waiting for and closing the running application ----------------------------------

class UpdatePageRun : public testing::Test {
 protected:
  // Members initialize in declaration order. tools must come before path, which sets PATH to that
  // fresh temp folder alone for the test's lifetime.
  UpdateStage stage{"Linux"};
  fs::path tools = orvel::test::make_temp_dir("tools");
  orvel::test::ScopedEnv path{"PATH", tools.c_str()};
};

TEST_F(UpdatePageRun, WithoutAParentTheUpdateStartsAtOnceAndEndsOnTheFinishPage) {
  stage.install("2.4.0", "2.4.0", "2.4.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  MainWindow window(application());
  UpdatePage* page = window.update_page_container->update_page;
  // Depends on the test binary's own command line carrying no --parent-pid.
  ASSERT_FALSE(page->parent_pid.has_value());  // the test's own command line names none
  window.launch_updater();
  window.show();
  QTRY_VERIFY(page->update_started);
  EXPECT_FALSE(page->parent_wait_started_at.has_value());
  QTRY_COMPARE_WITH_TIMEOUT(wizard_page(window), UpdatePageManager::FINISH_PAGE, 20000);
  EXPECT_EQ(window.update_page_container->finish_page->status_panel->text_panel->text(),
            N + " is already up-to-date!");
  // The finish page and the status label differ: the page reports "already up-to-date" while the
  // label still says the update succeeded.
  EXPECT_EQ(status_of(*page), N + " Updated Successfully.");
  // After the run, the updater holds no worker thread.
  EXPECT_EQ(page->updater->current_thread, nullptr);
}

TEST_F(UpdatePageRun, AParentThatExitsDuringTheWaitIsNotClosedAndTheUpdateFollows) {
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  // Installed as the ProcessSignals service for this scope, so any signal the page sends shows up
  // in delivered().
  orvel::test::ScriptedProcessSignals liveness;
  ScopedService<orvel::platform::ProcessSignals> liveness_scope(liveness);
  Parent parent;
  ASSERT_GT(parent.pid(), 0);
  MainWindow window(application());
  UpdatePage* page = window.update_page_container->update_page;
  page->parent_pid = parent.pid();
  window.launch_updater();
  window.show();

  QTRY_COMPARE(status_of(*page), "Waiting for " + N + " to close...");
  EXPECT_TRUE(page->parent_wait_timer->isActive());
  EXPECT_TRUE(page->parent_wait_started_at.has_value());
  // 500 ms is well inside the five-second wait, so the page must still be waiting: no update and
  // no request to the release server.
  orvel::test::run_events_for(500);
  EXPECT_FALSE(page->update_started);
  EXPECT_TRUE(stage.release.server.requests().empty());

  parent.end();
  // With checks every 100 ms, the end of the parent must start the update within a second, and the
  // wait timer then stops.
  QTRY_VERIFY_WITH_TIMEOUT(page->update_started, 1000);
  EXPECT_FALSE(page->parent_wait_timer->isActive());
  QTRY_COMPARE_WITH_TIMEOUT(wizard_page(window), UpdatePageManager::FINISH_PAGE, 30000);
  EXPECT_EQ(window.update_page_container->finish_page->status_panel->text_panel->text(),
            N + " Updated Successfully!");
  EXPECT_EQ(orvel::test::read_file(stage.app_executable()), "application 2.4.0");
  // The page showed the download, and nothing was ever closed.
  EXPECT_EQ(page->progressbar->value(), 100);
  EXPECT_TRUE(page->statistics_label->label->text().endsWith(" MB/s"));
  // The parent left on its own, so the page never sent it any signal.
  EXPECT_TRUE(liveness.delivered().empty());
}

TEST_F(UpdatePageRun, AParentThatCannotBeClosedEndsOnTheErrorPageWithoutAnyRequest) {
  stage.install("1.0.0", "1.0.0", "1.0.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  MainWindow window(application());
  UpdatePage* page = window.update_page_container->update_page;
  QString status_while_closing;
  // Only the stop signal is scripted. It records the status shown at that moment and fails with
  // EPERM. Other signals get no scripted result.
  orvel::test::ScriptedProcessSignals liveness([&](std::int64_t, Signal signal) -> std::optional<std::error_code> {
    if (signal != Signal::stop) return std::nullopt;
    status_while_closing = status_of(*page);
    return std::make_error_code(std::errc::operation_not_permitted);
  });
  ScopedService<orvel::platform::ProcessSignals> liveness_scope(liveness);
  Parent parent;
  page->parent_pid = parent.pid();
  // The wait began five seconds ago: the first check closes.
  page->parent_wait_started_at = UpdatePage::monotonic_now() - UpdatePage::PARENT_WAIT_SECONDS;
  // Stdout is captured to find the error line logged with the parent's pid.
  testing::internal::CaptureStdout();
  window.launch_updater();
  window.show();
  // update_started turns true even though the run failed, marking the attempt as settled.
  const bool refused = orvel::test::wait_until([&] { return page->update_started; }, 20000);
  const std::string output = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(refused);
  EXPECT_EQ(status_while_closing, "Closing " + N + " processes...");
  EXPECT_EQ(wizard_page(window), UpdatePageManager::ERROR_PAGE);
  EXPECT_EQ(window.update_page_container->error_page->status_panel->text_panel->text(), UNABLE_TO_CLOSE);
  EXPECT_TRUE(page->update_started);
  EXPECT_FALSE(page->parent_wait_timer->isActive());
  EXPECT_EQ(page->updater->current_thread, nullptr);
  EXPECT_NE(output.find("[ERROR]: Unable to stop PID " + std::to_string(parent.pid())), std::string::npos) << output;
  // Later checks do nothing.
  page->launch_update();
  orvel::test::run_events_for(200);
  EXPECT_TRUE(stage.release.server.requests().empty());
  const auto delivered = liveness.delivered();
  EXPECT_EQ(std::count_if(delivered.begin(), delivered.end(), [](const auto& sent) { return sent.second == Signal::stop; }),
            1);
}

TEST_F(UpdatePageRun, AWindowsParentThatRefusesTheLivenessTestIsWaitedFor) {
  orvel::platform::ScopedPlatformName windows("Windows");
  // The scripted table holds an entry for pid 4242, with its fields as given. The page must keep
  // waiting on it rather than start the update.
  orvel::test::ScriptedProcessTable table({{4242, 1, true, 0x100000}});
  ScopedService<orvel::platform::ProcessTable> table_scope(table);
  MainWindow window(application());
  UpdatePage* page = window.update_page_container->update_page;
  page->parent_pid = 4242;
  window.launch_updater();
  window.show();
  // After 300 ms of events the page still shows the waiting text, and nothing has been requested
  // from the release server.
  orvel::test::run_events_for(300);
  EXPECT_EQ(status_of(*page), "Waiting for " + N + " to close...");
  EXPECT_FALSE(page->update_started);
  EXPECT_TRUE(page->parent_wait_timer->isActive());
  EXPECT_TRUE(stage.release.server.requests().empty());
}

// --- the result pages' buttons ----------------------------------------------------------

TEST_F(UpdatePageRun, LaunchStartsTheUpdatedApplicationAndEndsTheProgramUnlessTheStartFails) {
  stage.install("2.4.0", "2.4.0", "2.4.0");
  stage.publish("2.4.0", "2.4.0", "2.4.0");
  orvel::test::RecordingLauncher launcher;
  // RecordingLauncher replaces the DetachedLauncher service, so launches are recorded instead of
  // starting a real process.
  ScopedService<orvel::platform::DetachedLauncher> launcher_scope(launcher);
  MainWindow window(application());
  Updater* updater = window.linker->updater();
  // initialize runs on the updater's own thread before the finish page's buttons are pressed.
  orvel::test::run_on_update_thread(*updater, [&] { EXPECT_TRUE(updater->initialize()); });
  auto* wizard = window.update_page_container;
  wizard->show_finish_page(N + " Updated Successfully!");
  window.show();

  // With the launch failing, the click must not end the event loop within 300 ms: the window stays
  // open.
  launcher.fail_launch_with("No such file");
  // The manager stays on the page.
  EXPECT_EQ(event_loop_result([&] { QTest::mouseClick(wizard->finish_page->accept_button, Qt::LeftButton); }, 300),
            std::nullopt);

  launcher.fail_launch_with(std::nullopt);
  EXPECT_EQ(event_loop_result([&] { QTest::mouseClick(wizard->finish_page->accept_button, Qt::LeftButton); }, 5000),
            0);
  const auto calls = launcher.calls();
  // Both clicks are recorded, the failed one included. The second launches the application
  // executable with no arguments.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].program, stage.app_executable());
  EXPECT_TRUE(calls[1].arguments.empty());

  // Decline ends the program with 0 and launches nothing, so the call count stays at two.
  EXPECT_EQ(event_loop_result([&] { QTest::mouseClick(wizard->finish_page->decline_button, Qt::LeftButton); }, 5000),
            0);
  EXPECT_EQ(launcher.calls().size(), 2u);
}

TEST(UpdateErrorPage, ApplyAndExitBothEndTheProgram) {
  MainWindow window(application());
  auto* wizard = window.update_page_container;
  wizard->show_error_page("It failed.");
  window.show();
  // Each button is clicked in its own event-loop run with a five-second limit. Both Apply and the
  // decline button must end it with 0.
  for (auto* button : {wizard->error_page->accept_button, wizard->error_page->decline_button}) {
    EXPECT_EQ(event_loop_result([button] { QTest::mouseClick(button, Qt::LeftButton); }, 5000), 0)
        << button->text().toStdString();
  }
}

}  // namespace
