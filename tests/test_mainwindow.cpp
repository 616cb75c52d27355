// The main window's frame, the home page's switches and the end of the
// program while an operation still runs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "orvel/application.h"
#include "orvel/config/config.h"
#include "orvel/engine/installer.h"
#include "orvel/engine/uninstaller.h"
#include "orvel/engine/updater.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/pageHome/home_page.h"
#include "orvel/sidebar.h"
#include "orvel/titlebar.h"
#include "support/engine_harness.h"

namespace {

using namespace std::chrono_literals;

QApplication* application() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

int current_page(const MainWindow& window) { return window.page_manager_container->layout()->currentIndex(); }

TEST(MainWindowFrame, TitlesSideBarAndPaneSizes) {
  MainWindow window(application());
  window.show();
  QTRY_VERIFY(window.isVisible());
  EXPECT_EQ(window.titlebar->title->label->text(), "Corvantis Vantrel");
  EXPECT_EQ(window.titlebar->subtitle->label->text(), "Application Manager - 1.8.0");
  EXPECT_EQ(window.sidebar->size(), QSize(342, 685));
  EXPECT_EQ(window.sidebar->image->size(), QSize(342, 685));
  EXPECT_EQ(window.home_container->width(), 858);
  const QMargins margins = window.titlebar->layout()->contentsMargins();
  EXPECT_EQ(margins, QMargins(20, 30, 20, 30));
  EXPECT_EQ(window.titlebar->layout()->spacing(), 10);
}

TEST(HomePage, EachButtonOnlySwitchesThePageStack) {
  MainWindow window(application());
  window.show();
  auto* home = window.home_page_container;
  const struct {
    const char* button;
    const char* caption;
    int page;
  } cases[] = {
      {"install_button", "Install", MainWindow::INSTALL_PAGE},
      {"update_button", "Update", MainWindow::UPDATE_PAGE},
      {"uninstall_button", "Uninstall", MainWindow::UNINSTALL_PAGE},
      {"notices_button", " Third-Party Notices", MainWindow::NOTICES_PAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    window.show_home_page();
    auto* button = home->findChild<QPushButton*>(c.button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), c.caption);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(current_page(window), c.page);
  }
  // A wizard opened from the home page shows its first page; nothing was started.
  EXPECT_EQ(window.linker->installer()->current_thread, nullptr);
}

// The shutdown rule, on the window's own engines: an operation that looks at
// the cancel flag stops and is released; one inside a step that does not look
// is left running once the limit has passed.
TEST(StopRunningOperations, StopsWhatWatchesTheFlagAndGivesUpOnTheRestAtTheLimit) {
  MainWindow window(application());
  EXPECT_TRUE(stop_running_operations(window, 0ms));

  Installer& installer = *window.linker->installer();
  Updater& updater = *window.linker->updater();
  std::atomic<bool> saw_cancel{false};
  ASSERT_TRUE(installer.start_operation_thread(new OrvelWorkerThread(new orvel::test::RecordingWorker([&] {
    while (!installer.cancel_requested()) std::this_thread::sleep_for(5ms);
    saw_cancel = true;
  }))));
  std::atomic<bool> release{false};
  ASSERT_TRUE(updater.start_operation_thread(new OrvelWorkerThread(new orvel::test::RecordingWorker([&] {
    while (!release) std::this_thread::sleep_for(5ms);
  }))));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(stop_running_operations(window, 300ms));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 250ms);  // the thread wait rounds to a coarse timer
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(saw_cancel);
  EXPECT_EQ(installer.current_thread, nullptr);
  EXPECT_TRUE(updater.cancel_requested());
  ASSERT_NE(updater.current_thread, nullptr);
  EXPECT_TRUE(updater.current_thread->isRunning());

  release = true;
  EXPECT_TRUE(stop_running_operations(window, 5s));
  EXPECT_EQ(updater.current_thread, nullptr);
}

}  // namespace
