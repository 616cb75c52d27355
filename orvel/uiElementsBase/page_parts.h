#pragma once
// The pieces the wizard pages build alike: the bordered message panel, the
// large page icon, the title, captions, bars, the status spinner, the action
// buttons and their row, and the end of the program.

#include <QString>
#include <string>

#include "orvel/uiElementsBase/animation.h"
#include "orvel/uiElementsBase/buttons.h"
#include "orvel/uiElementsBase/containers.h"
#include "orvel/uiElementsBase/icons.h"
#include "orvel/uiElementsBase/labels.h"
#include "orvel/uiElementsBase/progressbar.h"

class OrvelLinker;

namespace orvel::ui::parts {

// 20 pixels on every side: the margins of the pages and of their panel.
QMargins page_padding();
// The rounded, bordered panel that shows a page's message or status.
OrvelTextPanel* make_message_panel(const char* name);
// `image` tinted `tint`, 140 by 140 pixels.
Icon* make_page_icon(const std::string& image, const char* tint, const char* name, OrvelLinker* linker);
// A 12-pixel caption in the light shade.
OrvelLabel* make_caption(const QString& text, const char* name);
// A page's 16-pixel bold heading in the light shade, named "title_label".
OrvelLabel* make_page_title(const QString& text);
// A progress bar 40 pixels high.
OrvelHProgressBar* make_progress_bar(const char* name);
// The 22-pixel spinner shown beside a status line; hidden until shown.
OrvelSpinner* make_status_spinner(const char* name);
ActionButton* make_button(const char* caption, const char* name, const std::string& style, const std::string& icon,
                          const char* tint, OrvelLinker* linker);
// `left` then `right`, 5 pixels apart.
HContainer* make_button_row(ActionButton* left, ActionButton* right);
// `exit` with no code on the application object: the event loop returns 0.
void end_program(OrvelLinker* linker);

}  // namespace orvel::ui::parts
