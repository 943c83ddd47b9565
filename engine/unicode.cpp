#include "engine/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <simdjson.h>

namespace parlevo {

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Case mapping of a non-ASCII text in the root locale: the full, language-neutral mapping.
std::string map_case(std::string_view text, bool upper) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::StringPiece source(text.data(), static_cast<int32_t>(text.size()));
  if (upper)
    icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
  else
    icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

std::string ascii_case(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out)
    if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_case(text, 'A', 'a');
  return map_case(text, false);
}

std::string to_upper(std::string_view text) {
  if (is_ascii(text)) return ascii_case(text, 'a', 'A');
  return map_case(text, true);
}

bool is_lower_already(std::string_view text) {
  if (is_ascii(text)) {
    for (char c : text)
      if (c >= 'A' && c <= 'Z') return false;
    return true;
  }
  return to_lower(text) == text;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b = byte(pos);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t c = b & (0x3F >> extra);
  ++pos;
  for (int i = 0; i < extra && pos < text.size(); ++i, ++pos) c = (c << 6) | (byte(pos) & 0x3F);
  return c;
}

bool is_valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (!is_white_space(next_code_point(text, pos))) return false;
  return true;
}

}  // namespace parlevo
