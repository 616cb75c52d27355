// Linked only into the test build of the program (installer_loopback): when
// ORVEL_WINDOW_REPORT names a file, the program rewrites that file ten times a
// second with every visible widget that carries an object name, its place on
// the screen and its text, so that a test can find a button and click it with
// the real pointer of the X server. The report observes; it never acts.
//
// File format, one widget per line, fields separated by tabs:
//   path  x  y  width  height  enabled  text
// `path` joins the object names of the named ancestors and the widget with
// "/"; x and y are screen coordinates of the widget's top-left corner; in the
// text a backslash, tab, line feed and carriage return are written as two
// characters each (a backslash, then the backslash itself, "t", "n" or "r").
// The line "report <n>", n counting the reports written, comes first, then
// the lines "window <id> <x> <y> <width> <height> <title>", one for each
// visible top-level window.

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include "orvel/uiElementsBase/progressbar.h"

namespace {

QString escaped(QString text) {
  text.replace('\\', "\\\\");
  text.replace('\t', "\\t");
  text.replace('\n', "\\n");
  text.replace('\r', "\\r");
  return text;
}

QString widget_text(const QWidget* widget) {
  if (const auto* bar = qobject_cast<const orvel::ui::OrvelHProgressBar*>(widget)) {
    return QString::number(bar->value());
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) return edit->toPlainText().left(4000);
  if (const auto* edit = qobject_cast<const QTextEdit*>(widget)) return edit->toPlainText().left(4000);
  // The toolkit's composite labels hold their text in one inner QLabel.
  if (const auto* label = widget->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) return label->text();
  return {};
}

QString named_path(const QWidget* widget) {
  QStringList names;
  for (const QWidget* at = widget; at; at = at->parentWidget()) {
    if (!at->objectName().isEmpty()) names.prepend(at->objectName());
  }
  return names.join('/');
}

void write_report(const QString& file_name) {
  static qint64 count = 0;
  QString report = QStringLiteral("report %1\n").arg(++count);
  const auto windows = QApplication::topLevelWidgets();
  for (const QWidget* window : windows) {
    if (!window->isVisible() || !window->isWindow()) continue;
    const QRect frame = window->geometry();
    report += QStringLiteral("window %1 %2 %3 %4 %5 %6\n")
                  .arg(window->winId())
                  .arg(frame.x())
                  .arg(frame.y())
                  .arg(frame.width())
                  .arg(frame.height())
                  .arg(escaped(window->windowTitle()));
  }
  for (const QWidget* window : windows) {
    if (!window->isVisible()) continue;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(const_cast<QWidget*>(window));
    for (const QWidget* widget : widgets) {
      if (widget->objectName().isEmpty() || !widget->isVisible()) continue;
      const QPoint corner = widget->mapToGlobal(QPoint(0, 0));
      report += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\n")
                    .arg(named_path(widget))
                    .arg(corner.x())
                    .arg(corner.y())
                    .arg(widget->width())
                    .arg(widget->height())
                    .arg(widget->isEnabled() ? 1 : 0)
                    .arg(escaped(widget_text(widget)));
    }
  }
  QSaveFile file(file_name);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(report.toUtf8());
  file.commit();
}

void start_window_report() {
  const QString file_name = qEnvironmentVariable("ORVEL_WINDOW_REPORT");
  if (file_name.isEmpty()) return;
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(100);
  QObject::connect(timer, &QTimer::timeout, [file_name] { write_report(file_name); });
  timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_window_report)
