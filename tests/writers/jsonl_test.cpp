#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/pieces.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

// Compact JSON, one record a line, a line feed between lines and none after the last.
TEST(write_jsonl, writes_one_compact_line_per_record) {
  struct Case {
    const char* name;
    std::string_view records;
    std::string expected;
  };
  const Case cases[] = {
      {"no records: an empty file", "[]", ""},
      {"one record: no line feed after it", R"([{"a": 1}])", R"({"a":1})"},
      {"two records: one line feed", R"([{"a": 1}, {"b": [1, {"c": null}]}])", "{\"a\":1}\n{\"b\":[1,{\"c\":null}]}"},
      {"a line break is escaped, other letters stay UTF-8", R"([{"text": "Gr\u00fc\u00dfe\r\n\u4e2d \ud83d\ude00"}])",
       "{\"text\":\"Gr\u00fc\u00dfe\\r\\n\u4e2d \U0001F600\"}"},
      {"empty record", "[{}, {}]", "{}\n{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string jsonl = text_of(write_jsonl, records_with_members(c.records));
    EXPECT_EQ(jsonl, c.expected);
    keep_output_with_records(jsonl, "jsonl", c.records);
  }
}

TEST(write_jsonl, writes_every_kind_of_value_as_the_record_holds_it) {
  RecordList records = records_with_members(VALUE_KINDS);
  std::string jsonl = text_of(write_jsonl, records);
  EXPECT_EQ(jsonl, R"({"null":null,"yes":true,"no":false,"max":9223372036854775807,"min":-9223372036854775808,)"
                   R"("above":9223372036854775808,"top":18446744073709551615,"minus_zero":0,"neg":-1,"half":1.5,)"
                   R"("exp":100.0,"negative_zero_double":-0.0,"tiny":5e-324,)"
                   "\"text\":\"caf\u00e9 \u4e2d\u6587 \U0001F600\\nline\\u0000nul \\\"q\\\" \\\\ \\t end\","
                   R"("tags":["a","b"],"meta":{"k":1,"deep":[{"x":null},2.5]},"empty_text":"","empty_list":[],)"
                   R"("empty_object":{}})"
                   "\n{\"text\":\"second\",\"caf\u00e9 key\":\"\u00e9\"}\n{}");
  keep_output_with_records(jsonl, "jsonl", VALUE_KINDS);
}

// Records formatted in parallel pieces come out in order, each line whole.
TEST(write_jsonl, keeps_the_order_across_pieces) {
  const std::string json = many_records_json(3 * RECORDS_PER_PIECE + 5);
  RecordList records = records_of(json);
  std::string jsonl = text_of(write_jsonl, records);
  EXPECT_EQ(static_cast<std::size_t>(std::count(jsonl.begin(), jsonl.end(), '\n')), records.size() - 1);
  EXPECT_TRUE(jsonl.starts_with(R"({"i":0,"text":"message 0 )"));
  EXPECT_TRUE(jsonl.ends_with(R"({"i":6148,"text":"message 6148 )"
                              "\u00fc\\n\",\"from_me\":false}"));
  keep_output_with_records(jsonl, "jsonl", json);
}
