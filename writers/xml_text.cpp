#include "writers/xml_text.hpp"

#include <array>

#include "engine/unicode.hpp"

namespace parlevo {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Bytes that may need more than copying: the five special characters, the forbidden
// controls, and 0xEF, the lead byte of U+FFFE and U+FFFF.
constexpr std::array<bool, 256> NEEDS_CARE = [] {
  std::array<bool, 256> care{};
  for (int b = 0; b < 0x20; ++b) care[b] = b != '\t' && b != '\n' && b != '\r';
  for (unsigned char b : std::string_view("&<>\"'\xEF")) care[b] = true;
  return care;
}();

// What replaces the character at `i`, and its length in bytes; nothing when it is kept.
std::string_view replacement_at(std::string_view text, std::size_t i, std::size_t& length) {
  length = 1;
  switch (text[i]) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '\xEF':
      if (text.substr(i, 3) == "\xEF\xBF\xBE" || text.substr(i, 3) == "\xEF\xBF\xBF") {
        length = 3;
        return REPLACEMENT_CHARACTER;
      }
      return {};
    default: return REPLACEMENT_CHARACTER;  // a forbidden control character
  }
}

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// NameStartChar of XML 1.0 (fifth edition), without ":", which namespace-aware readers
// take as a prefix separator.
bool is_name_start_char(char32_t c) {
  return c == '_' || in(c, 'A', 'Z') || in(c, 'a', 'z') || in(c, 0xC0, 0xD6) || in(c, 0xD8, 0xF6) ||
         in(c, 0xF8, 0x2FF) || in(c, 0x370, 0x37D) || in(c, 0x37F, 0x1FFF) || in(c, 0x200C, 0x200D) ||
         in(c, 0x2070, 0x218F) || in(c, 0x2C00, 0x2FEF) || in(c, 0x3001, 0xD7FF) || in(c, 0xF900, 0xFDCF) ||
         in(c, 0xFDF0, 0xFFFD) || in(c, 0x10000, 0xEFFFF);
}

bool is_name_char(char32_t c) {
  return is_name_start_char(c) || c == '-' || c == '.' || in(c, '0', '9') || c == 0xB7 || in(c, 0x300, 0x36F) ||
         in(c, 0x203F, 0x2040);
}

}  // namespace

void append_xml_text(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!NEEDS_CARE[static_cast<unsigned char>(text[i])]) {
      ++i;
      continue;
    }
    std::size_t length;
    std::string_view replacement = replacement_at(text, i, length);
    if (replacement.empty()) {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    out.append(replacement);
    i += length;
    run = i;
  }
  out.append(text.substr(run));
}

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_text(out, text);
  return out;
}

std::string xml_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t start = pos;
    if (is_name_char(next_code_point(name, pos)))
      out.append(name.substr(start, pos - start));
    else
      out.push_back('_');
  }
  std::size_t first = 0;
  if (out.empty() || !is_name_start_char(next_code_point(out, first))) out.insert(0, 1, '_');
  return out;
}

}  // namespace parlevo
