#pragma once
// The action button: a push button with a title-cased caption, a caller's
// style sheet and an optional recoloured icon kept square and exactly as tall
// as the caption's font.

#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <string>

#include "orvel/config/config.h"
#include "orvel/config/styles.h"
#include "orvel/uiElementsBase/qt_text.h"

class OrvelLinker;

namespace orvel::ui {

// Lower-cases the text, then writes the first character of every word in
// title case; any character that is not a cased letter ends a word
// ("re-install now" -> "Re-Install Now", "DON'T STOP" -> "Don'T Stop").
// Uses the full Unicode case mappings ("ß" at a word start becomes "Ss").
QString title_case(const QString& text);

class ActionButton : public QPushButton {
  Q_OBJECT
 public:
  ActionButton(const QString& text, OrvelLinker* linker,
               const QString& stylesheet = to_qstring(OrvelStyles::ACTION_BUTTON), bool text_auto_title = true);

  // Puts an icon before the caption: an image file recoloured to `color`
  // (alpha kept), or a ready pixmap shown in its own colours. Each call adds
  // one space in front of the caption.
  void set_icon(const QString& icon, const QString& color = OrvelColor::SHADE_3);
  void set_icon(const std::string& icon, const QString& color = OrvelColor::SHADE_3);
  void set_icon(const char* icon, const QString& color = OrvelColor::SHADE_3);
  void set_icon(const QPixmap& icon, const QString& color = OrvelColor::SHADE_3);

  bool has_icon;
  OrvelLinker* linker;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply_icon(const QPixmap& pixmap);
};

}  // namespace orvel::ui
