#pragma once
// What the install wizard's finish and error pages share: the message panel,
// the large icon, the buttons and their row, and the end of the program.

#include <string>

#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/icons.h"
#include "orvel/uiElementsBase/labels.h"

class OrvelLinker;

namespace orvel::page_install::parts {

// Margins of the closing pages and of their panel: 20 on every side.
QMargins page_padding();
orvel::ui::OrvelTextPanel* make_status_panel();
// `image` tinted `tint`, 140 by 140 pixels.
orvel::ui::Icon* make_page_icon(const std::string& image, const char* tint, const char* name, OrvelLinker* linker);
orvel::ui::ActionButton* make_button(const char* caption, const char* name, const std::string& style,
                                     const std::string& icon, const char* tint, OrvelLinker* linker);
// `left` then `right`, 5 pixels apart.
orvel::ui::HContainer* make_button_row(orvel::ui::ActionButton* left, orvel::ui::ActionButton* right);
// `exit` with no code on the application object: the event loop returns 0.
void end_program(OrvelLinker* linker);

}  // namespace orvel::page_install::parts
