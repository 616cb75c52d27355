// Installs on Linux through the real window (offscreen, clicks through the Qt
// test library) against the loopback release server, with archives built by
// libzip: a whole install, a resumed download, failing models and manifest,
// the licence server down, and the removal of the earlier product.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "orvel/engine/installer.h"
#include "orvel/linker.h"
#include "orvel/mainwindow.h"
#include "orvel/pageHome/home_page.h"
#include "orvel/pageInstall/error_page.h"
#include "orvel/pageInstall/install_page.h"
#include "orvel/pageInstall/license_page.h"
#include "orvel/pageInstall/page_manager.h"
#include "support/desktop_entry.h"
#include "support/loopback_server.h"
#include "support/release_fixture.h"
#include "support/release_server.h"
#include "support/test_environment.h"
#include "support/widget_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::page_install::InstallPage;
using orvel::page_install::InstallPageManager;
using orvel::test::FakeRelease;
using orvel::test::mode_of;
using orvel::test::Reply;

// qobject_cast gives null when the running instance is not a QApplication, so the window below
// would then get no application.
QApplication* application() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

// Expected both as the last status the worker sends and as the install page's final label text.
const std::string kSuccessStatus = "Corvantis Vantrel - 2.4.0 installed successfully.";

// A shown window in a fresh home, its release server a loopback server that
// serves `release`.
struct InstallThroughWindow {
  // Members are built in declaration order: server first, so release_scope can take its origin,
  // and window last, so it is built under the scoped release server and the scoped home. Moving
  // window above them would point it elsewhere. The padding is handed to FakeRelease; the resume
  // test uses it to push the application archive past 4 MiB.
  explicit InstallThroughWindow(std::int64_t application_padding = 0)
      : release(orvel::test::make_temp_dir("release"), application_padding), release_scope(server.origin()) {
    // Registered before the window is shown, so the licence fetch that Install starts already
    // finds its file.
    release.serve(server);
    window.show();
  }

  InstallPageManager& wizard() { return *window.install_page_container; }
  InstallPage& page() { return *wizard().install_page; }
  // Page indices as these tests use them: 0 licence, 1 install, 2 finish, 3 error.
  int wizard_index() { return wizard().layout()->currentIndex(); }
  QString error_text() { return wizard().error_page->status_panel->text_panel->text(); }

  fs::path data() const { return home.data_home(); }
  fs::path user_data() const { return data() / "Corvantis" / "Corvantis Vantrel"; }
  fs::path configuration() const { return user_data() / "configuration.json"; }
  fs::path appimage() const { return home.path() / "Applications" / FakeRelease::APPIMAGE; }
  fs::path temp() const { return home.path() / ".cache" / "CorvantisTemp"; }

  // Home, Install, the agreement, Accept, Install; records the status texts.
  void start_install() {
    QTest::mouseClick(window.home_page_container->install_button, Qt::LeftButton);
    // Accept becomes visible only after a successful licence fetch, hence the wait of up to 10 s
    // before clicking it.
    auto* accept = wizard().license_page->accept_button;
    QTRY_VERIFY_WITH_TIMEOUT(accept->isVisible(), 10000);
    QTest::mouseClick(accept, Qt::LeftButton);
    ASSERT_EQ(wizard_index(), 1);
    QTest::mouseClick(page().install_button, Qt::LeftButton);
    // The worker thread exists only once Install has been clicked; statuses are recorded from this
    // point on.
    ASSERT_NE(page().installer->current_thread, nullptr);
    // The receiver is the connection's context object, so the lambda stays connected for as long
    // as this fixture's receiver lives.
    QObject::connect(static_cast<OrvelInstallWorker*>(page().installer->current_thread->worker()),
                     &OrvelInstallWorker::status_signal, &receiver,
                     [this](const QString& status) { statuses.push_back(status.toStdString()); });
  }

  // Waits for the finish (2) or the error page (3).
  int wait_for_end(int limit_ms = 60000) {
    // The index is read again after the wait, so a caller sees whatever page is current even if
    // the limit ran out.
    orvel::test::wait_until([&] { return wizard_index() >= 2; }, limit_ms);
    return wizard_index();
  }

  orvel::test::LoopbackServer server;
  FakeRelease release;
  orvel::test::ScopedReleaseServer release_scope;
  orvel::test::ScopedHome home;
  MainWindow window{application()};
  QObject receiver;
  std::vector<std::string> statuses;
};

TEST(InstallThroughTheWindow, LinuxInstallFetchesInOrderAndLeavesEverythingInPlace) {
  InstallThroughWindow run;
  run.start_install();
  ASSERT_EQ(run.wait_for_end(), 2) << run.error_text().toStdString();

  // The licence, the manifest, then the three archives, whole; the archives
  // asked for as they are, without a compressing encoding.
  std::vector<std::string> paths;
  // Every request must be a whole fetch, without Range, and any zip request may only ask for no
  // encoding or identity.
  for (const auto& request : run.server.requests()) {
    paths.push_back(request.path);
    EXPECT_FALSE(request.has_header("Range")) << request.path;
    if (!request.path.ends_with(".zip")) continue;
    const std::string encoding = request.header("Accept-Encoding");
    EXPECT_TRUE(encoding.empty() || encoding == "identity") << request.path << ": " << encoding;
  }
  // Exact order: licence, manifest, application, models, binaries. There are no retries and
  // nothing extra.
  EXPECT_EQ(paths, (std::vector<std::string>{FakeRelease::licence_path(), FakeRelease::manifest_path(),
                                             FakeRelease::application_path(), FakeRelease::models_path(),
                                             FakeRelease::binaries_path()}));

  EXPECT_EQ(mode_of(run.appimage()), 0755u);
  EXPECT_TRUE(orvel::test::read_file(run.appimage()).starts_with("#!/bin/sh\n"));
  EXPECT_TRUE(fs::is_regular_file(run.user_data() / "components" / FakeRelease::MODELS_FILE));
  EXPECT_TRUE(fs::is_regular_file(run.user_data() / "components" / FakeRelease::MODELS_README));
  EXPECT_EQ(mode_of(run.user_data() / "binaries" / FakeRelease::INSTALLER), 0755u);

  const std::string record = orvel::test::read_file(run.configuration());
  // The record may hold at most one newline, and only as its last character. "{...}\n" counts 1
  // and passes, while a pretty-printed, multi-line file fails.
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), record.ends_with("\n") ? 1 : 0) << record;
  const auto json = nlohmann::ordered_json::parse(record);
  EXPECT_EQ(json, nlohmann::ordered_json::parse(R"({"application_version": "2.4.0", "model_version": "3",
      "binaries_version": "1.8.0", "install_directory": )" +
                                                nlohmann::json((run.home.path() / "Applications").string()).dump() +
                                                "}"));
  // Walking items() of an ordered_json keeps the file's key order, so this pins the order in which
  // the keys were written.
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"application_version", "model_version", "binaries_version",
                                            "install_directory"}));
  EXPECT_EQ(mode_of(run.configuration()), 0600u);

  const fs::path entry = run.data() / "applications" / "corvantis.vantrel.desktop";
  // nullopt means the desktop entry passed validation; any other value holds the complaint.
  EXPECT_EQ(orvel::test::validate_desktop_entry(entry), std::nullopt);
  EXPECT_EQ(mode_of(entry), 0644u);
  EXPECT_TRUE(fs::is_regular_file(run.data() / "icons" / "hicolor" / "512x512" / "apps" / "vantrel.png"));

  // directory_iterator throws if the folder is missing, so this also requires the temp folder to
  // exist and to be empty.
  for (const auto& item : fs::directory_iterator(run.temp())) ADD_FAILURE() << "left behind: " << item.path();
  QTRY_COMPARE(run.page().total_progressbar->value(), 100);
  EXPECT_EQ(run.page().task_progress_label->label->text().toStdString(), kSuccessStatus);
  EXPECT_EQ(run.statuses.back(), kSuccessStatus);
}

TEST(InstallThroughTheWindow, ADownloadCutAtFourMebibytesResumesOnceFromThere) {
  // (10 << 20) - 2048 = 10483712 bytes of padding makes the application archive larger than the 4
  // MiB cut.
  InstallThroughWindow run((10 << 20) - 2048);
  const auto size = static_cast<std::int64_t>(fs::file_size(run.release.application_zip()));
  ASSERT_GT(size, 4 << 20);
  // The first answer stops after 4 << 20 = 4194304 bytes; the second honours Range, so the client
  // can continue.
  run.server.on_sequence(FakeRelease::application_path(),
                         {Reply::file(run.release.application_zip()).with_range().drop_after(4 << 20),
                          Reply::file(run.release.application_zip()).with_range()});
  run.start_install();
  ASSERT_EQ(run.wait_for_end(), 2) << run.error_text().toStdString();

  const auto requests = run.server.requests_for(FakeRelease::application_path());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].has_header("Range"));
  // The resume starts exactly at the byte count already received: 4194304.
  EXPECT_EQ(requests[1].header("Range"), "bytes=4194304-");
  // 10 MiB minus 4096 bytes is 10481664, which shows the appimage holds the whole padded
  // application, not just the first 4 MiB.
  EXPECT_GT(fs::file_size(run.appimage()), static_cast<std::uintmax_t>(10 << 20) - 4096);
  EXPECT_TRUE(fs::exists(run.configuration()));
}

TEST(InstallThroughTheWindow, ModelsThatFailFiveTimesEndOnTheErrorPageWithNothingRecorded) {
  InstallThroughWindow run;
  run.server.on(FakeRelease::models_path(), Reply::status_only(503));
  run.start_install();
  ASSERT_EQ(run.wait_for_end(), 3);

  // Five requests in all, so a 503 on the models is retried four times before the install gives
  // up.
  EXPECT_EQ(run.server.request_count(FakeRelease::models_path()), 5u);
  EXPECT_EQ(run.error_text(),
            "Unable to download the models, please check your internet connection. If the problem persists, please "
            "try again later, it may be a temporary issue on our end.");
  EXPECT_FALSE(fs::exists(run.configuration()));
  EXPECT_FALSE(fs::exists(run.temp() / "models_3.zip"));
  // Models come before binaries in the fetch order, so a models failure means the binaries are
  // never asked for.
  EXPECT_EQ(run.server.request_count(FakeRelease::binaries_path()), 0u);
}

TEST(InstallThroughTheWindow, AManifestThatCannotBeUsedEndsWithTheInitialisationErrorAndCreatesNothing) {
  const struct {
    const char* name;
    // A null reply is turned into a 500 at the call site below.
    std::optional<Reply> reply;  // std::nullopt: 500 on every request
    std::size_t requests;
  } cases[] = {
      {"500 three times", std::nullopt, 3},
      {"no LINUX section", Reply::text("WINDOWS:\n  APPLICATION: ['2.4.0']\n  MODEL: ['3']\n  BINARIES: ['1.8.0']\n"), 1},
      {"no MODEL list", Reply::text("LINUX:\n  APPLICATION: ['2.4.0']\n  BINARIES: ['1.8.0']\n"), 1},
      {"empty document", Reply::text(""), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallThroughWindow run;
    run.server.on(FakeRelease::manifest_path(), c.reply ? *c.reply : Reply::status_only(500));
    run.start_install();
    ASSERT_EQ(run.wait_for_end(), 3);
    EXPECT_EQ(run.error_text(), "Error initializing installer.");
    EXPECT_EQ(run.server.request_count(FakeRelease::manifest_path()), c.requests);
    // The streamed message is evaluated only when the check fails, that is when the folder has an
    // entry, so dereferencing the iterator is valid there.
    EXPECT_TRUE(fs::is_empty(run.data())) << fs::directory_iterator(run.data())->path();
    EXPECT_FALSE(fs::exists(run.home.path() / "Applications"));
  }
}

TEST(InstallThroughTheWindow, WithTheLicenceServerDownOnlyCancelIsOfferedAndItEndsWithZero) {
  std::string closed_origin;
  {
    // The server lives only inside this block, so its origin afterwards names a server that no
    // longer exists.
    orvel::test::LoopbackServer gone;
    closed_origin = gone.origin();
  }
  // The scope and home must exist before the window is built, so the window fetches from the
  // closed origin.
  orvel::test::ScopedReleaseServer scope(closed_origin);
  orvel::test::ScopedHome home;
  MainWindow window(application());
  window.show();
  auto& licence = *window.install_page_container->license_page;
  QTest::mouseClick(window.home_page_container->install_button, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(licence.text_viewer->text_viewer->toPlainText(),
                            QString("Unable to Fetch Data, Please check your internet connection."), 15000);
  EXPECT_TRUE(licence.cancel_button->isVisible());
  EXPECT_FALSE(licence.accept_button->isVisible());
  EXPECT_FALSE(licence.decline_button->isVisible());
  // Cancel on the licence page ends the event loop with 0, and nothing is written into the data
  // home.
  EXPECT_EQ(orvel::test::event_loop_result([&] { QTest::mouseClick(licence.cancel_button, Qt::LeftButton); }), 0);
  EXPECT_TRUE(fs::is_empty(home.data_home()));
}

// The earlier product, as its installation left it in `home`.
void plant_kolvane(const InstallThroughWindow& run) {
  orvel::test::write_file(run.home.path() / "Applications" / "Kolvane.AppImage", "old");
  const fs::path kolvane = run.data() / "Corvantis" / "Kolvane";
  orvel::test::write_file(kolvane / "components" / "model.bin", "old model");
  orvel::test::write_file(kolvane / "binaries" / "installer.AppImage", "old manager");
  // The earlier product's configuration is the user data that must survive its removal.
  orvel::test::write_file(kolvane / "configuration.json", "{}");
  orvel::test::write_file(run.data() / "applications" / "corvantis.kolv.desktop", "[Desktop Entry]\n");
}

TEST(InstallThroughTheWindow, TheEarlierProductIsRemovedAfterTheInstallAndItsUserDataStays) {
  InstallThroughWindow run;
  plant_kolvane(run);
  run.start_install();
  ASSERT_EQ(run.wait_for_end(), 2) << run.error_text().toStdString();

  EXPECT_FALSE(fs::exists(run.home.path() / "Applications" / "Kolvane.AppImage"));
  EXPECT_FALSE(fs::exists(run.data() / "Corvantis" / "Kolvane" / "components"));
  EXPECT_FALSE(fs::exists(run.data() / "applications" / "corvantis.kolv.desktop"));
  EXPECT_TRUE(fs::exists(run.data() / "Corvantis" / "Kolvane" / "configuration.json"));
  // The removal status is sent before the final success status, so the earlier product is removed
  // after the new install.
  const auto removing = std::find(run.statuses.begin(), run.statuses.end(), "Removing previous Kolvane installation");
  ASSERT_NE(removing, run.statuses.end());
  EXPECT_EQ(run.statuses.back(), kSuccessStatus);
  EXPECT_EQ(run.page().task_progress_label->label->text().toStdString(), kSuccessStatus);
}

TEST(InstallThroughTheWindow, AnEarlierProductThatCannotBeRemovedFailsTheInstallWhichStays) {
  InstallThroughWindow run;
  plant_kolvane(run);
  // A link where the earlier product's folder should be: the removal refuses it.
  const fs::path binaries = run.data() / "Corvantis" / "Kolvane" / "binaries";
  // create_directory_symlink fails when the path already exists, so the planted folder is deleted
  // first.
  fs::remove_all(binaries);
  fs::create_directory_symlink(orvel::test::make_temp_dir("elsewhere"), binaries);
  run.start_install();
  ASSERT_EQ(run.wait_for_end(), 3);

  EXPECT_TRUE(run.error_text().startsWith(
      "Corvantis Vantrel was installed successfully, but Kolvane could not be safely removed: "))
      << run.error_text().toStdString();
  // A failed removal leaves the new product installed and recorded.
  EXPECT_TRUE(fs::exists(run.appimage()));
  EXPECT_TRUE(fs::exists(run.configuration()));
  // No success status follows the removal status: the install stops there.
  EXPECT_EQ(run.statuses.back(), "Removing previous Kolvane installation");
}

}  // namespace
