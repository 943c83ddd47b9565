#include <bson/bson.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>

#include "convert/conversion.hpp"
#include "engine/pieces.hpp"
#include "engine/pipeline.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

std::string le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}
std::string i32(std::uint32_t value) { return le(value, 4); }
std::string i64(std::int64_t value) { return le(static_cast<std::uint64_t>(value), 8); }
std::string f64(double value) { return le(std::bit_cast<std::uint64_t>(value), 8); }
std::string text(std::string_view s) { return i32(static_cast<std::uint32_t>(s.size() + 1)) + std::string(s) + '\0'; }
std::string element(char type, std::string_view key, const std::string& payload) {
  return type + std::string(key) + '\0' + payload;
}
std::string document(const std::string& elements) {
  return i32(static_cast<std::uint32_t>(4 + elements.size() + 1)) + elements + '\0';
}
std::string records_document(const std::string& record_elements) {
  return document(element(0x04, "records", document(record_elements)));
}

std::string bson_of(std::string_view json) {
  auto bytes = collect_text(write_bson, records_with_members(json));
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : std::string();
}

}  // namespace

TEST(write_bson, empty_list_gives_the_19_byte_document) {
  std::string bytes = bson_of("[]");
  EXPECT_EQ(bytes, std::string("\x13\0\0\0\x04records\0\x05\0\0\0\0\0", 19));
  keep_output_with_records(bytes, "bson", "[]");
}

TEST(write_bson, wraps_the_records_in_one_array_keyed_by_index) {
  constexpr std::string_view RECORDS = R"([{"a": 1}, {"b": "x", "c": true}])";
  std::string bytes = bson_of(RECORDS);
  EXPECT_EQ(bytes,
            records_document(element(0x03, "0", document(element(0x12, "a", i64(1)))) +
                             element(0x03, "1", document(element(0x02, "b", text("x")) + element(0x08, "c", "\x01")))));
  keep_output_with_records(bytes, "bson", RECORDS);
}

// record_to_bson: one element per key, its type by the kind of value.
TEST(record_to_bson, maps_each_kind_of_value) {
  struct Case {
    std::string_view value;
    char type;
    std::string payload;
  };
  const Case cases[] = {
      {"null", 0x0A, ""},
      {"true", 0x08, "\x01"},
      {"false", 0x08, std::string(1, '\0')},
      {"9223372036854775807", 0x12, i64(INT64_MAX)},
      {"-9223372036854775808", 0x12, i64(INT64_MIN)},
      {"-1", 0x12, i64(-1)},
      {"-0", 0x12, i64(0)},
      {"9223372036854775808", 0x01, f64(9223372036854775808.0)},
      {"18446744073709551615", 0x01, f64(18446744073709551616.0)},
      {"123456789012345678901234567890", 0x01, f64(1.2345678901234568e29)},
      {"1.5", 0x01, f64(1.5)},
      {"1e2", 0x01, f64(100.0)},
      {"-0.0", 0x01, f64(-0.0)},
      {R"("a\u0000b\n\u00e9 \ud83d\ude00")", 0x02, text(std::string("a\0b\n\u00e9 \U0001F600", 11))},
      {R"("")", 0x02, text("")},
      {R"(["a", "b"])", 0x02, text(R"(["a","b"])")},
      {R"({"k": 1})", 0x02, text(R"({"k":1})")},
      {R"({"k": [1.0, {"x": null}]})", 0x02, text(R"({"k":[1.0,{"x":null}]})")},
      {"[]", 0x02, text("[]")},
      {"{}", 0x02, text("{}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    RecordList records = records_with_members("[{\"n\": " + std::string(c.value) + "}]");
    ASSERT_EQ(records.size(), 1u);
    auto bytes = record_to_bson(records[0]);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, document(element(c.type, "n", c.payload)));
  }
}

TEST(write_bson, keeps_every_kind_of_value_and_the_key_order) {
  std::string bytes = bson_of(VALUE_KINDS);
  RecordList records = records_with_members(VALUE_KINDS);
  std::string elements;
  for (std::size_t r = 0; r < records.size(); ++r) {
    auto record = record_to_bson(records[r]);
    ASSERT_TRUE(record) << record.error();
    elements += element(0x03, std::to_string(r), *record);
  }
  EXPECT_EQ(bytes, records_document(elements));
  keep_output_with_records(bytes, "bson", VALUE_KINDS);
}

// Pieces encoded in parallel join into one valid document, indexes running on.
TEST(write_bson, keeps_the_order_across_pieces) {
  const std::size_t count = 3 * RECORDS_PER_PIECE + 5;
  const std::string json = many_records_json(count);
  auto bytes = collect_text(write_bson, records_of(json));
  ASSERT_TRUE(bytes) << bytes.error();
  bson_t document;
  ASSERT_TRUE(bson_init_static(&document, reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  ASSERT_TRUE(bson_validate(&document, BSON_VALIDATE_UTF8, nullptr));
  bson_iter_t records, record;
  ASSERT_TRUE(bson_iter_init_find(&records, &document, "records"));
  ASSERT_TRUE(BSON_ITER_HOLDS_ARRAY(&records) && bson_iter_recurse(&records, &record));
  std::size_t seen = 0;
  while (bson_iter_next(&record)) {
    ASSERT_EQ(bson_iter_key(&record), std::to_string(seen));
    bson_iter_t field;
    ASSERT_TRUE(bson_iter_recurse(&record, &field) && bson_iter_find(&field, "i"));
    EXPECT_EQ(bson_iter_int64(&field), static_cast<std::int64_t>(seen));
    ++seen;
  }
  EXPECT_EQ(seen, count);
  keep_output_with_records(*bytes, "bson", json);
}

// A key holding NUL cannot be a BSON key: the first one, in list and record order, is named.
TEST(write_bson, refuses_a_key_holding_nul) {
  struct Case {
    std::string_view records;
    std::string error;
  };
  const Case cases[] = {
      {R"([{"a\u0000b": 1}])", R"(cstrings cannot contain null bytes: "a\0b")"},
      {R"([{"\u0000": null}])", R"(cstrings cannot contain null bytes: "\0")"},
      {R"([{"ok": 1}, {"x": 1, "q\"\\\n\u0001\u0000\u00e9": 2, "z\u0000": 3}, {"\u0000": 4}])",
       R"(cstrings cannot contain null bytes: "q\"\\\n\u{1}\0)"
       "\u00e9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    RecordList records = records_with_members(c.records);
    TextSink sink;
    Output out(sink);
    auto written = write_bson_capped(records, {}, out, BSON_MAX_DOCUMENT_SIZE);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    EXPECT_EQ(sink.text(), "");
    bool refused = false;
    for (const ChatRecord& record : records)
      if (auto one = record_to_bson(record); !one) {
        EXPECT_EQ(one.error(), c.error);
        refused = true;
        break;
      }
    EXPECT_TRUE(refused);
  }
}

// A document beyond the size BSON can state is refused before anything is written (the limit
// is lowered here; the format's own is 2^31 - 1 bytes).
TEST(write_bson, refuses_a_document_beyond_the_size_limit) {
  RecordList records = records_with_members(VALUE_KINDS);
  const std::string whole = bson_of(VALUE_KINDS);
  TextSink over;
  Output over_out(over);
  auto refused = write_bson_capped(records, {}, over_out, whole.size() - 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "BSON cannot hold this export: its document would be " + std::to_string(whole.size()) +
                                 " bytes, more than the " + std::to_string(whole.size() - 1) +
                                 " bytes a BSON document can hold");
  EXPECT_EQ(over.text(), "");
  TextSink exact;
  Output exact_out(exact);
  ASSERT_TRUE(write_bson_capped(records, {}, exact_out, whole.size()));
  EXPECT_EQ(exact.text(), whole);
  EXPECT_EQ(BSON_MAX_DOCUMENT_SIZE, 2147483647u);
}

// Through the conversion: each label streams the same bytes as its writer gives in memory (JSON
// Lines stay compact whatever `minify` says), and a refused export leaves the destination as it
// was.
TEST(run_conversion, writes_jsonl_bson_and_protobuf_and_leaves_the_destination_on_refusal) {
  TempDir dir;
  auto parsed = parse_json_document(many_records_json(3 * RECORDS_PER_PIECE + 5));
  ASSERT_TRUE(parsed);
  const std::optional<JsonDocument> input(std::move(*parsed));
  ConvertOptions options;
  options.filter = "All Data";
  const RecordList records = apply_filters(extract_records(*input), options, std::nullopt);
  const std::string dest = dir.path("out");
  auto expect_written = [&](const std::string& label, bool minify, const std::string& expected) {
    SCOPED_TRACE(label + (minify ? " minified" : ""));
    options.format = label;
    options.minify = minify;
    auto result = run_conversion(std::nullopt, input, options, dest);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(dest), expected);
  };
  const std::string jsonl = text_of(write_jsonl, records);
  expect_written("JSONL", false, jsonl);
  expect_written("JSONL", true, jsonl);
  expect_written("BSON", false, text_of(write_bson, records));
  expect_written("PROTOBUF", false, text_of(write_protobuf_container, records));

  dir.write("out", "earlier output");
  options.format = "BSON";
  options.minify = false;
  std::string input_path = dir.write("chat.json", R"([{"text": "hi", "a\u0000b": 1}])");
  auto result = run_conversion(input_path, std::nullopt, options, dest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), R"(cstrings cannot contain null bytes: "a\0b")");
  EXPECT_EQ(read_file(dest), "earlier output");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.root())) ++files;
  EXPECT_EQ(files, 2u);  // no temporary file left behind
}
