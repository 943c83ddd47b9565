#include "engine/fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/json.hpp"
#include "engine/keys.hpp"
#include "engine/records.hpp"

using namespace parlevo;

namespace {

JsonDocument parse(std::string_view json) {
  auto doc = parse_json_document(json);
  EXPECT_TRUE(doc) << doc.error();
  return std::move(doc).value();
}

// A record holding every member of one JSON object, in the object's order.
struct ParsedRecord {
  JsonDocument doc;
  ChatRecord record;
  explicit ParsedRecord(std::string_view json) : doc(parse(json)), record(doc.keys()) {
    record.assign_fields(doc.root.members(), false);
  }
};

struct RecordCase {
  std::string_view input, expected;
};

std::vector<std::string> column_names(const RecordList& list) {
  std::vector<std::string> names;
  for (KeyId key : union_columns(list)) names.emplace_back(list.keys().text(key));
  return names;
}

}  // namespace

// ---------------------------------------------------------------- value_to_display

TEST(value_to_display, writes_each_kind) {
  ParsedRecord r(R"({"null":null,"t":true,"f":false,"int":42,"neg":-7,"real":2.5,"big":18446744073709551615,)"
                 R"("text":"a \"q\"\n\u00e9","arr":[1, "x", null],"obj":{"b":1, "a":[]},"empty":""})");
  const std::string_view expected[] = {"",
                                       "true",
                                       "false",
                                       "42",
                                       "-7",
                                       "2.5",
                                       "18446744073709551615",
                                       "a \"q\"\n\u00e9",
                                       R"([1,"x",null])",
                                       R"({"b":1,"a":[]})",
                                       ""};
  ASSERT_EQ(r.record.size(), std::size(expected));
  std::size_t i = 0;
  for (const Value& field : r.record.fields()) {
    SCOPED_TRACE(r.record.key_text(field));
    EXPECT_EQ(value_to_display(field, r.doc.keys()), expected[i++]);
  }
}

// ---------------------------------------------------------------- first_field and sender helpers

constexpr RecordCase SENDER_NAME_CASES[] = {
    {R"({})", "Unknown"},
    {R"({"sender":null,"from":"Ann"})", "Ann"},
    {R"({"sender":false,"from":"Ann"})", "false"},
    {R"({"sender":"","author":"Bob"})", "Bob"},
    {R"({"email":"e@x","name":"Cy"})", "Cy"},  // table order, not record order
    {R"({"sender":"  "})", "  "},
    {R"({"Sender":"Ann"})", "Unknown"},  // exact keys
    {R"({"user":{"n":1}})", R"({"n":1})"},
};

TEST(sender_name, takes_the_first_non_empty_sender_key) {
  for (const auto& c : SENDER_NAME_CASES) {
    SCOPED_TRACE(c.input);
    ParsedRecord r(c.input);
    EXPECT_EQ(sender_name(r.record), c.expected);
  }
}

TEST(first_field, is_empty_when_no_key_gives_text) {
  ParsedRecord r(R"({"sender":null,"from":"","text":"hi"})");
  EXPECT_EQ(first_field(r.record, SENDER_KEYS), "");
  EXPECT_EQ(first_field(r.record, TEXT_KEYS), "hi");
}

constexpr RecordCase SENDER_ID_CASES[] = {
    {R"({})", "N/A"},
    {R"({"uid":42})", "42"},
    {R"({"uid":"","id":"abc"})", "abc"},
    {R"({"identifier":"z","user_id":null,"sender_id":3.5})", "3.5"},
};

TEST(sender_id, takes_the_first_non_empty_id_key) {
  for (const auto& c : SENDER_ID_CASES) {
    SCOPED_TRACE(c.input);
    ParsedRecord r(c.input);
    EXPECT_EQ(sender_id(r.record), c.expected);
  }
}

constexpr RecordCase SENDER_STATUS_CASES[] = {
    {R"({})", "offline"},
    {R"({"status":"ONLINE"})", "online"},
    {R"({"status":" Away"})", " away"},
    {R"({"status":"\u00c9TAT"})", "\u00e9tat"},
    {R"({"status":null,"user_status":"Busy"})", "busy"},
    {R"({"presence":true})", "true"},
};

TEST(sender_status, lower_cases_the_first_status) {
  for (const auto& c : SENDER_STATUS_CASES) {
    SCOPED_TRACE(c.input);
    ParsedRecord r(c.input);
    EXPECT_EQ(sender_status(r.record), c.expected);
  }
}

// ---------------------------------------------------------------- is_received

struct ReceivedCase {
  std::string_view input;
  bool received;
};

constexpr ReceivedCase RECEIVED_CASES[] = {
    {R"({})", true},
    {R"({"from_me":true})", false},
    {R"({"from_me":false})", true},
    {R"({"from_me":1})", false},
    {R"({"from_me":0})", true},
    {R"({"from_me":2,"direction":"out"})", false},
    {R"({"from_me":1.0,"direction":"IN"})", true},
    {R"({"from_me":1e0,"sender":"me"})", false},
    {R"({"from_me":-1,"sender":"Bob"})", true},
    {R"j({"is_sent":"maybe","sender":"Ann (me)"})j", false},
    {R"j({"name":"Ann (ME)"})j", false},
    {R"({"sender":"ASSISTANT"})", false},
    {R"({"sender":"Me myself"})", true},
    {R"({"sender":null,"from":"You"})", false},
    {R"({"direction":"Outgoing"})", false},
    {R"({"direction":" out","sender":"me"})", false},
    {R"({"direction":" out","sender":"Bob"})", true},
    {R"({"direction":"outbound"})", true},
    {R"({"from_me":null,"sent":"TRUE"})", false},
    {R"({"from_me":"","side":"them","sender":"me"})", true},
    {R"({"from_me":[true],"sender":"Bob"})", true},
    {R"({"is_sent":true,"from_me":false})", true},  // table order, not record order
    {R"({"From_Me":true})", true},
};

TEST(is_received, decides_by_flags_then_sender) {
  for (const auto& c : RECEIVED_CASES) {
    SCOPED_TRACE(c.input);
    ParsedRecord r(c.input);
    EXPECT_EQ(is_received(r.record), c.received);
  }
}

// ---------------------------------------------------------------- message_text

constexpr RecordCase MESSAGE_TEXT_CASES[] = {
    {R"({"message":"","text":null,"body":"b"})", "b"},
    {R"({"text":"t","message":"m"})", "m"},
    // A text key holding an object ends the search with its JSON.
    {R"({"content":{"text":"hi"}})", R"({"text":"hi"})"},
    {R"({"data":{"text":"hi"}})", "hi"},
    {R"({"data":{"text":"","body":"b"}})", "b"},
    {R"({"data":{"body":"b","message":"m"}})", "m"},
    // Fields outside, keys inside: the first object field wins.
    {R"({"a":{"body":"A"},"b":{"message":"B"}})", "A"},
    // All object fields before any array field.
    {R"({"list":[{"text":"arr"}],"obj":{"text":"obj"}})", "obj"},
    {R"({"parts":[3,{"body":"b"}]})", "b"},
    {R"({"parts":[{"x":1},{"caption":"c"}],"more":[{"text":"t"}]})", "c"},
    // Summary, in record order.
    {R"({"topic":"hello","id":"7","count":3,"profile_picture":"p.png"})", "topic: hello | count: 3"},
    {R"({"Name":"Ann","a":"x","":"e","q":"x","flag":true,"arr":[1,2],"obj":{"k":1}})", "q: x | flag: true"},
    {R"({"k":null})", "[No conversation content found]"},
    {R"({})", "[No conversation content found]"},
};

TEST(message_text, searches_in_phases) {
  for (const auto& c : MESSAGE_TEXT_CASES) {
    SCOPED_TRACE(c.input);
    ParsedRecord r(c.input);
    EXPECT_EQ(message_text(r.record), c.expected);
  }
}

TEST(message_text, summary_leaves_out_values_of_500_bytes) {
  std::string v499(499, 'a'), v500(500, 'b');
  ParsedRecord r(R"({"k":")" + v499 + R"(","w":")" + v500 + R"("})");
  EXPECT_EQ(message_text(r.record), "k: " + v499);
  ParsedRecord only_long(R"({"w":")" + v500 + R"("})");
  EXPECT_EQ(message_text(only_long.record), NO_CONTENT_TEXT);
}

// ---------------------------------------------------------------- union_columns

TEST(union_columns, lists_keys_in_the_order_first_met) {
  JsonDocument doc = parse(R"([{"a":1,"b":2},{"b":3,"c":4},{"c":5,"a":6,"d":7}])");
  RecordList list = extract_records(doc);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(column_names(list), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(union_columns, includes_keys_the_engine_added) {
  JsonDocument doc = parse(R"([{"a":1}])");
  RecordList list = extract_records(doc);
  ASSERT_EQ(list.size(), 1u);
  list.records[0].set_text(KEY_DIRECTION, "Sent");
  EXPECT_EQ(column_names(list), (std::vector<std::string>{"a", "direction"}));
}

TEST(union_columns, of_an_empty_list_is_empty) {
  EXPECT_TRUE(union_columns(RecordList{}).empty());
  EXPECT_TRUE(union_columns(extract_records(parse("[]"))).empty());
}

// ---------------------------------------------------------------- text helpers

struct TextCase {
  std::string_view input, expected;
};

constexpr TextCase XML_ESCAPE_CASES[] = {
    {"a<b&c", "a&lt;b&amp;c"},
    {"&amp;", "&amp;amp;"},
    {"it's \"x\" > y", "it&apos;s &quot;x&quot; &gt; y"},
    {"\x01\t\u00e9", "\x01\t\u00e9"},
    {"", ""},
};

TEST(xml_escape, replaces_the_five_special_characters) {
  for (const auto& c : XML_ESCAPE_CASES) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(xml_escape(c.input), c.expected);
  }
}

constexpr TextCase CSV_QUOTE_CASES[] = {
    {"a,b", "\"a,b\""},
    {"say \"hi\"", "\"say \"\"hi\"\"\""},
    {"\"\"", "\"\"\"\"\"\""},
    {"a\nb", "\"a\nb\""},
    {"a\rb", "\"a\rb\""},  // a bare CR ends a row for common readers
    {"a;b", "a;b"},
    {" padded ", " padded "},
    {"", ""},
    // Long enough that the special character sits past the first block of 16 bytes.
    {"0123456789abcdefghij,", "\"0123456789abcdefghij,\""},
    {"0123456789abcdef0123456789abcdef\r", "\"0123456789abcdef0123456789abcdef\r\""},
    {"0123456789abcdef0123456789abcdef;", "0123456789abcdef0123456789abcdef;"},
};

TEST(csv_quote, quotes_only_where_a_reader_needs_it) {
  for (const auto& c : CSV_QUOTE_CASES) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(csv_quote(c.input), c.expected);
  }
}

constexpr TextCase SANITIZE_CASES[] = {
    {"first name-x", "first_name_x"},
    {"caf\u00e9 \u6771\u4eac", "caf\u00e9_\u6771\u4eac"},
    {"a.b$c\td", "a_b_c_d"},
    {"9lives__", "9lives__"},
    {"\u0663\u0664", "\u0663\u0664"},  // Arabic-Indic digits
    {"a\U0001F600b", "a_b"},           // one character, one "_"
    {"a\u2013b", "a_b"},
    {"", ""},
};

TEST(sanitize_identifier, keeps_letters_and_digits) {
  for (const auto& c : SANITIZE_CASES) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(sanitize_identifier(c.input), c.expected);
  }
}
