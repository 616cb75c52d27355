#pragma once
// Ready-made Qt style-sheet texts. Every text is derived from the colours,
// sizes and font settings in config.h and is handed whole to `setStyleSheet`.
// They are built once by `initialize_styles()` (called at the end of
// `initialize_constants()`, before any widget exists) and are read-only
// afterwards.

#include <string>

struct OrvelStyles {
  static inline std::string MAINWINDOW;
  static inline std::string VSCROLLAREA;
  static inline std::string PROGRESSBAR_DEFAULT;
  static inline std::string PROGRESSBAR_50PRERCENT;
  static inline std::string LABEL_SIZE_0;
  static inline std::string LABEL_SIZE_1;
  static inline std::string LABEL_SIZE_2;
  static inline std::string LABEL_SIZE_3;
  static inline std::string ACTION_BUTTON;
  static inline std::string ACTION_BUTTON_BLUE;
  static inline std::string ACTION_BUTTON_ORANGE;
  static inline std::string ACTION_BUTTON_RED;
  static inline std::string ACTION_BUTTON_FUCHSIA;
  static inline std::string ACTION_BUTTON_BOLD_BLUE;
  static inline std::string ACTION_BUTTON_BOLD_RED;
  static inline std::string TEXTPANEL;
  static inline std::string MD_TEXT_VIEWER;
  static inline std::string PLAIN_TEXT_VIEWER;
};

// Builds the 18 texts above, in declared order.
void initialize_styles();
