/*
 * Assembles the third-party notices page: a title, a read-only fixed-width text box and a Back
 * button to the home page. Nothing is read at construction. The first showEvent calls
 * notices_text, which reads the main notices file and then each regular file of the licences
 * folder through read, and joins the parts with a rule of equals signs. The loaded flag keeps
 * later shows from reading again.
 */
#include "orvel/pageHome/notices_page.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStringList>
#include <algorithm>

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/mainwindow.h"
#include "orvel/platform/platform.h"
#include "orvel/uiElementsBase/page_parts.h"
#include "orvel/uiElementsBase/qt_text.h"
#include "orvel/utilities/log.h"

namespace orvel::page_home {

using orvel::ui::to_qstring;
using namespace orvel::ui::parts;

namespace {

// Goes between two parts: a blank line, 79 equals signs, then a blank line.
const QString kSeparator = QStringLiteral("\n\n") + QString(79, '=') + QStringLiteral("\n\n");

// Strips line feeds only, at both ends: "\n\nabc\n" gives "abc", and a text of nothing but line
// feeds gives an empty text.
QString without_outer_line_feeds(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && text[start] == '\n') ++start;
  while (end > start && text[end - 1] == '\n') --end;
  return text.mid(start, end - start);
}

// The file name less its last extension; leading dots start no extension.
QString heading_of(const QString& name) {
  qsizetype leading = 0;
  while (leading < name.size() && name[leading] == '.') ++leading;
  const qsizetype dot = name.lastIndexOf('.');
  // "MIT.txt" gives "MIT" and "a.tar.gz" gives "a.tar". ".gitignore" stays whole because its dot
  // at 0 is not past the 1 leading dot, and "LICENSE" stays whole because it has no dot.
  return dot > leading ? name.left(dot) : name;
}

// Paths as the platform compares them: letter case and slash kind ignored on
// Windows, exact elsewhere.
QString normalized_case(const QString& path) {
  // Used only to tell whether a listed file is the main notices file.
  if (orvel::platform::platform_name() != "Windows") return path;
  QString folded = path.toLower();
  folded.replace('/', '\\');
  return folded;
}

}  // namespace

NoticesPage::NoticesPage(MainWindow* mainwindow, OrvelLinker* linker)
    : orvel::ui::VContainer(page_padding(), OrvelSizes::PADDING_2),
      mainwindow(mainwindow),
      linker(linker) {
  title_label = make_page_title("Third-Party Notices");

  orvel::ui::RoundedRectOptions box;
  box.radius = OrvelSizes::BORDER_RADIUS_1;
  box.color = OrvelColor::SHADE_0;
  box.border_color = QString(OrvelColor::SHADE_2);
  box.border_thickness = 1;
  text_box = new orvel::ui::VRoundedRectContainer(box);

  text_viewer = new QPlainTextEdit();
  text_viewer->setObjectName("text_viewer");
  text_viewer->setReadOnly(true);
  text_viewer->setUndoRedoEnabled(false);
  text_viewer->setStyleSheet(to_qstring(OrvelStyles::PLAIN_TEXT_VIEWER));
  text_viewer->setFont(text_font());
  text_box->layout()->addWidget(text_viewer);

  back_button = make_button("Back", "back_button", OrvelStyles::ACTION_BUTTON, OrvelIcons::CANCEL, OrvelColor::SHADE_3,
                            linker);
  connect(back_button, &QPushButton::clicked, mainwindow, &MainWindow::show_home_page);

  layout()->addWidget(title_label, 0, Qt::AlignCenter);
  layout()->addWidget(text_box, 1);
  layout()->addWidget(back_button, 0, Qt::AlignCenter);
}

void NoticesPage::showEvent(QShowEvent* event) {
  orvel::ui::VContainer::showEvent(event);
  // Reading waits until the page is first shown, so building the window reads no files.
  if (loaded) return;
  text_viewer->setPlainText(notices_text());
  loaded = true;
}

QFont NoticesPage::text_font() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (orvel::platform::platform_name() == "Windows") {
    // Consolas is tried first, and the system's own fixed font stays as the fallback family.
    font.setFamilies({QStringLiteral("Consolas"), font.family()});
  }
  font.setPixelSize(OrvelFont::LABEL_SIZE_0);
  return font;
}

QString NoticesPage::read(const std::string& path) {
  const QString file_name = to_qstring(path);
  QFile file(file_name);
  QByteArray bytes;
  bool ok = file.open(QIODevice::ReadOnly);
  if (ok) {
    bytes = file.readAll();
    // readAll can stop short on a read error, so the device error is checked as well as the open.
    ok = file.error() == QFileDevice::NoError;
  }
  if (!ok) {
    orvel::log::error("Could not read " + path, file.errorString().toStdString());
    // A file that fails yields a visible line in place of its text, so the other notices still
    // show.
    return QStringLiteral("This notice could not be loaded: ") + file_name;
  }
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  QString text = QString::fromUtf8(bytes);
  // Windows line ends are replaced before lone carriage returns; the other order would turn each
  // "\r\n" into two line feeds.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace('\r', '\n');
  return without_outer_line_feeds(text);
}

QString NoticesPage::notices_text() const {
  // The main notices file always comes first, even when it cannot be read.
  QStringList parts{read(OrvelPath::THIRD_PARTY_NOTICES_PATH)};

  // Unsorted listing, then a stable sort: names that fold alike keep the
  // order of the listing. A folder that cannot be listed gives no names.
  const QDir folder(to_qstring(OrvelPath::LICENSES_DIR));
  QStringList names =
      folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  std::stable_sort(names.begin(), names.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });

  const QString main_file = normalized_case(to_qstring(OrvelPath::THIRD_PARTY_NOTICES_PATH));
  for (const QString& name : names) {
    const std::string path = OrvelPath::join({OrvelPath::LICENSES_DIR, name.toStdString()});
    const QString file_name = to_qstring(path);
    // Skips folders and anything else that is not a regular file.
    if (!QFileInfo(file_name).isFile()) continue;
    // The main file is skipped when it lies in the licences folder, so it does not appear twice.
    if (normalized_case(file_name) == main_file) continue;
    const QString heading = heading_of(name);
    // One dash per code point rather than per UTF-16 unit, so characters outside the Basic
    // Multilingual Plane count once.
    const QString underline(heading.toUcs4().size(), '-');
    parts.append(heading + "\n" + underline + "\n\n" + read(path));
  }
  return parts.join(kSeparator);
}

}  // namespace orvel::page_home
