/*
 * Checks the byte layout of the container that write_protobuf_container produces: 13 magic bytes,
 * a 32-bit little-endian record count, then each record's JSON behind its own 32-bit length. The
 * tests build the expected bytes independently, from u32_le and literal JSON or from the JSON
 * Lines writer, and compare them with the output. Successful outputs are also passed to
 * keep_output_with_records with their source JSON, and the last test lowers the field limit to
 * reach the refusals.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pieces.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

// Lowest byte first whatever the host's byte order: 24 gives 18 00 00 00 in hex.
std::string u32_le(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// Text after the last newline is always a line, even when empty: "a\nb" gives two lines, and "a\n"
// gives "a" and "". A trailing newline would therefore add a zero-length record to the expected
// container.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

std::string container_of(std::string_view json) {
  auto bytes = collect_text(write_protobuf_container, records_with_members(json));
  // EXPECT, since ASSERT cannot return from a function with a value; a failed write yields an
  // empty string and the caller goes on.
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : std::string();
}

}  // namespace

TEST(write_protobuf_container, empty_list_gives_the_17_byte_container) {
  std::string bytes = container_of("[]");
  // The explicit length keeps the four NUL bytes of the count, where a plain literal would end at
  // the first.
  EXPECT_EQ(bytes, std::string("TOLLMARCH_PB\x01\0\0\0\0", 17));
  EXPECT_EQ(bytes.substr(0, 13), PROTOBUF_MAGIC);
  keep_output_with_records(bytes, "pb", "[]");
}

// The count, then each record's length in bytes directly before its compact JSON.
TEST(write_protobuf_container, frames_each_record_behind_its_length) {
  constexpr std::string_view RECORDS = R"([{"a": 1}, {"text": "Gr\u00fc\u00dfe\n\ud83d\ude00"}, {}])";
  const std::string second = "{\"text\":\"Gr\u00fc\u00dfe\\n\U0001F600\"}";
  ASSERT_EQ(second.size(), 24u);  // bytes, where the text has 19 characters
  std::string bytes = container_of(RECORDS);
  EXPECT_EQ(bytes, std::string(PROTOBUF_MAGIC) + u32_le(3) + u32_le(7) + R"({"a":1})" + u32_le(24) + second +
                       u32_le(2) + "{}");
  keep_output_with_records(bytes, "pb", RECORDS);
}

TEST(write_protobuf_container, holds_every_kind_of_value) {
  RecordList records = records_with_members(VALUE_KINDS);
  std::string bytes = container_of(VALUE_KINDS);
  std::string expected = std::string(PROTOBUF_MAGIC) + u32_le(3);
  // The records' texts are the JSON Lines of the same records.
  for (const std::string& line : lines_of(text_of(write_jsonl, records)))
    expected += u32_le(static_cast<std::uint32_t>(line.size())) + line;
  EXPECT_EQ(bytes, expected);
  keep_output_with_records(bytes, "pb", VALUE_KINDS);
}

TEST(write_protobuf_container, keeps_the_order_across_pieces) {
  const std::string json = many_records_json(3 * RECORDS_PER_PIECE + 5);
  auto bytes = collect_text(write_protobuf_container, records_of(json));
  ASSERT_TRUE(bytes) << bytes.error();
  // The count sits directly behind the 13 magic bytes. Five records beyond three full pieces leave
  // a partly filled last one.
  EXPECT_EQ(bytes->substr(13, 4), u32_le(3 * RECORDS_PER_PIECE + 5));
  keep_output_with_records(*bytes, "pb", json);
}

// Counts and lengths beyond their 32-bit fields are refused, never wrapped (the limit is lowered
// here; the format's own is 2^32 - 1).
TEST(write_protobuf_container, refuses_counts_and_lengths_beyond_their_fields) {
  RecordList records = records_with_members(R"([{"a": 1}, {"text": "longer than ten bytes"}, {"b": 2}])");
  {
    TextSink sink;
    Output out(sink);
    // The limit applies to the count first: 3 exceeds 2, so not even the magic is written.
    auto written = write_protobuf_capped(records, {}, out, 2);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "PROTOBUF container cannot hold 3 records: its record count is a 32-bit field "
              "(at most 2)");
    EXPECT_EQ(sink.text(), "");
  }
  {
    TextSink sink;
    Output out(sink);
    // Here the count of 3 passes, as do the 7 bytes of {"a":1}; the second record is refused,
    // numbered from 1 in the message.
    auto written = write_protobuf_capped(records, {}, out, 10);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "PROTOBUF container cannot hold record 2: its JSON text is longer than a 32-bit "
              "length field holds (at most 10 bytes)");
  }
  TextSink sink;
  Output out(sink);
  EXPECT_TRUE(write_protobuf_capped(records, {}, out, 34));  // the longest text is 34 bytes
}
