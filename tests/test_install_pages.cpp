// The install wizard's pages on their own: the wizard's forward-only switches,
// the licence page's fetch and buttons, the install page's bars, folder
// choice, Install and Cancel, and the closing pages' buttons.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include "orvel/application.h"
#include "orvel/config/config.h"
#include "orvel/engine/installer.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/pageInstall/error_page.h"
#include "orvel/pageInstall/finish_page.h"
#include "orvel/pageInstall/install_page.h"
#include "orvel/pageInstall/license_page.h"
#include "orvel/pageInstall/page_manager.h"
#include "orvel/platform/platform.h"
#include "support/loopback_server.h"
#include "support/recording_launcher.h"
#include "support/release_fixture.h"
#include "support/release_server.h"
#include "support/test_environment.h"
#include "support/widget_testing.h"

namespace {

using namespace std::chrono_literals;
using orvel::page_install::InstallPage;
using orvel::page_install::InstallPageManager;
using orvel::test::event_loop_result;
using orvel::test::FakeRelease;
using orvel::test::Reply;

QApplication* application() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

// A shown window whose release server is a loopback server.
struct ShownWindow {
  ShownWindow() : release_scope(server.origin()) { window.show(); }

  InstallPageManager& wizard() { return *window.install_page_container; }
  InstallPage& install_page() { return *wizard().install_page; }
  int wizard_index() { return wizard().layout()->currentIndex(); }

  orvel::test::LoopbackServer server;
  orvel::test::ScopedReleaseServer release_scope;
  orvel::test::ScopedHome home;
  MainWindow window{application()};
};

// Opens the install wizard, waits (up to `limit`) until the licence page's
// fetch has ended, with its fallback text or with Accept, and expects the
// fallback text; what was printed meanwhile. A fetch that succeeds ends the
// wait at once instead of leaving it to run out.
std::string printed_until_licence_fallback(ShownWindow& shown, std::chrono::milliseconds limit = 5s) {
  auto& page = *shown.wizard().license_page;
  const std::string fallback = "Unable to Fetch Data, Please check your internet connection.";
  const auto shown_text = [&page] { return page.text_viewer->text_viewer->toPlainText().toStdString(); };
  const std::string out = orvel::test::printed([&] {
    shown.window.show_install_page();
    orvel::test::wait_until([&] { return shown_text() == fallback || page.accept_button->isVisible(); },
                            static_cast<int>(limit.count()));
  });
  EXPECT_EQ(shown_text(), fallback) << out;
  return out;
}

void click(QPushButton* button) {
  ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
  QTest::mouseClick(button, Qt::LeftButton);
}

TEST(InstallWizard, StartsOnTheLicencePageAndTheEngineEndsSwitchStraightToTheirPages) {
  MainWindow window(application());
  InstallPageManager& wizard = *window.install_page_container;
  EXPECT_EQ(wizard.layout()->currentIndex(), 0);
  EXPECT_EQ(wizard.current_widget(), wizard.license_page);

  window.linker->show_install_error_page("first message");
  EXPECT_EQ(wizard.layout()->currentIndex(), 3);
  window.linker->show_install_error_page("second message");
  EXPECT_EQ(wizard.error_page->status_panel->text_panel->text(), "second message");
  window.linker->show_install_error_page("");
  EXPECT_EQ(wizard.error_page->status_panel->text_panel->text(), "");
  EXPECT_EQ(wizard.error_page->title_label->label->text(), "Installation Failed");

  window.linker->show_install_finish_page();
  EXPECT_EQ(wizard.layout()->currentIndex(), 2);
  EXPECT_EQ(wizard.finish_page->status_panel->text_panel->text(), "Corvantis Vantrel Installed Successfully!");
}

TEST(LicencePage, ShowsThePlaceholderThenTheAgreementWithDeclineAndAccept) {
  ShownWindow shown;
  FakeRelease release(orvel::test::make_temp_dir("release"));
  release.serve(shown.server);
  auto& page = *shown.wizard().license_page;
  EXPECT_TRUE(page.cancel_button->isVisibleTo(&page));
  EXPECT_FALSE(page.accept_button->isVisibleTo(&page));

  shown.window.show_install_page();
  EXPECT_EQ(page.text_viewer->text_viewer->toPlainText(), "Fetching License Agreement...");
  QTRY_VERIFY(page.accept_button->isVisible());
  EXPECT_TRUE(page.decline_button->isVisible());
  EXPECT_FALSE(page.cancel_button->isVisible());
  EXPECT_TRUE(page.text_viewer->text_viewer->toPlainText().startsWith("End-User Licence Agreement"));
  // Decline on the left of Accept.
  EXPECT_LT(page.decline_button->x(), page.accept_button->x());

  click(page.accept_button);
  EXPECT_EQ(shown.wizard_index(), 1);
}

TEST(LicencePage, AFailedFetchShowsTheFallbackAndOnlyCancelUntilAFetchSucceeds) {
  ShownWindow shown;
  auto& page = *shown.wizard().license_page;
  const std::string out = printed_until_licence_fallback(shown);
  EXPECT_TRUE(out.starts_with("[ERROR]: Error loading MD file from URL: ")) << out;
  EXPECT_TRUE(page.cancel_button->isVisible());
  EXPECT_FALSE(page.accept_button->isVisible());
  EXPECT_FALSE(page.decline_button->isVisible());

  // The next showing fetches again.
  FakeRelease release(orvel::test::make_temp_dir("release"));
  release.serve(shown.server);
  shown.window.show_home_page();
  shown.window.show_install_page();
  QTRY_VERIFY(page.accept_button->isVisible());
  EXPECT_FALSE(page.cancel_button->isVisible());
}

// A licence answer past the bound on documents is cut off while it arrives
// and shows the fallback, like a failed fetch.
TEST(LicencePage, AnAnswerPastTheBoundShowsTheFallback) {
  ShownWindow shown;
  shown.server.on(FakeRelease::licence_path(),
                  Reply::generated(std::int64_t{300} << 20).with_framing(Reply::Framing::Chunked));
  auto& page = *shown.wizard().license_page;
  const std::string out = printed_until_licence_fallback(shown);
  EXPECT_TRUE(out.starts_with("[ERROR]: Error loading MD file from URL: ")) << out;
  EXPECT_NE(out.find("larger than 4194304 bytes"), std::string::npos) << out;
  EXPECT_EQ(shown.server.request_count(FakeRelease::licence_path()), 1u);
  EXPECT_FALSE(page.accept_button->isVisible());
}

// A licence still arriving at its deadline (a byte a second, under its true
// length of 44 bytes) fails each of the three attempts after 30 s; the page
// then shows the fallback, as for any failed fetch. The three attempts and
// their pauses take 91 s; the upper bound leaves room for a loaded machine,
// and the lower bound 30 ms for curl ending each attempt a hair before our
// clock says 30 s. Without a deadline the first attempt gets the whole licence after 44 s,
// and the test fails then.
TEST(LicencePage, ALicenceThatTricklesShowsTheFallbackAfterEachAttemptsDeadline) {
  ShownWindow shown;
  shown.server.on(FakeRelease::licence_path(),
                  Reply::text("End-User Licence Agreement\n\nYou may use it.\n").trickle(1, 1s));
  auto& page = *shown.wizard().license_page;
  const auto start = std::chrono::steady_clock::now();
  const std::string out = printed_until_licence_fallback(shown, 110s);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(out.starts_with("[ERROR]: Error loading MD file from URL: ")) << out;
  EXPECT_NE(out.find("timed out"), std::string::npos) << out;
  EXPECT_EQ(shown.server.request_count(FakeRelease::licence_path()), 3u);
  EXPECT_GE(elapsed.count(), 90.97);
  EXPECT_LT(elapsed.count(), 110.0);
  EXPECT_TRUE(page.cancel_button->isVisible());
  EXPECT_FALSE(page.accept_button->isVisible());
}

TEST(ClosingButtons, EveryWayOutEndsTheLoopWithZero) {
  ShownWindow shown;
  auto& wizard = shown.wizard();
  const struct {
    const char* name;
    int page;
    QPushButton* button;
  } cases[] = {
      {"licence Cancel", 0, wizard.license_page->cancel_button},
      {"licence Decline", 0, wizard.license_page->decline_button},
      {"install Cancel before Install", 1, wizard.install_page->cancel_button},
      {"finish Exit", 2, wizard.finish_page->decline_button},
      {"error Exit", 3, wizard.error_page->decline_button},
      {"error Apply", 3, wizard.error_page->accept_button},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shown.window.show_install_page();
    wizard.show_widget(c.page);
    c.button->show();  // Decline shows only after a fetch
    EXPECT_EQ(event_loop_result([&] { QTest::mouseClick(c.button, Qt::LeftButton); }), 0);
  }
  // None of them started or stopped anything.
  EXPECT_EQ(wizard.install_page->installer->current_thread, nullptr);
  EXPECT_FALSE(wizard.install_page->installer->cancel_requested());
}

TEST(FinishPage, LaunchStartsTheInstalledApplicationThenEndsWithZeroEvenWhenTheStartFails) {
  ShownWindow shown;
  auto& wizard = shown.wizard();
  Installer& installer = *shown.window.linker->installer();
  installer.latest_application_version = "2.4.0";
  installer.latest_model_version = "3";
  installer.latest_binaries_version = "1.8.0";
  orvel::test::RecordingLauncher launcher;
  orvel::platform::ScopedService<orvel::platform::DetachedLauncher> scope(launcher);
  orvel::platform::ScopedPlatformName linux_name("Linux");
  wizard.show_finish_page();
  shown.window.show_install_page();
  auto* launch = wizard.finish_page->accept_button;
  EXPECT_EQ(launch->text(), " Launch");
  EXPECT_LT(wizard.finish_page->decline_button->x(), launch->x());

  EXPECT_EQ(event_loop_result([&] { QTest::mouseClick(launch, Qt::LeftButton); }), 0);
  ASSERT_EQ(launcher.calls().size(), 1u);
  EXPECT_EQ(launcher.calls()[0].program,
            (shown.home.path() / "Applications" / "Corvantis Vantrel.AppImage").string());
  EXPECT_TRUE(launcher.calls()[0].arguments.empty());

  launcher.fail_launch_with("Permission denied");
  std::optional<int> result;
  const std::string out =
      orvel::test::printed([&] { result = event_loop_result([&] { QTest::mouseClick(launch, Qt::LeftButton); }); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_TRUE(out.starts_with("[ERROR]: ")) << out;
}

TEST(InstallPage, AFreshPageShowsTheDefaultLocationCancelAndInstallAndNoBrowseButton) {
  ShownWindow shown;
  shown.wizard().show_install_page();
  shown.window.show_install_page();
  InstallPage& page = shown.install_page();
  EXPECT_EQ(page.path_label->label->text(), "Installation Path:");
  EXPECT_EQ(page.install_location_label->label->text().toStdString(), OrvelPath::APP_DEFAULT_INSTALL_DIR);
  EXPECT_EQ(page.task_progress_label->label->text(), "Current:");
  EXPECT_EQ(page.statistics_label->label->text(), "");
  EXPECT_EQ(page.total_progress_label->label->text(), "Total:");
  EXPECT_EQ(page.task_progressbar->value(), 0);
  EXPECT_EQ(page.total_progressbar->value(), 0);
  EXPECT_EQ(page.task_progressbar->height(), 40);
  EXPECT_FALSE(page.animation->isVisible());
  EXPECT_TRUE(page.cancel_button->isVisible());
  EXPECT_TRUE(page.install_button->isVisible());
  EXPECT_LT(page.cancel_button->x(), page.install_button->x());
  // The Browse button belongs to no window.
  EXPECT_EQ(page.browse_button->parentWidget(), nullptr);
  EXPECT_FALSE(page.browse_button->isVisible());
  EXPECT_EQ(page.findChild<QPushButton*>("browse_button"), nullptr);
}

TEST(InstallPage, TotalBarAddsTheTruncatedShareOfTheStepsDoneAndOfTheRunningTask) {
  MainWindow window(application());
  InstallPage& page = *window.install_page_container->install_page;
  const struct {
    int steps_done;
    int progress;
    int shown;
  } cases[] = {
      {0, 0, 0},   {0, 100, 16}, {1, 0, 16}, {1, 50, 24}, {2, 0, 33},   {3, 0, 50},
      {4, 0, 66},  {5, 0, 83},   {5, 100, 99}, {6, 0, 100}, {6, 100, 100}, {7, 0, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.steps_done) + " steps, " + std::to_string(c.progress) + "%");
    while (page.total_bar_current_step < c.steps_done) page.increase_total_step_counter();
    if (page.total_bar_current_step > c.steps_done) page.total_bar_current_step = c.steps_done;
    page.update_total_progressbar(c.progress);
    EXPECT_EQ(page.total_progressbar->value(), c.shown);
  }
  EXPECT_EQ(page.total_bar_current_step, 7);

  // Clearing the bar, or showing the page, keeps the count of steps done.
  page.total_bar_current_step = 2;
  page.update_task_progressbar(70);
  page.clear_total_progressbar();
  EXPECT_EQ(page.total_progressbar->value(), 0);
  page.update_total_progressbar(0);
  EXPECT_EQ(page.total_progressbar->value(), 33);
  window.show();
  window.show_install_page();
  window.install_page_container->show_install_page();
  EXPECT_EQ(page.task_progressbar->value(), 0);
  EXPECT_EQ(page.total_progressbar->value(), 0);
  EXPECT_EQ(page.total_bar_current_step, 2);
  page.increase_total_step_counter();
  EXPECT_EQ(page.total_progressbar->value(), 50);

  page.update_task_status("");
  EXPECT_EQ(page.task_progress_label->label->text(), "");
}

// Stands in for the folder dialog: answers `answer` and records what it was asked.
struct ChooserStandIn : orvel::page_install::FolderChooser {
  QString choose(QWidget* parent, const QString& caption, const QString& directory,
                 QFileDialog::Options options) override {
    asked_parent = parent;
    asked_caption = caption;
    asked_directory = directory;
    asked_options = options;
    ++calls;
    return answer;
  }
  QString answer;
  QWidget* asked_parent = nullptr;
  QString asked_caption;
  QString asked_directory;
  QFileDialog::Options asked_options;
  int calls = 0;
};

TEST(InstallPage, AChosenFolderGoesToTheEngineAndTheLocationBoxAsItIsAndACancelledChoiceChangesNothing) {
  MainWindow window(application());
  InstallPage& page = *window.install_page_container->install_page;
  Installer& installer = *page.installer;
  installer.latest_application_version = "2.4.0";
  installer.latest_model_version = "3";
  installer.latest_binaries_version = "1.8.0";
  orvel::platform::ScopedPlatformName linux_name("Linux");
  ChooserStandIn chooser;
  orvel::platform::ScopedService<orvel::page_install::FolderChooser> scope(chooser);

  chooser.answer = "/srv/some place/";
  page.browse();
  EXPECT_EQ(chooser.asked_parent, &page);
  EXPECT_EQ(chooser.asked_caption, "Select Folder");
  EXPECT_EQ(chooser.asked_directory, "");
  EXPECT_EQ(chooser.asked_options, QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
  EXPECT_EQ(page.install_location_label->label->text(), "/srv/some place/");
  EXPECT_EQ(installer.application_directories().at("app_install_dir"), "/srv/some place/");

  chooser.answer = "";
  page.browse();
  EXPECT_EQ(chooser.calls, 2);
  EXPECT_EQ(page.install_location_label->label->text(), "/srv/some place/");
  EXPECT_EQ(installer.application_directories().at("app_install_dir"), "/srv/some place/");
}

TEST(InstallPage, InstallStartsOnceAndGoesAwayCancelRaisesTheFlagAndEndsWithZero) {
  ShownWindow shown;
  // The manifest answers late, so the install is still running when Cancel is pressed.
  shown.server.on(FakeRelease::manifest_path(), Reply::text("LINUX: {}\n").delay_headers(2s));
  shown.wizard().show_install_page();
  shown.window.show_install_page();
  InstallPage& page = shown.install_page();

  click(page.install_button);
  EXPECT_FALSE(page.install_button->isVisible());
  EXPECT_TRUE(page.cancel_button->isVisible());
  EXPECT_FALSE(page.browse_button->isEnabled());
  ASSERT_NE(page.installer->current_thread, nullptr);

  EXPECT_EQ(event_loop_result([&] { QTest::mouseClick(page.cancel_button, Qt::LeftButton); }), 0);
  EXPECT_TRUE(page.installer->cancel_requested());
  // What the end of the program does after the loop.
  EXPECT_TRUE(stop_running_operations(shown.window, 10s));
}

}  // namespace
