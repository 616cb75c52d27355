/*
 * Builds the Qt style-sheet texts of OrvelStyles from the colour, size and font constants, which
 * are all compile-time values, so the result depends on no other start-up step. Each rule is held
 * as a selector plus its declarations. block lays rules out as indented text with a chosen
 * lead-in, separator and tail. Helpers produce the repeated parts: the scroll-bar rules of one
 * orientation, single-line label styles, progress bars and coloured buttons. initialize_styles
 * assigns every member once, and the exact whitespace of each text comes from the arguments it
 * passes to block.
 */
#include "orvel/config/styles.h"

#include <charconv>
#include <string>
#include <vector>

#include "orvel/config/config.h"

namespace {

// trailing is written verbatim after the ";", so extra spaces in it appear in the sheet.
struct Declaration {
  std::string property;
  std::string value;
  std::string trailing = {};  // text after the ";" on the same line
};

struct Rule {
  std::string selector;
  std::vector<Declaration> declarations;
};

// A block sheet: the lead-in, then the rules (selector line, one line per
// declaration indented four more, closing brace) joined by `separator`, then
// the tail.
std::string block(const std::string& lead_in, int indent, const std::string& separator, const std::string& tail,
                  const std::vector<Rule>& rules) {
  // With indent 12 the selector line gets 12 spaces and each declaration 16, for example "
  // background-color: transparent;". The closing brace has no newline after it; the separator or
  // the tail supplies one. An empty rule list yields just lead_in + tail.
  const std::string pad(static_cast<size_t>(indent), ' ');
  const std::string inner(static_cast<size_t>(indent) + 4, ' ');
  std::string text = lead_in;
  for (size_t i = 0; i < rules.size(); ++i) {
    // The separator goes only between rules, never before the first or after the last.
    if (i > 0) text += separator;
    text += pad + rules[i].selector + " {\n";
    for (const auto& d : rules[i].declarations) text += inner + d.property + ": " + d.value + ";" + d.trailing + "\n";
    text += pad + "}";
  }
  return text + tail;
}

std::string num(int value) { return std::to_string(value); }

// Shortest decimal form that reads back as the same value (0.7).
std::string num(double value) {
  // std::to_chars without a precision writes the shortest round-trip form, so 0.7 gives "0.7"
  // rather than the "0.700000" that std::to_string gives.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// px always appends "px", while font_size uses OrvelFont::UNIT.
std::string px(int value) { return num(value) + "px"; }
std::string font_size(int size) { return num(size) + OrvelFont::UNIT; }

// The eight scroll-bar rules of one orientation ("vertical" or "horizontal").
// Both orientations size the bar through "width".
std::vector<Rule> scroll_bar_rules(const std::string& orientation, bool handle_min_height) {
  const std::string bar = "QScrollBar:" + orientation;
  const std::string handle = "QScrollBar::handle:" + orientation;
  Rule handle_rule{handle,
                   {{"background", OrvelColor::SHADE_1}, {"border-radius", px(OrvelSizes::BORDER_RADIUS_0)}}};
  if (handle_min_height) handle_rule.declarations.push_back({"min-height", px(OrvelSizes::PADDING_2 * 2)});
  // The page and arrow-line areas get zero width and no background, so only the track and handle
  // are drawn.
  const std::vector<Declaration> hidden = {{"width", "0px"}, {"background", "none"}};
  return {
      {bar, {{"width", px(OrvelSizes::ELEMENT_THICKNESS_1)}, {"background", "transparent"}}},
      handle_rule,
      {handle + ":hover", {{"background", OrvelColor::SHADE_2}}},
      {handle + ":pressed", {{"background", OrvelColor::SHADE_3}}},
      {"QScrollBar::add-page:" + orientation, hidden},
      {"QScrollBar::sub-page:" + orientation, hidden},
      {"QScrollBar::add-line:" + orientation, hidden},
      {"QScrollBar::sub-line:" + orientation, hidden},
  };
}

// first is taken by value, so it can be extended and returned without changing the caller's
// vector.
std::vector<Rule> concat(std::vector<Rule> first, const std::vector<Rule>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A bare declaration list with no selector. label(12, 500) gives "font-size: 12px;
// background-color: transparent; color: #1C1B22; font-weight: 500;".
std::string label(int size, int weight) {
  return "font-size: " + font_size(size) + "; background-color: transparent; color: " + OrvelColor::SHADE_0 +
         "; font-weight: " + num(weight) + ";";
}

// Two rules at indent 20, with a blank line between them and a tail of a newline plus 16 spaces.
// The chunk's minimum width is 20px (BORDER_RADIUS_1 * 2), and only text_color differs between the
// two progress-bar styles.
std::string progress_bar(const char* text_color) {
  return block("\n", 20, "\n\n", "\n" + std::string(16, ' '),
               {{"QProgressBar",
                 {{"border-radius", px(OrvelSizes::BORDER_RADIUS_1)},
                  {"text-align", "center"},
                  {"background-color", OrvelColor::SHADE_1},
                  {"color", text_color},
                  {"font-size", font_size(OrvelFont::LABEL_SIZE_0)},
                  {"font-weight", num(OrvelFont::SEMIBOLD)}}},
                {"QProgressBar::chunk",
                 {{"border-radius", px(OrvelSizes::BORDER_RADIUS_1)},
                  {"background-color", OrvelColor::SHADE_3},
                  {"min-width", px(OrvelSizes::BORDER_RADIUS_1 * 2)}}}});
}

// Shared by coloured_button and ACTION_BUTTON, so every button text ends with a newline plus 12
// spaces.
const std::string BUTTON_TAIL = "\n" + std::string(12, ' ');

// The padding is num(0.7) + "em", that is "0.7em". The hover and pressed rules repeat the text
// colour and change only the background.
std::string coloured_button(int size, int weight, const char* base, const char* hover, const char* pressed,
                            const char* text) {
  return block("\n", 16, "\n", BUTTON_TAIL,
               {{"QPushButton",
                 {{"font-size", font_size(size)},
                  {"font-weight", num(weight)},
                  {"padding", num(OrvelFont::LABEL_SPACING) + OrvelFont::LABEL_SPACING_UNIT},
                  {"background-color", base},
                  {"color", text},
                  {"border-radius", px(OrvelSizes::BORDER_RADIUS_0)},
                  {"border", "none"}}},
                {"QPushButton:hover", {{"background-color", hover}, {"color", text}}},
                {"QPushButton:pressed", {{"background-color", pressed}, {"color", text}}}});
}

}  // namespace

void initialize_styles() {
  using C = OrvelColor;
  using F = OrvelFont;

  // A single declaration with no selector, applied to the widget it is set on.
  OrvelStyles::MAINWINDOW = std::string("background-color: ") + C::SHADE_0 + ";";

  // Nine rules at indent 12, joined by single newlines: the transparent, borderless QScrollArea
  // first, then the eight vertical scroll-bar rules.
  OrvelStyles::VSCROLLAREA =
      block("\n", 12, "\n", "\n" + std::string(8, ' '),
            concat({{"QScrollArea", {{"background-color", "transparent"}, {"border", "none"}}}},
                   scroll_bar_rules("vertical", false)));

  OrvelStyles::PROGRESSBAR_DEFAULT = progress_bar(C::SHADE_3);
  OrvelStyles::PROGRESSBAR_50PRERCENT = progress_bar(C::SHADE_1);

  OrvelStyles::LABEL_SIZE_0 = label(F::LABEL_SIZE_0, F::SEMIBOLD);
  OrvelStyles::LABEL_SIZE_1 = label(F::LABEL_SIZE_1, F::SEMIBOLD);
  OrvelStyles::LABEL_SIZE_2 = label(F::LABEL_SIZE_2, F::BOLD);
  OrvelStyles::LABEL_SIZE_3 = label(F::LABEL_SIZE_3, F::BOLD);

  // Unlike the coloured buttons, this one pads by a literal 0.75em, and on press it gains a 1px
  // SHADE_2 border over the SHADE_0 background.
  OrvelStyles::ACTION_BUTTON =
      block("\n", 16, "\n", BUTTON_TAIL,
            {{"QPushButton",
              {{"font-size", font_size(F::LABEL_SIZE_0)},
               {"font-weight", num(F::REGULAR)},
               {"padding", "0.75em"},
               {"background-color", C::SHADE_1},
               {"color", C::SHADE_3},
               {"border-radius", px(OrvelSizes::BORDER_RADIUS_0)},
               {"border", "none"}}},
             {"QPushButton:hover", {{"background-color", C::SHADE_2}, {"color", C::SHADE_3}}},
             {"QPushButton:pressed",
              {{"background-color", C::SHADE_0},
               {"color", C::SHADE_3},
               {"border-radius", px(OrvelSizes::BORDER_RADIUS_0)},
               {"border", std::string("1px solid ") + C::SHADE_2}}}});

  OrvelStyles::ACTION_BUTTON_BLUE =
      coloured_button(F::LABEL_SIZE_0, F::SEMIBOLD, C::BLUE_1, C::BLUE_2, C::BLUE_3, C::WHITE);
  OrvelStyles::ACTION_BUTTON_ORANGE =
      coloured_button(F::LABEL_SIZE_0, F::SEMIBOLD, C::ORANGE_1, C::ORANGE_2, C::ORANGE_3, C::WHITE);
  OrvelStyles::ACTION_BUTTON_RED = coloured_button(F::LABEL_SIZE_0, F::SEMIBOLD, C::RED_1, C::RED_2, C::RED_3, "white");
  OrvelStyles::ACTION_BUTTON_FUCHSIA =
      coloured_button(F::LABEL_SIZE_0, F::SEMIBOLD, C::FUCHSIA_1, C::FUCHSIA_2, C::FUCHSIA_3, "white");
  // The bold variants use LABEL_SIZE_1 (14px) and weight 700 instead of 12px and 500.
  OrvelStyles::ACTION_BUTTON_BOLD_BLUE =
      coloured_button(F::LABEL_SIZE_1, F::BOLD, C::BLUE_1, C::BLUE_2, C::BLUE_3, "white");
  OrvelStyles::ACTION_BUTTON_BOLD_RED =
      coloured_button(F::LABEL_SIZE_1, F::BOLD, C::RED_1, C::RED_2, C::RED_3, "white");

  // With a single rule, the empty separator is never used, and the empty tail makes the text end
  // at "}".
  OrvelStyles::TEXTPANEL = block("\n", 12, "", "",
                                 {{"QLabel",
                                   {{"color", C::SHADE_3},
                                    {"background-color", "transparent"},
                                    {"font-size", font_size(F::LABEL_SIZE_0)},
                                    {"font-weight", num(F::SEMIBOLD)},
                                    {"padding", px(OrvelSizes::PADDING_1)}}}});

  // The "text-align" line of both viewers carries three spaces after its ";".
  const Declaration align_left{"text-align", "left", "   "};

  // The lead-in has a space before its newline, and rules are separated by blank lines. There are
  // eighteen rules: QTextEdit, its focus rule, then eight vertical and eight horizontal scroll-bar
  // rules.
  OrvelStyles::MD_TEXT_VIEWER =
      block(" \n", 12, "\n\n", "",
            concat(concat({{"QTextEdit",
                            {{"background-color", "transparent"},
                             {"color", C::SHADE_3},
                             {"padding", px(OrvelSizes::PADDING_1)},
                             align_left,
                             {"border", "none"},
                             {"font-size", font_size(F::LABEL_SIZE_0)},
                             {"font-weight", num(F::SEMIBOLD)}}},
                           {"QTextEdit:focus", {{"outline", "none"}}}},
                          scroll_bar_rules("vertical", false)),
                   scroll_bar_rules("horizontal", false)));

  // Same layout as the Markdown viewer, but the vertical handle gets the 40px minimum height, and
  // the main rule sets no font size or weight.
  OrvelStyles::PLAIN_TEXT_VIEWER =
      block(" \n", 12, "\n\n", "",
            concat(concat({{"QPlainTextEdit",
                            {{"background-color", "transparent"},
                             {"color", C::SHADE_3},
                             {"padding", px(OrvelSizes::PADDING_1)},
                             align_left,
                             {"border", "none"}}},
                           {"QPlainTextEdit:focus", {{"outline", "none"}}}},
                          scroll_bar_rules("vertical", true)),
                   scroll_bar_rules("horizontal", false)));
}
