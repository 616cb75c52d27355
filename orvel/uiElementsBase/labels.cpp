/*
 * Builds the text widgets. OrvelLabel wraps a QLabel in a transparent horizontal container and
 * keeps its colour inside the label's style sheet, rewritten through recolored_style_sheet. The
 * text panel, box label and Markdown viewer are rounded panels holding one inner widget, and their
 * box-colour setters go to the panel's set_color. The Markdown viewer reads local files here,
 * while its URL fetch is built in a separate unit.
 */
#include "orvel/uiElementsBase/labels.h"

#include <QFile>
#include <QSizePolicy>
#include <QStringDecoder>
#include <QStringList>
#include <stdexcept>

namespace orvel::ui {

QString recolored_style_sheet(const QString& style_sheet, const QString& hex_color) {
  // Example: "font-size: 12px; color: #fff" splits into "font-size: 12px" and " color: #fff". The
  // trimmed second piece matches and is replaced, and the join gives "font-size: 12px; color:
  // #000;". "background-color" never matches, because its trimmed piece does not begin with
  // "color".
  QStringList pieces = style_sheet.split(';', Qt::KeepEmptyParts);
  for (QString& piece : pieces) {
    if (piece.trimmed().startsWith(QStringLiteral("color"), Qt::CaseSensitive)) {
      piece = "color: " + hex_color;
      // Only the first match is rewritten; a sheet with no colour declaration comes back without
      // one, so the colour is then not applied at all.
      break;
    }
  }
  return pieces.join(QStringLiteral("; ")) + ";";
}

OrvelLabel::OrvelLabel(const QString& text, const QString& stylesheet, const QString& color,
                       const QMargins& margins)
    : HContainer(margins) {
  // The label starts without a parent; addWidget reparents it into the container.
  label = new QLabel(text);
  label->setStyleSheet(stylesheet);
  // This runs after the caller's sheet is set, so `color` takes effect only if that sheet already
  // holds a colour declaration.
  update_color(color);
  layout()->addWidget(label);
}

void OrvelLabel::setText(const QString& text) { label->setText(text); }

void OrvelLabel::update_color(const QString& hex_color) {
  label->setStyleSheet(recolored_style_sheet(label->styleSheet(), hex_color));
}

void OrvelLabel::clear() { label->clear(); }

// The designated initialisers must follow RoundedRectOptions' field order; spacing is left out and
// stays 0.
OrvelTextPanel::OrvelTextPanel(const TextPanelOptions& options)
    : VRoundedRectContainer({.color = options.color,
                             .radius = options.radius,
                             .margins = options.margins,
                             .border_color = options.border_color,
                             .border_thickness = options.border_thickness,
                             .enter_color = options.enter_color,
                             .enter_border_color = options.enter_border_color}) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  text_panel = new QLabel();
  text_panel->setStyleSheet(to_qstring(OrvelStyles::TEXTPANEL));
  text_panel->setWordWrap(true);
  text_panel->setAlignment(Qt::AlignCenter);
  layout()->addWidget(text_panel);
}

void OrvelTextPanel::setText(const QString& text) { text_panel->setText(text); }

void OrvelTextPanel::clear() { text_panel->clear(); }

// No enter colours are passed, so the box never reacts to hovering.
OrvelBoxLabel::OrvelBoxLabel(const QString& text, const BoxLabelOptions& options)
    : HRoundedRectContainer({.color = options.box_color,
                             .radius = options.box_radius,
                             .margins = options.margins,
                             .border_color = options.box_border_color,
                             .border_thickness = options.box_border_thickness}) {
  // The inner label has zero margins, so `options.margins` alone sets the gap between the box edge
  // and the text.
  label = new OrvelLabel(text, options.stylesheet, options.color, QMargins(0, 0, 0, 0));
  layout()->addWidget(label);
}

void OrvelBoxLabel::update_text(const QString& text) { label->setText(text); }

void OrvelBoxLabel::update_color(const QString& hex_color) { label->update_color(hex_color); }

void OrvelBoxLabel::update_box_color(const QString& hex_color) { set_color(hex_color); }

void OrvelBoxLabel::clear() { label->clear(); }

OrvelMDTextViewer::OrvelMDTextViewer(const MDTextViewerOptions& options)
    : VRoundedRectContainer({.color = options.box_color,
                             .radius = options.box_radius,
                             .margins = options.margins,
                             .border_color = options.box_border_color,
                             .border_thickness = options.box_border_thickness}) {
  text_viewer = new QTextEdit();
  text_viewer->setReadOnly(true);
  text_viewer->setStyleSheet(to_qstring(OrvelStyles::MD_TEXT_VIEWER));
  layout()->addWidget(text_viewer);
}

void OrvelMDTextViewer::update_box_color(const QString& hex_color) { set_color(hex_color); }

void OrvelMDTextViewer::load_md_file(const QString& file_path) {
  // The view is cleared before any step that can throw.
  text_viewer->clear();
  QFile file(file_path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("Cannot open " + file_path.toStdString() + ": " + file.errorString().toStdString());
  }
  const QByteArray bytes = file.readAll();
  // readAll reports no failure itself, so the device error is checked afterwards.
  if (file.error() != QFileDevice::NoError) {
    throw std::runtime_error("Cannot read " + file_path.toStdString() + ": " + file.errorString().toStdString());
  }
  file.close();
  // The decoder records invalid byte sequences instead of failing, so hasError is checked after
  // decode.
  QStringDecoder decoder(QStringConverter::System);
  QString content = decoder.decode(bytes);
  if (decoder.hasError()) {
    throw std::runtime_error("Cannot decode " + file_path.toStdString() + " in the system text encoding");
  }
  // CRLF is replaced before lone CR. In the reverse order, "a\r\nb" would become "a\n\nb", an
  // extra blank line.
  content.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  content.replace(QChar('\r'), QChar('\n'));
  text_viewer->setMarkdown(content);
}

void OrvelMDTextViewer::setText(const QString& text) { text_viewer->setText(text); }

}  // namespace orvel::ui
