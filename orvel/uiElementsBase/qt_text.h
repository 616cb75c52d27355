#pragma once
// Text conversions shared by the widget toolkit: the constants hold UTF-8
// texts (std::string or string literals), the widgets take QString.

#include <QString>
#include <string_view>

namespace orvel::ui {

inline QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A colour or thickness counts as given when it holds a value and that value
// is not empty (colour) or not 0 (thickness).
template <class Optional>
bool is_given(const Optional& value) {
  if (!value.has_value()) return false;
  if constexpr (requires { value->isEmpty(); }) {
    return !value->isEmpty();
  } else {
    return *value != 0;
  }
}

}  // namespace orvel::ui
