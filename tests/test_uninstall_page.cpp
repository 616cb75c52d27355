// The uninstall page in a real main window (offscreen): its ready state, its
// buttons, the status texts of a run and the way out.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "orvel/config/config.h"
#include "orvel/engine/uninstaller.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/pageUninstall/page_manager.h"
#include "orvel/pageUninstall/uninstall_page.h"
#include "support/shell_osascript.h"
#include "support/test_environment.h"
#include "support/uninstall_harness.h"

namespace fs = std::filesystem;
using orvel::page_uninstall::UninstallPage;
using orvel::platform::ProgramResult;
using orvel::test::AppleScriptStatement;
using orvel::test::MachineScope;
using orvel::test::ShellOsascript;
using orvel::test::write_file;

namespace {

// Every expected status text and every installed file name in these tests is built from this name.
const QString N = "Corvantis Vantrel";

// Each test gets a fresh main window that already shows the uninstall page and has been exposed
// offscreen before the test body runs.
class UninstallPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Switches to the uninstall page before the window appears, so the first frame already shows
    // it.
    window.show_uninstall_page();
    window.show();
    // isVisible() on a button is true only once the window and all its ancestors are shown, so the
    // tests need an exposed window before they look at the button row.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // Looks a button up by object name among all of the page's descendants.
  QPushButton* button(const char* name) const { return page->findChild<QPushButton*>(name); }
  // Returns the text of the progress panel's text widget, which is where set_status writes.
  QString panel_text() const { return page->progress_panel->text_panel->text(); }
  // Which of Cancel, Uninstall and Finish can be seen, in the row's order.
  std::vector<std::string> visible_buttons() const {
    std::vector<std::string> shown;
    for (const char* name : {"cancel_button", "uninstall_button", "finished_button"}) {
      // The text is trimmed so that padding around a label does not change the comparison.
      if (button(name)->isVisible()) shown.emplace_back(button(name)->text().trimmed().toStdString());
    }
    return shown;
  }
  void click(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }

  // Clicks `name` from inside the event loop and returns the loop's result
  // (99 when nothing ended it within 10 seconds).
  int exit_code_after_clicking(const char* name) const {
    // A zero-delay timer queues the click until exec below has started the loop, so a handler that
    // calls exit ends that loop with its own code.
    QTimer::singleShot(0, qApp, [this, name] { click(name); });
    QTimer guard;
    guard.setSingleShot(true);
    // The guard uses 99 so that a loop nobody ended can be told apart from a real exit code of 0.
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    return QCoreApplication::exec();
  }

  // Lays out a Linux install: an AppImage in the Applications folder under the machine's root, one
  // file in the component folder, and a configuration whose install base is that Applications
  // folder.
  void install_linux(const MachineScope& machine) const {
    const fs::path base = machine.root / "Applications";
    write_file(base / (N.toStdString() + ".AppImage"), "appimage");
    // The component folder comes from the path constants and not from the machine's root.
    write_file(fs::path(OrvelPath::APP_COMPONENT_DIR) / "model.bin", "model");
    machine.write_config(MachineScope::config_for(base.string()));
  }

  // This member must be declared before page, because members are initialized in declaration order
  // and page is read from this window.
  MainWindow window{qApp};
  UninstallPage* page = window.uninstall_page_container->uninstall_page;
};

}  // namespace

TEST_F(UninstallPageTest, ReadyUntilUninstallIsPressed) {
  EXPECT_EQ(window.page_manager_container->current_widget(), window.uninstall_page_container);
  EXPECT_EQ(window.uninstall_page_container->current_widget(), page);
  EXPECT_EQ(page->uninstall_label->label->text(), "The universe will bring us back together");
  EXPECT_EQ(page->status_label->label->text(), "Status:");
  EXPECT_EQ(panel_text(), "Ready to uninstall " + N + ".");
  EXPECT_EQ(visible_buttons(), (std::vector<std::string>{"Cancel", "Uninstall"}));
  // No worker thread exists before a run is started.
  EXPECT_EQ(page->uninstaller->current_thread, nullptr);

  // Each status replaces the whole text; an empty one empties the panel.
  page->set_status("Uninstalling " + N);
  page->set_status("Removing application components");
  EXPECT_EQ(panel_text(), "Removing application components");
  page->set_status("");
  EXPECT_EQ(panel_text(), "");

  // Finish in place of Cancel and Uninstall, also before any run and twice.
  page->show_finish_button();
  // A second call still leaves exactly one Finish button.
  page->show_finish_button();
  EXPECT_EQ(visible_buttons(), std::vector<std::string>{"Finish"});
}

TEST_F(UninstallPageTest, CancelBeforeAnyRunEndsTheProgramWithZeroAndRemovesNothing) {
  MachineScope machine("Linux");
  install_linux(machine);
  // Takes a snapshot of everything under the machine's root, to compare against after the cancel.
  const auto before = orvel::test::listing(machine.root);

  EXPECT_EQ(exit_code_after_clicking("cancel_button"), 0);
  EXPECT_EQ(page->uninstaller->current_thread, nullptr);
  EXPECT_EQ(orvel::test::listing(machine.root), before);
}

TEST_F(UninstallPageTest, ARunShowsItsStatusesAndEndsOnFinish) {
  MachineScope machine("Linux");
  install_linux(machine);

  click("uninstall_button");
  // qWaitFor keeps the event loop running until the predicate holds or 30 seconds pass, and the
  // run's status texts reach the page through that loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return button("finished_button")->isVisible(); }, 30000));
  EXPECT_EQ(panel_text(), N + " uninstalled successfully.");
  EXPECT_EQ(visible_buttons(), std::vector<std::string>{"Finish"});
  EXPECT_EQ(page->uninstaller->current_thread, nullptr);
  EXPECT_FALSE(fs::exists(OrvelPath::APP_COMPONENT_DIR));

  // The engine takes a new run with a new thread, whose texts reach the page.
  page->uninstall();
  // The application is already gone, so the second run only reports that it is not installed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel_text() == N + " is not installed."; }, 30000));
  // Waits for the thread to be cleared as a separate step, because the panel text alone does not
  // show that the run has ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->uninstaller->current_thread == nullptr; }, 30000));

  EXPECT_EQ(exit_code_after_clicking("finished_button"), 0);
}

TEST_F(UninstallPageTest, PressingUninstallAgainDuringARunDoesNothing) {
  MachineScope machine("Darwin");
  const fs::path base = machine.root / "Applications";
  // The bundle's program sits at Contents/MacOS/vantrel, which is the Darwin executable path in
  // the paths test.
  write_file(base / (N.toStdString() + ".app") / "Contents" / "MacOS" / "vantrel", "program");
  machine.write_config(MachineScope::config_for(base.string()));
  // The administrator takes a while to answer the prompt.
  std::mutex mutex;
  std::condition_variable answered_cv;
  // The mutex guards this flag; the prompt answer on the run's side waits on it while the test
  // thread keeps clicking.
  bool answered = false;
  ShellOsascript osascript;
  osascript.answer = [&](const AppleScriptStatement&) -> std::optional<ProgramResult> {
    std::unique_lock lock(mutex);
    // The predicate form of wait still returns when the flag was already set before the wait
    // began, and it ignores spurious wakeups.
    answered_cv.wait(lock, [&] { return answered; });
    return std::nullopt;  // now the script runs
  };

  click("uninstall_button");
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel_text() == "Uninstalling " + N; }, 30000));
  // The running thread is kept so it can be compared after the extra clicks.
  auto* running = page->uninstaller->current_thread;
  ASSERT_NE(running, nullptr);
  click("uninstall_button");
  click("uninstall_button");
  // Pressing again while a run is in progress must not replace the running thread.
  EXPECT_EQ(page->uninstaller->current_thread, running);
  EXPECT_EQ(visible_buttons(), (std::vector<std::string>{"Cancel", "Uninstall"}));
  {
    std::lock_guard lock(mutex);
    // The flag is set under the lock so that the waiting side sees it when it wakes.
    answered = true;
  }
  // Releases the held prompt so the run can go on to completion.
  answered_cv.notify_all();

  ASSERT_TRUE(QTest::qWaitFor([&] { return button("finished_button")->isVisible(); }, 30000));
  EXPECT_EQ(panel_text(), N + " uninstalled successfully.");
  // Exactly one script and one runner call show that the extra clicks started no second uninstall.
  EXPECT_EQ(osascript.scripts().size(), 1u);
  EXPECT_EQ(osascript.runner.calls().size(), 1u);
}
