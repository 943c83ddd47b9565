#pragma once
// Unicode case mapping and character classes, with ASCII fast paths.
#include <cstdint>
#include <string>
#include <string_view>

namespace parlevo {

// Full Unicode lower-case mapping of a UTF-8 text.
std::string to_lower(std::string_view text);
bool is_lower_already(std::string_view text);  // to_lower would return the text unchanged
// Full Unicode upper-case mapping of a UTF-8 text ("ß" gives "SS").
std::string to_upper(std::string_view text);
bool is_white_space(char32_t c);    // the Unicode White_Space property
bool is_alphanumeric(char32_t c);   // alphabetic or numeric in Unicode
bool is_decimal_digit(char32_t c);  // general category Nd
// Decodes one UTF-8 character at `pos` (input assumed valid) and advances `pos`.
char32_t next_code_point(std::string_view text, std::size_t& pos);
// True when the bytes are well-formed UTF-8 (no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

}  // namespace parlevo
