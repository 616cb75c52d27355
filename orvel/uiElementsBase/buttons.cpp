/*
 * Provides title_case and the action button. title_case lowers the whole text, then walks it by
 * code point, giving each character its title-case form after an uncased one and its lower-case
 * form after a cased one; the two tables add cased characters and multi-character title forms that
 * Qt's per-character calls do not cover. ActionButton can title-case its label, and once it has an
 * icon it sizes that icon to the font height on each resize.
 */
#include "orvel/uiElementsBase/buttons.h"

#include <QChar>
#include <QFontMetrics>
#include <QIcon>
#include <QSize>
#include <QSizePolicy>
#include <algorithm>
#include <array>

#include "orvel/utilities/app_ops_qt.h"

namespace orvel::ui {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

struct MultiTitle {
  char32_t code;
  std::array<char32_t, 3> title;  // unused tail entries are 0
};

// Characters with the Cased property beyond the upper-, lower- and title-case
// letters (modifier letters, Roman numerals, circled letters, ...).
constexpr CodeRange kOtherCased[] = {
    {0x00AA, 0x00AA}, {0x00BA, 0x00BA}, {0x02B0, 0x02B8}, {0x02C0, 0x02C1}, {0x02E0, 0x02E4},
    {0x0345, 0x0345}, {0x037A, 0x037A}, {0x1D2C, 0x1D6A}, {0x1D78, 0x1D78}, {0x1D9B, 0x1DBF},
    {0x2071, 0x2071}, {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2160, 0x217F}, {0x24B6, 0x24E9},
    {0x2C7C, 0x2C7D}, {0xA69C, 0xA69D}, {0xA770, 0xA770}, {0xA7F8, 0xA7F9}, {0xAB5C, 0xAB5F},
    {0x10780, 0x10780}, {0x10783, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1F130, 0x1F149},
    {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

// Characters whose title-case form is more than one character.
constexpr MultiTitle kMultiCharTitle[] = {
    {0x00DF, {0x0053, 0x0073}},
    {0x0149, {0x02BC, 0x004E}},
    {0x01F0, {0x004A, 0x030C}},
    {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}},
    {0x0587, {0x0535, 0x0582}},
    {0x1E96, {0x0048, 0x0331}},
    {0x1E97, {0x0054, 0x0308}},
    {0x1E98, {0x0057, 0x030A}},
    {0x1E99, {0x0059, 0x030A}},
    {0x1E9A, {0x0041, 0x02BE}},
    {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}},
    {0x1F54, {0x03A5, 0x0313, 0x0301}},
    {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1FB2, {0x1FBA, 0x0345}},
    {0x1FB4, {0x0386, 0x0345}},
    {0x1FB6, {0x0391, 0x0342}},
    {0x1FB7, {0x0391, 0x0342, 0x0345}},
    {0x1FC2, {0x1FCA, 0x0345}},
    {0x1FC4, {0x0389, 0x0345}},
    {0x1FC6, {0x0397, 0x0342}},
    {0x1FC7, {0x0397, 0x0342, 0x0345}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}},
    {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}},
    {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313}},
    {0x1FE6, {0x03A5, 0x0342}},
    {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0345}},
    {0x1FF4, {0x038F, 0x0345}},
    {0x1FF6, {0x03A9, 0x0342}},
    {0x1FF7, {0x03A9, 0x0342, 0x0345}},
    {0xFB00, {0x0046, 0x0066}},
    {0xFB01, {0x0046, 0x0069}},
    {0xFB02, {0x0046, 0x006C}},
    {0xFB03, {0x0046, 0x0066, 0x0069}},
    {0xFB04, {0x0046, 0x0066, 0x006C}},
    {0xFB05, {0x0053, 0x0074}},
    {0xFB06, {0x0053, 0x0074}},
    {0xFB13, {0x0544, 0x0576}},
    {0xFB14, {0x0544, 0x0565}},
    {0xFB15, {0x0544, 0x056B}},
    {0xFB16, {0x054E, 0x0576}},
    {0xFB17, {0x0544, 0x056D}},
};

// A character counts as cased when Qt calls it lower, upper or title case, or when it falls in an
// inclusive range of kOtherCased.
bool is_cased(char32_t c) {
  if (QChar::isLower(c) || QChar::isUpper(c) || QChar::isTitleCase(c)) return true;
  return std::any_of(std::begin(kOtherCased), std::end(kOtherCased),
                     [c](const CodeRange& range) { return c >= range.first && c <= range.last; });
}

// Returns a QString because the result may need more than one UTF-16 unit.
QString full_lower(char32_t c) { return QString::fromUcs4(&c, 1).toLower(); }

QString full_title(char32_t c) {
  // Only the first matching entry is used; its non-zero parts are joined in order.
  for (const MultiTitle& entry : kMultiCharTitle) {
    if (entry.code != c) continue;
    QString result;
    for (char32_t part : entry.title) {
      if (part != 0) result += QString::fromUcs4(&part, 1);
    }
    return result;
  }
  // Any other character gets Qt's single-character title case.
  const char32_t title = QChar::toTitleCase(c);
  return QString::fromUcs4(&title, 1);
}

}  // namespace

QString title_case(const QString& text) {
  const QString lowered = text.toLower();
  QString result;
  // Reserves the lowered length in UTF-16 units; multi-character title forms can make the result
  // longer.
  result.reserve(lowered.size());
  bool previous_is_cased = false;
  for (const char32_t c : lowered.toUcs4()) {
    // The test looks at the previous lowered character, so "3rd place" becomes "3Rd Place": the
    // digit is not cased, so the r after it is title-cased.
    result += previous_is_cased ? full_lower(c) : full_title(c);
    previous_is_cased = is_cased(c);
  }
  return result;
}

// The button gets no Qt parent here.
ActionButton::ActionButton(const QString& text, OrvelLinker* linker, const QString& stylesheet,
                           bool text_auto_title)
    : QPushButton(text_auto_title ? title_case(text) : text, nullptr), has_icon(false), linker(linker) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setStyleSheet(stylesheet);
}

void ActionButton::set_icon(const QString& icon, const QString& color) {
  apply_icon(create_colored_pixmap(icon, color));
}

void ActionButton::set_icon(const std::string& icon, const QString& color) {
  set_icon(QString::fromStdString(icon), color);
}

void ActionButton::set_icon(const char* icon, const QString& color) { set_icon(QString::fromUtf8(icon), color); }

// A pixmap is used as given; the colour is ignored.
void ActionButton::set_icon(const QPixmap& icon, const QString&) { apply_icon(icon); }

void ActionButton::apply_icon(const QPixmap& pixmap) {
  has_icon = true;
  // Each call puts one more space before the current text.
  setText(" " + text());
  setIcon(QIcon(pixmap));
}

void ActionButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  if (!has_icon) return;
  // The icon side follows the font's line height, so a 16 pixel line height gives a 16 by 16 icon;
  // without an icon this does nothing.
  const int side = QFontMetrics(font()).height();
  setIconSize(QSize(side, side));
}

}  // namespace orvel::ui
