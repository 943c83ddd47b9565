#pragma once
// What every XML-based output writes, so that each of its files parses.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace parlevo {

// xml_escape's five entities, and every character that XML 1.0 forbids (control characters
// other than tab, line feed and carriage return; U+FFFE and U+FFFF) as U+FFFD.
void append_xml_text(std::string& out, std::string_view text);
std::string xml_text(std::string_view text);
// An element name XML 1.0 accepts: characters not allowed in a name become "_", and a name
// that is empty or does not begin with a name-start character gets a "_" in front.
std::string xml_name(std::string_view name);
// A whole number in decimal digits, as attribute values hold them.
inline void append_integer(std::string& out, std::int64_t number) {
  fmt::format_int digits(number);
  out.append(digits.data(), digits.size());
}

}  // namespace parlevo
