#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <toml++/toml.h>

#include "engine/fields.hpp"
#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

// The output, kept for the reader checks (tomllib) with the records it must give back.
std::string toml_of(std::string_view json) {
  FixedClock clock;
  RecordList records = records_with_members(json);
  auto toml = collect_text(write_toml, records);
  EXPECT_TRUE(toml) << (toml ? "" : toml.error());
  if (!toml) return "";
  keep_output_with_records(*toml, "toml", records_json(records));
  return *toml;
}

std::string refusal_of(std::string_view json) {
  auto toml = collect_text(write_toml, records_with_members(json));
  EXPECT_FALSE(toml);
  return toml ? "" : toml.error();
}

// What toml++ writes for the whole document in one piece.
std::string formatted_whole(const std::string& toml) {
  auto parsed = toml::parse(toml);
  std::ostringstream out;
  out << toml::toml_formatter(parsed);
  return out.str();
}

const std::string METADATA = "[metadata]\ngenerated = '" + std::string(FIXED_UTC_TEXT) +
                             "'\ngenerator = 'Chat Conversion Engine v3.0.0'\ntotal_records = ";

}  // namespace

TEST(write_toml, empty_list_gives_metadata_and_an_empty_array) {
  EXPECT_EQ(toml_of("[]"), "records = []\n\n" + METADATA + "0");
}

TEST(write_toml, tables_list_their_keys_in_byte_order_and_nested_tables_after) {
  EXPECT_EQ(toml_of(R"([{"b":1,"B":2,"a":3,"meta":{"z":true,"y":{"x":-5}},"list":[{"k":"v"},{"k":"w"}],
                         "a.b":"dot","a b":"space","caf\u00e9":"\u00e9"},
                        {"half":2.5,"ints":[1,-2],"mixed":[1,"x",{"i":1}],"nested":[[1],[]],"n":null}])"),
            METADATA +
                "2\n\n"
                "[[records]]\n"
                "B = 2\n"
                "a = 3\n"
                "'a b' = 'space'\n"
                "'a.b' = 'dot'\n"
                "b = 1\n"
                "'caf\u00e9' = '\u00e9'\n"
                "\n"
                "    [records.meta]\n"
                "    z = true\n"
                "\n"
                "        [records.meta.y]\n"
                "        x = -5\n"
                "\n"
                "    [[records.list]]\n"
                "    k = 'v'\n"
                "\n"
                "    [[records.list]]\n"
                "    k = 'w'\n"
                "\n"
                "[[records]]\n"
                "half = 2.5\n"
                "ints = [ 1, -2 ]\n"
                "mixed = [ 1, 'x', { i = 1 } ]\n"
                "nested = [ [ 1 ], [] ]");
}

TEST(write_toml, null_members_are_left_out) {
  EXPECT_EQ(toml_of(R"([{"reply_to":null,"a":{"b":null,"c":1}}])"),
            METADATA + "1\n\n[[records]]\n\n    [records.a]\n    c = 1");
}

TEST(write_toml, texts_keep_every_character) {
  std::string toml = toml_of(R"([{"multi":"one\ntwo","lead":"\nafter a line feed","quotes":"a\n'''b",
                                  "ctl":"tab\tbell\u0007","nul":"a\u0000b","q":"it's \"x\"","emoji":"\ud83d\ude00"}])");
  // One-line basic strings in a record that holds a text a multi-line string would change.
  EXPECT_NE(toml.find("\nlead = \"\\nafter a line feed\"\n"), std::string::npos) << toml;
  EXPECT_NE(toml.find("\nmulti = \"one\\ntwo\"\n"), std::string::npos) << toml;
  EXPECT_NE(toml.find("\nquotes = \"a\\n'''b\""), std::string::npos) << toml;
  EXPECT_EQ(toml_of(R"([{"key\nwith a line feed":1,"o":{"a\nb c":{"c":2}}}])"),
            METADATA + "1\n\n[[records]]\n\"key\\nwith a line feed\" = 1\n\n    [records.o.\"a\\nb c\"]\n    c = 2");
  EXPECT_EQ(toml_of(R"([{"multi":"one\ntwo","end":"x\ny'","ctl":"a\n\u0001"}])"),
            METADATA + "1\n\n[[records]]\nctl = \"\"\"a\n\\u0001\"\"\"\nend = '''x\ny''''\nmulti = '''one\ntwo'''");
}

// Pieces formatted apart on all cores give what one formatter run gives for the whole document.
TEST(write_toml, many_records_give_the_bytes_of_one_run) {
  std::string json = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i) json += ",";
    json += R"({"id":)" + std::to_string(i) + R"(,"t":"line\nnext","sub":{"x":[1,2]},"att":[{"f":"a"}],"r":null})";
  }
  std::string toml = toml_of(json + "]");
  EXPECT_TRUE(toml.starts_with(METADATA + "5000\n\n[[records]]\nid = 0\n"));
  EXPECT_EQ(formatted_whole(toml), toml);
}

TEST(write_toml, refuses_what_toml_cannot_hold_naming_its_place) {
  struct Case {
    std::string_view json, error;
  };
  const Case cases[] = {
      {R"([{"a":1},{"a":2},{"a":3},{"tags":["x",null]}])", "TOML cannot represent null at records[3].tags[1]"},
      {R"([{"u":18446744073709551615}])", "TOML cannot represent the integer 18446744073709551615 at records[0].u"},
      {R"([{"o":{"a.b":[[1,null]]}}])", "TOML cannot represent null at records[0].o.\"a.b\"[0][1]"},
      {R"([{"m":[{"k":9223372036854775808}]}])",
       "TOML cannot represent the integer 9223372036854775808 at records[0].m[0].k"},
      // Keys the serialiser would write unquoted and unreadable.
      {R"([{"o":{"it's":1}}])", "TOML cannot represent the key \"it's\" at records[0].o"},
      {R"([{"a\nb":1}])", "TOML cannot represent the key \"a\\nb\" at records[0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(refusal_of(c.json), c.error);
  }
  EXPECT_TRUE(toml_of(R"([{"max":9223372036854775807,"min":-9223372036854775808}])")
                  .ends_with("max = 9223372036854775807\nmin = -9223372036854775808"));
}

// Pieces run at once; the refusal named is the first in list order.
TEST(write_toml, names_the_first_refusal_among_many_records) {
  std::string json = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i) json += ",";
    json += i == 3001 || i == 19000 || i == 12345 ? R"({"v":[null]})" : R"({"v":[1]})";
  }
  EXPECT_EQ(refusal_of(json + "]"), "TOML cannot represent null at records[3001].v[0]");
}
