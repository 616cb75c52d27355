/*
 * Decodes UTF-8 one code point at a time. next_code_point uses the lead byte to pick a sequence
 * length and a minimum value, then folds in each continuation byte. is_valid walks the text by
 * calling it repeatedly, stopping at the end or at the first failure.
 */
#include "orvel/utilities/utf8.h"

namespace orvel::utf8 {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& index) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) {
    ++index;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // The length is checked before any continuation byte is read, so a cut-off sequence is refused
  // rather than read past the end.
  if (index + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(index + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, which is below the three-byte minimum 0x800, so it is
  // refused as overlong.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  index += length;
  return value;
}

bool is_valid(std::string_view text) {
  for (std::size_t index = 0; index < text.size();) {
    if (!next_code_point(text, index)) return false;
  }
  return true;
}

}  // namespace orvel::utf8
