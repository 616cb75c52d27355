#pragma once
// Text widgets: the styled label whose colour lives in its style sheet, the
// box label and the centred text panel in rounded panels, and the Markdown
// viewer that fetches or reads a document.

#include <QLabel>
#include <QMargins>
#include <QString>
#include <QTextEdit>
#include <optional>

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/qt_text.h"

namespace orvel::ui {

// One QLabel in a transparent horizontal container. The text colour is the
// first declaration of the label's style sheet that begins with "color".
class OrvelLabel : public HContainer {
  Q_OBJECT
 public:
  explicit OrvelLabel(const QString& text, const QString& stylesheet = to_qstring(OrvelStyles::LABEL_SIZE_0),
                      const QString& color = OrvelColor::SHADE_3, const QMargins& margins = QMargins(0, 0, 0, 0));

  void setText(const QString& text);
  // Rewrites the colour declaration inside the label's style sheet.
  void update_color(const QString& hex_color);
  void clear();

  QLabel* label;
};

// The label's style sheet with its first "color..." declaration replaced by
// "color: <hex_color>"; the declarations are split at every ";" and joined
// again with "; " and a closing ";".
QString recolored_style_sheet(const QString& style_sheet, const QString& hex_color);

struct TextPanelOptions {
  QString color = OrvelColor::SHADE_0;
  int radius = 0;
  QMargins margins = QMargins(0, 0, 0, 0);
  std::optional<QString> border_color = std::nullopt;
  std::optional<int> border_thickness = std::nullopt;
  std::optional<QString> enter_color = std::nullopt;
  std::optional<QString> enter_border_color = std::nullopt;
};

// A centred, word-wrapped text in a vertical rounded panel.
class OrvelTextPanel : public VRoundedRectContainer {
  Q_OBJECT
 public:
  explicit OrvelTextPanel(const TextPanelOptions& options = {});

  void setText(const QString& text);
  void clear();

  QLabel* text_panel;
};

struct BoxLabelOptions {
  QString stylesheet = to_qstring(OrvelStyles::LABEL_SIZE_0);
  QString color = OrvelColor::SHADE_3;
  QMargins margins = QMargins(0, 0, 0, 0);  // between the box and the label
  int box_radius = 0;
  QString box_color = OrvelColor::SHADE_0;
  std::optional<QString> box_border_color = std::nullopt;
  std::optional<int> box_border_thickness = std::nullopt;
};

// One OrvelLabel in a horizontal rounded box without hover colours.
class OrvelBoxLabel : public HRoundedRectContainer {
  Q_OBJECT
 public:
  explicit OrvelBoxLabel(const QString& text, const BoxLabelOptions& options = {});

  void update_text(const QString& text);
  void update_color(const QString& hex_color);
  void update_box_color(const QString& hex_color);
  void clear();

  OrvelLabel* label;
};

struct MDTextViewerOptions {
  QMargins margins = QMargins(0, 0, 0, 0);
  int box_radius = 0;
  QString box_color = OrvelColor::SHADE_0;
  std::optional<QString> box_border_color = std::nullopt;
  std::optional<int> box_border_thickness = std::nullopt;
};

// A read-only, scrollable Markdown view in a vertical rounded panel.
class OrvelMDTextViewer : public VRoundedRectContainer {
  Q_OBJECT
 public:
  static constexpr const char* FALLBACK_TEXT = "Unable to Fetch Data, Please check your internet connection.";

  explicit OrvelMDTextViewer(const MDTextViewerOptions& options = {});

  void update_box_color(const QString& hex_color);
  // Fetches the document and shows it as Markdown. On any failure prints one
  // error line, shows FALLBACK_TEXT and returns false. Blocks for the fetch.
  bool load_md_url(const QString& url = to_qstring(OrvelServer::LICENSE_FILE_URL));
  // Reads a Markdown file (system text encoding, any line ends) and shows it.
  // Throws std::runtime_error when the file cannot be read or decoded; the
  // view is then left empty.
  void load_md_file(const QString& file_path);
  // Plain text or HTML, detected by the text area; never read as Markdown.
  void setText(const QString& text);

  QTextEdit* text_viewer;
};

}  // namespace orvel::ui
