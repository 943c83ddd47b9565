#include <gtest/gtest.h>
#include <yaml.h>

#include <string>

#include "engine/fields.hpp"
#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

std::string yaml_of(const RecordList& records) {
  FixedClock clock;
  std::string yaml = text_of(write_yaml, records);
  keep_output_with_records(yaml, "yaml", records_json(records));
  return yaml;
}

std::string yaml_of(std::string_view json) { return yaml_of(records_with_members(json)); }

int append_to(void* out, unsigned char* bytes, std::size_t size) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), size);
  return 1;
}

// What libyaml's emitter writes for the whole document in one run: the document's events as
// libyaml's parser reads them, emitted again with the writer's settings.
std::string emitted_whole(const std::string& yaml) {
  yaml_parser_t parser;
  yaml_emitter_t emitter;
  std::string out;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(yaml.data()), yaml.size());
  yaml_emitter_initialize(&emitter);
  yaml_emitter_set_output(&emitter, append_to, &out);
  yaml_emitter_set_unicode(&emitter, 1);
  yaml_emitter_set_width(&emitter, -1);
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) return "parse error: " + std::string(parser.problem);
    bool last = event.type == YAML_STREAM_END_EVENT;
    if (!yaml_emitter_emit(&emitter, &event)) return "emit error: " + std::string(emitter.problem);
    if (last) break;
  }
  yaml_emitter_delete(&emitter);
  yaml_parser_delete(&parser);
  return out;
}

std::string head(int count) {
  return "metadata:\n  generator: Chat Conversion Engine v3.0.0\n  generated: '" + std::string(FIXED_UTC_TEXT) +
         "'\n  total_records: " + std::to_string(count) + "\n";
}

}  // namespace

TEST(write_yaml, empty_list_gives_metadata_and_an_empty_sequence) {
  EXPECT_EQ(yaml_of("[]"), head(0) + "records: []\n");
}

TEST(write_yaml, writes_each_kind_of_value_so_that_it_reads_back_the_same) {
  EXPECT_EQ(yaml_of(R"([{"words":"plain words","n":null,"t":true,"f":false,
      "max":9223372036854775807,"min":-9223372036854775808,"u":18446744073709551615,
      "zero":-0.0,"d":3.0,"small":1e-7,"big":1e300,"half":2.5,
      "looks":["true","No","~","","123","-5","2024-05-01","1:20",".5","<<","null"],
      "nested":{"a":[[],{}],"b":{"c":[1,{"d":"e"}]}},
      "multi":"one\ntwo","nul":"a\u0000b","cafe":"caf\u00e9","emoji":"\ud83d\ude00",
      "key: with colon":"x #y","2fa":"' quote"}])"),
            head(1) +
                "records:\n"
                "- words: plain words\n"
                "  'n': null\n"
                "  t: true\n"
                "  f: false\n"
                "  max: 9223372036854775807\n"
                "  min: -9223372036854775808\n"
                "  u: 18446744073709551615\n"
                "  zero: -0.0\n"
                "  d: 3.0\n"
                "  small: 1.0e-07\n"
                "  big: 1.0e+300\n"
                "  half: 2.5\n"
                "  looks:\n"
                "  - 'true'\n"
                "  - 'No'\n"
                "  - '~'\n"
                "  - ''\n"
                "  - '123'\n"
                "  - '-5'\n"
                "  - '2024-05-01'\n"
                "  - '1:20'\n"
                "  - '.5'\n"
                "  - '<<'\n"
                "  - 'null'\n"
                "  nested:\n"
                "    a:\n"
                "    - []\n"
                "    - {}\n"
                "    b:\n"
                "      c:\n"
                "      - 1\n"
                "      - d: e\n"
                "  multi: 'one\n\n    two'\n"
                "  nul: \"a\\0b\"\n"
                "  cafe: caf\u00e9\n"
                "  emoji: \"\\U0001F600\"\n"
                "  'key: with colon': 'x #y'\n"
                "  '2fa': ''' quote'\n");
}

TEST(write_yaml, keys_with_line_feeds_and_long_keys_read_back) {
  std::string yaml = yaml_of(R"([{"key\nwith a line feed":1,"o":{"a\nb":[{"c\n":2}]}}])");
  EXPECT_NE(yaml.find("- ? 'key\n\n    with a line feed'\n  : 1\n"), std::string::npos) << yaml;
  yaml_of("[{\"" + std::string(300, 'k') + "\":\"long key\"}]");
}

TEST(write_yaml, text_that_is_not_utf8_gives_the_failure_comment) {
  RecordList records = records_of(R"([{"a":"x"},{"b":"y"}])");
  records.records[1].set_text(records.storage->keys.intern("make"), std::string("Caf\xE9"));
  EXPECT_EQ(text_of(write_yaml, records), "# Failed to serialize YAML");
}

// Records are formatted in pieces on all cores; the joins between pieces must not show.
TEST(write_yaml, many_records_read_back_in_order) {
  std::string json = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i) json += ",";
    json += R"({"id":)" + std::to_string(i) + R"(,"line":"line )" + std::to_string(i) +
            R"(\nnext","tags":[{"k":null}],"empty":{}})";
  }
  std::string yaml = yaml_of(json + "]");
  EXPECT_TRUE(yaml.starts_with(head(5000) + "records:\n- id: 0\n"));
  EXPECT_EQ(emitted_whole(yaml), yaml);
  EXPECT_TRUE(yaml.ends_with("- id: 4999\n  line: 'line 4999\n\n    next'\n  tags:\n  - k: null\n  empty: {}\n"));
}
