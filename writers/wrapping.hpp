#pragma once
// Word wrapping of message texts for the writers that lay text out in lines.
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/unicode.hpp"

namespace parlevo {

// Words packed into lines of at most `width` bytes; never an empty list.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);
namespace wrapping {

enum ByteClass : std::uint8_t { WORD, SPACE, LINE_FEED, MAY_BE_SPACE };

// Every White_Space character above ASCII starts with one of the bytes C2, E1, E2 or E3 in
// UTF-8 (U+0085, U+00A0, U+1680, U+2000-U+205F, U+3000); characters with other bytes need no
// decoding. Continuation bytes count as word bytes: they only follow a character's first byte.
inline constexpr std::array<ByteClass, 256> BYTE_CLASSES = [] {
  std::array<ByteClass, 256> classes{};
  for (unsigned byte : {' ', '\t', '\v', '\f', '\r'}) classes[byte] = SPACE;
  classes['\n'] = LINE_FEED;
  for (unsigned byte : {0xC2, 0xE1, 0xE2, 0xE3}) classes[byte] = MAY_BE_SPACE;
  return classes;
}();

inline ByteClass byte_class(char byte) { return BYTE_CLASSES[static_cast<unsigned char>(byte)]; }

// The length of the white space character at `pos`, or 0 when it is none.
inline std::size_t white_space_length(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  return is_white_space(next_code_point(text, next)) ? next - pos : 0;
}

#ifdef __SSE2__
// Bit i set when byte i of the 16 at `p` is no WORD byte.
inline unsigned non_word_mask(const char* p) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto in_range = [&](char low, char count) {  // low <= byte < low + count + 1, unsigned
    __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(low));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(count)), offset);
  };
  __m128i found = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), in_range('\t', 4));
  found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xC2))));
  found = _mm_or_si128(found, in_range(static_cast<char>(0xE1), 2));
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}
#endif

// The first byte at or after `pos` that is no WORD byte, or the text's size. Words are short,
// so this runs once for every few bytes of a message; 16 bytes are tested at once.
inline std::size_t find_non_word_byte(std::string_view text, std::size_t pos) {
#ifdef __SSE2__
  for (; pos + 16 <= text.size(); pos += 16)
    if (unsigned mask = non_word_mask(text.data() + pos); mask != 0) return pos + std::countr_zero(mask);
#endif
  while (pos < text.size() && byte_class(text[pos]) == WORD) ++pos;
  return pos;
}

}  // namespace wrapping

// The words of a text (runs between Unicode white space) handed to `on_word(std::string_view)`,
// and `on_line_end()` after each line of the text (at every line feed and at the end).
template <class OnWord, class OnLineEnd>
void for_each_word(std::string_view text, OnWord&& on_word, OnLineEnd&& on_line_end) {
  using namespace wrapping;
  const std::size_t size = text.size();
  std::size_t pos = 0;
  for (;;) {
    for (; pos < size; ++pos) {  // white space and line ends up to the next word
      ByteClass kind = byte_class(text[pos]);
      if (kind == LINE_FEED) {
        on_line_end();
      } else if (kind == MAY_BE_SPACE) {
        std::size_t length = white_space_length(text, pos);
        if (length == 0) break;
        pos += length - 1;
      } else if (kind == WORD) {
        break;
      }
    }
    if (pos >= size) break;
    std::size_t start = pos;
    for (pos = find_non_word_byte(text, pos + 1); pos < size; pos = find_non_word_byte(text, pos + 1))
      if (byte_class(text[pos]) != MAY_BE_SPACE || white_space_length(text, pos) > 0) break;
    on_word(text.substr(start, pos - start));
  }
  on_line_end();
}

// wrap_text's lines handed to `emit(std::string_view)` one by one, built in `line`, so that a
// writer can reuse one buffer for every record.
template <class Emit>
void for_each_wrapped_line(std::string_view text, std::size_t width, std::string& line, Emit&& emit) {
  bool emitted = false;
  line.clear();
  auto finish_line = [&] {
    emit(std::string_view(line));
    emitted = true;
    line.clear();
  };
  for_each_word(
      text,
      [&](std::string_view word) {
        if (!line.empty() && line.size() + 1 + word.size() > width) finish_line();
        if (!line.empty()) line += ' ';
        line += word;
      },
      [&] {
        if (!line.empty()) finish_line();
      });
  if (!emitted) emit(std::string_view());
}

// wrap_text's line breaks, without building the lines: `on_line_start(offset)` for each line
// after the first, with the offset of its first word in `text`; gives the number of lines.
template <class OnLineStart>
std::size_t for_each_line_start(std::string_view text, std::size_t width, OnLineStart&& on_line_start) {
  // Packing only shortens a line's text, so one that fits whole is one line.
  if (text.size() <= width && text.find('\n') == std::string_view::npos) return 1;
  std::size_t lines = 0, length = 0;
  for_each_word(
      text,
      [&](std::string_view word) {
        if (length > 0 && length + 1 + word.size() > width) ++lines, length = 0;
        if (length == 0 && lines > 0) on_line_start(static_cast<std::size_t>(word.data() - text.data()));
        length += (length > 0 ? 1 : 0) + word.size();
      },
      [&] {
        if (length > 0) ++lines, length = 0;
      });
  return lines > 0 ? lines : 1;
}

// How many lines wrap_text gives, without building them.
inline std::size_t count_wrapped_lines(std::string_view text, std::size_t width) {
  return for_each_line_start(text, width, [](std::size_t) {});
}

// The words of wrap_text's lines, found again from the starts for_each_line_start gave:
// `on_word(std::string_view)` for each word and `on_line_end()` after each line, so that a
// text is wrapped once and drawn later.
template <class OnWord, class OnLineEnd>
void for_each_line_at(std::string_view text, std::span<const std::size_t> starts, OnWord&& on_word,
                      OnLineEnd&& on_line_end) {
  for (std::size_t k = 0; k <= starts.size(); ++k) {
    std::size_t begin = k == 0 ? 0 : starts[k - 1], end = k < starts.size() ? starts[k] : text.size();
    for_each_word(text.substr(begin, end - begin), on_word, [] {});
    on_line_end();
  }
}

}  // namespace parlevo
