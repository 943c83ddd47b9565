#include "engine/masking.hpp"

#include <bitset>
#include <stdexcept>
#include <utility>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "engine/unicode.hpp"

namespace parlevo {

struct PiiPatterns::Compiled {
  pcre2_code* code;
  explicit Compiled(std::string_view pattern) {
    std::string expanded = with_unicode_classes(pattern);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expanded.data()), expanded.size(), PCRE2_UTF | PCRE2_UCP, &error,
                         &offset, nullptr);
    if (!code) throw std::logic_error("a built-in pattern does not compile");
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  }
  ~Compiled() { pcre2_code_free(code); }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
};

namespace {

constexpr std::size_t PHONE_MIN_DIGITS = 10;  // \d{3} \d{3} \d{4}

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One match record per thread, enough for the whole match of either pattern.
pcre2_match_data* thread_match_data() {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
  return data.get();
}

// Replaces every leftmost, non-overlapping match; none when there was no match.
std::optional<std::string> replace_all(const pcre2_code* code, std::string_view text, std::string_view replacement) {
  pcre2_match_data* match = thread_match_data();
  std::optional<std::string> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    int found = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, PCRE2_NO_UTF_CHECK,
                            match, nullptr);
    if (found < 0) break;
    const PCRE2_SIZE* span = pcre2_get_ovector_pointer(match);
    if (!out) out.emplace();
    out->append(text.substr(from, span[0] - from));
    out->append(replacement);
    from = span[1] > span[0] ? span[1] : span[1] + 1;  // neither pattern matches empty text
  }
  if (out && from < text.size()) out->append(text.substr(from));
  return out;
}

// Calls visit(begin, end) for each stretch of the text made only of characters the phone
// pattern can match (decimal digits, white space, "-", ".", "+", "(", ")") that holds enough
// digits for a number. A match never crosses such a stretch's end, so matching within each
// stretch finds exactly the matches of the whole text.
// The characters a phone number can be made of: decimal digits (Nd), and white space,
// "-", ".", "+", "(" and ")". Looked up in a table for the first 65,536 code points, which
// hold nearly every character of a chat text.
class PhoneCharacters {
 public:
  PhoneCharacters() {
    for (char32_t c = 0; c < TABLE_SIZE; ++c) {
      digit_[c] = is_decimal_digit(c);
      other_[c] = c == '-' || c == '.' || c == '+' || c == '(' || c == ')' || is_white_space(c);
    }
  }
  bool digit(char32_t c) const { return c < TABLE_SIZE ? digit_[c] : is_decimal_digit(c); }
  bool other(char32_t c) const { return c < TABLE_SIZE ? other_[c] : is_white_space(c); }

 private:
  static constexpr char32_t TABLE_SIZE = 0x10000;
  std::bitset<TABLE_SIZE> digit_, other_;
};

const PhoneCharacters& phone_characters() {
  static const PhoneCharacters table;
  return table;
}

template <class Visit>
void for_each_phone_stretch(std::string_view text, Visit visit) {
  const PhoneCharacters& chars = phone_characters();
  std::size_t start = 0, digits = 0;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t here = pos;
    bool inside = false;
    if (pos < text.size()) {
      auto byte = static_cast<unsigned char>(text[pos]);
      char32_t c = byte < 0x80 ? text[pos++] : next_code_point(text, pos);
      bool digit = chars.digit(c);
      digits += digit;
      inside = digit || chars.other(c);
    } else {
      ++pos;
    }
    if (inside) continue;
    if (digits >= PHONE_MIN_DIGITS) visit(start, here);
    start = pos;
    digits = 0;
  }
}

// At most the number of decimal digits in the text: its ASCII digits and the characters
// outside ASCII (counted by their first bytes), without decoding them. A plain loop that the
// compiler turns into vector instructions.
std::size_t possible_digits(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    count += static_cast<unsigned char>(byte - '0') < 10 || byte >= 0xC0;
  }
  return count;
}

// Whether the text holds at least `wanted` decimal digits; decodes only characters outside ASCII.
bool has_digits(std::string_view text, std::size_t wanted) {
  const PhoneCharacters& chars = phone_characters();
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size() && count < wanted;) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      count += static_cast<unsigned char>(byte - '0') < 10;
      ++pos;
    } else {
      count += chars.digit(next_code_point(text, pos));
    }
  }
  return count >= wanted;
}

std::optional<std::string> replace_phones(const pcre2_code* code, std::string_view text) {
  if (possible_digits(text) < PHONE_MIN_DIGITS || !has_digits(text, PHONE_MIN_DIGITS)) return std::nullopt;
  std::optional<std::string> out;
  std::size_t copied = 0;
  for_each_phone_stretch(text, [&](std::size_t begin, std::size_t end) {
    auto masked = replace_all(code, text.substr(begin, end - begin), PHONE_REPLACEMENT);
    if (!masked) return;
    if (!out) out.emplace();
    out->append(text.substr(copied, begin - copied));
    out->append(*masked);
    copied = end;
  });
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace

std::string with_unicode_classes(std::string_view pattern) {
  // \w as Unicode's word class: letters and other alphabetic characters, marks, decimal
  // digits, connector punctuation and the two joiners.
  static constexpr std::string_view WORD = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})";
  static constexpr std::string_view DIGIT = R"(\p{Nd})";
  static constexpr std::string_view SPACE = R"(\p{White_Space})";
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      char escaped = pattern[++i];
      std::string_view spelt = escaped == 'w' ? WORD : escaped == 'd' ? DIGIT : escaped == 's' ? SPACE : "";
      if (spelt.empty()) {
        out += c;
        out += escaped;
      } else if (in_class) {
        out += spelt;
      } else {
        out += '[';
        out += spelt;
        out += ']';
      }
      continue;
    }
    if (c == '[' && !in_class)
      in_class = true;
    else if (c == ']' && in_class)
      in_class = false;
    out += c;
  }
  return out;
}

PiiPatterns::PiiPatterns()
    : email_(std::make_unique<Compiled>(EMAIL_PATTERN)), phone_(std::make_unique<Compiled>(PHONE_PATTERN)) {}

PiiPatterns::~PiiPatterns() = default;

std::optional<std::string> PiiPatterns::mask(std::string_view text) const {
  // Most texts hold no "@" and no stretch of ten digits; they skip the patterns.
  std::optional<std::string> masked;
  if (text.find('@') != std::string_view::npos) masked = replace_all(email_->code, text, EMAIL_REPLACEMENT);
  std::string_view current = masked ? std::string_view(*masked) : text;
  if (auto phones = replace_phones(phone_->code, current)) masked = std::move(phones);
  return masked;
}

void mask_pii(ChatRecord& record, const PiiPatterns& patterns, Arena& texts) {
  std::vector<std::pair<KeyId, std::string>> changes;
  for (const Value& field : record.fields())
    if (field.is_string())
      if (auto masked = patterns.mask(field.as_string())) changes.emplace_back(field.key(), std::move(*masked));
  for (auto& [key, text] : changes) record.set_text(key, text, texts);
}

}  // namespace parlevo
