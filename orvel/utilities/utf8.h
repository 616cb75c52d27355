#pragma once
// Strict UTF-8 decoding (no Qt): overlong forms, encoded surrogates, values
// beyond U+10FFFF and cut-off sequences are invalid.

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvel::utf8 {

// Decodes the sequence that starts at `text[index]` and moves `index` past it.
// std::nullopt, with `index` unchanged, when the sequence is not valid.
// `index` must be below `text.size()`.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& index);

// True when the whole text is valid UTF-8 (an empty text is).
bool is_valid(std::string_view text);

}  // namespace orvel::utf8
