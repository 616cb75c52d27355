// The notices page: how the notice files are found, ordered, headed, read and
// joined, that they are read once, the viewer's font, and the way back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "orvel/config/config.h"
#include "orvel/mainwindow.h"
#include "orvel/pageHome/notices_page.h"
#include "orvel/platform/platform.h"
#include "support/test_environment.h"

namespace {

namespace fs = std::filesystem;
using orvel::page_home::NoticesPage;
using orvel::test::write_file;

QApplication* application() { return qobject_cast<QApplication*>(QCoreApplication::instance()); }

// Points the licences folder and the main notices file at `folder` for a scope.
struct ScopedLicences {
  // Saves both path globals before overwriting them, so the destructor puts them back even when a
  // failed assertion ends the test early and later tests see the real paths.
  explicit ScopedLicences(const fs::path& folder)
      : saved_dir(OrvelPath::LICENSES_DIR), saved_main(OrvelPath::THIRD_PARTY_NOTICES_PATH) {
    OrvelPath::LICENSES_DIR = folder.string();
    // The main notices file is looked for inside the same folder, so each test writes
    // THIRD_PARTY_NOTICES.txt there to control it.
    OrvelPath::THIRD_PARTY_NOTICES_PATH = (folder / "THIRD_PARTY_NOTICES.txt").string();
  }
  ~ScopedLicences() {
    OrvelPath::LICENSES_DIR = saved_dir;
    OrvelPath::THIRD_PARTY_NOTICES_PATH = saved_main;
  }
  std::string saved_dir;
  std::string saved_main;
};

// The page of a shown window, after its first show.
QString shown_text(MainWindow& window) {
  // The window is shown before the page is switched to; the viewer is filled on that switch, as
  // the last test shows by finding it empty right after construction.
  window.show();
  window.show_notices_page();
  return window.notices_page_container->text_viewer->toPlainText();
}

// Separator placed between joined notices: a blank line, 79 equals signs, and a blank line. No
// separator follows the last notice.
const std::string kRule = "\n\n" + std::string(79, '=') + "\n\n";

// The main file comes first even though its name would sort later. Every other regular file
// follows by name with case ignored. Each is headed by its name without the last extension
// ("archive.tar.gz" becomes "archive.tar") and underlined with one dash per character. Hidden
// files count, symbolic links to files are read through, and the subfolder and the dangling link
// get no entry.
TEST(NoticesPage, MainFileFirstThenEveryOtherRegularFileByCaseInsensitiveNameUnderItsUnderlinedName) {
  const fs::path folder = orvel::test::make_temp_dir("licences");
  // Byte-order mark, CRLF and outer blank lines in the main file; trailing spaces stay.
  write_file(folder / "THIRD_PARTY_NOTICES.txt", "\xEF\xBB\xBF\r\n\r\nMain notices\r\nsecond line  \r\n\r\n");
  write_file(folder / "b.txt", "bee");
  // Leading blank lines are trimmed, and a lone carriage return counts as a line break, so this
  // file yields "ay" and "old mac line" as two lines.
  write_file(folder / "A.md", "\n\nay\rold mac line\n");
  write_file(folder / "C", "see");
  write_file(folder / "LICENSE", "licence");
  write_file(folder / "archive.tar.gz", "gz");
  write_file(folder / ".hidden", "hidden");
  write_file(folder / "empty.txt", "");
  // Bytes that are not valid UTF-8 are replaced one for one in the expected text rather than
  // dropped, and the file is still listed.
  write_file(folder / "broken.txt", std::string("bad \xFF\xFE bytes"));
  write_file(folder / "target" / "linked.txt", "linked content");
  // The link sits in the licences folder and points into the subfolder; its heading is the link's
  // own name, "link".
  fs::create_symlink(folder / "target" / "linked.txt", folder / "link.txt");
  // A link to nothing is skipped silently: it gets no heading and the page is not cut short.
  fs::create_symlink(folder / "nowhere.txt", folder / "dangling.txt");
  ScopedLicences scope(folder);

  MainWindow window(application());
  // The order traced: ".hidden" first because '.' sorts before letters, then A, archive.tar, b,
  // broken, C, empty, LICENSE, link, so upper and lower case interleave. The empty file still gets
  // its heading, followed by nothing before the next rule.
  const std::string expected = "Main notices\nsecond line  " + kRule +          //
                               ".hidden\n-------\n\nhidden" + kRule +            //
                               "A\n-\n\nay\nold mac line" + kRule +              //
                               "archive.tar\n-----------\n\ngz" + kRule +        //
                               "b\n-\n\nbee" + kRule +                           //
                               "broken\n------\n\nbad \xEF\xBF\xBD\xEF\xBF\xBD bytes" + kRule +  //
                               "C\n-\n\nsee" + kRule +                           //
                               "empty\n-----\n\n" + kRule +                      //
                               "LICENSE\n-------\n\nlicence" + kRule +           //
                               "link\n----\n\nlinked content";
  EXPECT_EQ(shown_text(window).toStdString(), expected);
}

TEST(NoticesPage, AMissingFolderLeavesOnlyTheMainFilesPlaceholderAndOneErrorLine) {
  // A path under a fresh temporary folder that is never created, so neither the licences folder
  // nor the main file exists.
  const fs::path folder = orvel::test::make_temp_dir("licences") / "missing";
  ScopedLicences scope(folder);
  MainWindow window(application());
  QString text;
  // The output captured around the first show is where the single error line must appear.
  const std::string out = orvel::test::printed([&] { text = shown_text(window); });
  const std::string main_file = (folder / "THIRD_PARTY_NOTICES.txt").string();
  EXPECT_EQ(text.toStdString(), "This notice could not be loaded: " + main_file);
  EXPECT_TRUE(out.starts_with("[ERROR]: Could not read " + main_file + ": ")) << out;
  // Exactly one printed line: the missing folder itself adds no second message, only the
  // unreadable main file is reported.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST(NoticesPage, ReadsOnceBackGoesHomeAndTheFontIsTheFixedPitchOneAtTwelvePixels) {
  const fs::path folder = orvel::test::make_temp_dir("licences");
  write_file(folder / "THIRD_PARTY_NOTICES.txt", "first");
  ScopedLicences scope(folder);
  MainWindow window(application());
  // Constructing the window reads nothing; the viewer stays empty until the page is first shown.
  EXPECT_EQ(window.notices_page_container->text_viewer->toPlainText(), "");
  EXPECT_EQ(shown_text(window), "first");

  auto* back = window.notices_page_container->back_button;
  EXPECT_EQ(back->text(), " Back");
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(window.page_manager_container->layout()->currentIndex(), MainWindow::HOME_PAGE);
  // Both a changed main file and a new file are ignored on the second show, so the notices are
  // read once per page and never reloaded.
  write_file(folder / "THIRD_PARTY_NOTICES.txt", "changed");
  write_file(folder / "new.txt", "new");
  EXPECT_EQ(shown_text(window), "first");

  const QFont font = window.notices_page_container->text_viewer->font();
  EXPECT_EQ(font.pixelSize(), 12);
  // On this platform the viewer takes the family of the system's fixed-pitch font, at 12 pixels.
  EXPECT_EQ(font.families().value(0), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  EXPECT_TRUE(window.notices_page_container->text_viewer->isReadOnly());
  {
    // The platform name override only affects pages built while it is in force, so a new page is
    // made inside the scope to see the Windows choice; the window's own page keeps its font.
    orvel::platform::ScopedPlatformName windows("Windows");
    NoticesPage page(&window, window.linker);
    EXPECT_EQ(page.text_viewer->font().families().value(0), "Consolas");
    EXPECT_EQ(page.text_viewer->font().pixelSize(), 12);
  }
}

}  // namespace
