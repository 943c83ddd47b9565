#pragma once
// Masking of e-mail addresses and phone numbers in a record's texts.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json.hpp"
#include "engine/records.hpp"

namespace parlevo {

inline constexpr std::string_view EMAIL_PATTERN = R"([\w.\-]+@[\w.\-]+\.\w+)";
inline constexpr std::string_view PHONE_PATTERN = R"((\+?\d{1,3}[-.\s]?)?\(?\d{3}\)?[-.\s]?\d{3}[-.\s]?\d{4})";
inline constexpr std::string_view EMAIL_REPLACEMENT = "[EMAIL_REDACTED]";
inline constexpr std::string_view PHONE_REPLACEMENT = "[PHONE_REDACTED]";

// The two patterns, compiled once per conversion and shared by all workers. \w, \d and \s
// mean Unicode's word characters, decimal digits and white space.
class PiiPatterns {
 public:
  PiiPatterns();
  ~PiiPatterns();
  PiiPatterns(const PiiPatterns&) = delete;
  PiiPatterns& operator=(const PiiPatterns&) = delete;

  // The text with every e-mail address, then every phone number, replaced; none when nothing
  // matched.
  std::optional<std::string> mask(std::string_view text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> email_, phone_;
};

// The pattern with \w, \d and \s spelt out as Unicode properties.
std::string with_unicode_classes(std::string_view pattern);

// Masks every text value of the record (not texts inside arrays or objects); texts it makes
// are stored in `texts`, which must live as long as the record.
void mask_pii(ChatRecord& record, const PiiPatterns& patterns, Arena& texts);

}  // namespace parlevo
