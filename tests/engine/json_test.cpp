#include "engine/json.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sink.hpp"
#include "tests/support/temp_dir.hpp"

using namespace parlevo;
using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

namespace fs = std::filesystem;

const fs::path CONFORMANCE_DIR = fs::path(PARLEVO_TEST_DATA) / "JSONTestSuite" / "test_parsing";

struct CorpusFile {
  std::string name;
  std::string bytes;
};

// The corpus files whose names start with `prefix`, in name order.
std::vector<CorpusFile> corpus(std::string_view prefix) {
  std::vector<CorpusFile> files;
  for (const auto& entry : fs::directory_iterator(CONFORMANCE_DIR)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    files.push_back({name, parlevo::testing::read_file(entry.path())});
  }
  std::ranges::sort(files, {}, &CorpusFile::name);
  return files;
}

// Compact text of a parsed document, or the error text.
std::string reparse(std::string_view json) {
  auto doc = parse_json_document(json);
  return doc ? to_json(doc->root, doc->keys()) : "error: " + doc.error();
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

std::string nested(std::string_view open, std::string_view close, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += "0";
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

}  // namespace

// ---------------------------------------------------------------- conformance corpus

TEST(parse_json_document, loads_every_y_file_and_round_trips_it) {
  auto files = corpus("y_");
  ASSERT_GE(files.size(), 95u) << "conformance corpus missing at " << CONFORMANCE_DIR;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    auto doc = parse_json_document(f.bytes);
    ASSERT_TRUE(doc) << doc.error();
    for (bool pretty : {false, true}) {
      std::string text = to_json(doc->root, doc->keys(), pretty);
      EXPECT_EQ(reparse(text), to_json(doc->root, doc->keys())) << text;
    }
  }
}

TEST(parse_json_document, refuses_every_n_file_with_an_error_text) {
  auto files = corpus("n_");
  ASSERT_GE(files.size(), 188u) << "conformance corpus missing at " << CONFORMANCE_DIR;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    auto doc = parse_json_document(f.bytes);
    ASSERT_FALSE(doc) << to_json(doc->root, doc->keys());
    EXPECT_FALSE(doc.error().empty());
  }
}

TEST(parse_json_document, survives_every_i_file) {
  auto files = corpus("i_");
  ASSERT_GE(files.size(), 35u) << "conformance corpus missing at " << CONFORMANCE_DIR;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    auto doc = parse_json_document(f.bytes);
    if (doc)
      EXPECT_EQ(reparse(to_json(doc->root, doc->keys())), to_json(doc->root, doc->keys()));
    else
      EXPECT_FALSE(doc.error().empty());
  }
}

// The zero-copy reader over caller-owned text must agree with the copying one.
TEST(parse_json, agrees_with_parse_json_document_on_the_corpus) {
  for (const auto& f : corpus("")) {
    if (!f.name.ends_with(".json")) continue;
    SCOPED_TRACE(f.name);
    DocumentStorage storage;
    auto value = parse_json(std::string_view(f.bytes), storage);
    std::string direct = value ? to_json(*value, storage.keys) : "error: " + value.error();
    EXPECT_EQ(direct, reparse(f.bytes));
  }
}

// ---------------------------------------------------------------- nesting limit

struct DepthCase {
  std::string_view label;
  std::string json;
  bool loads;
};

TEST(parse_json_document, loads_127_levels_and_refuses_128) {
  const DepthCase cases[] = {
      {"arrays 127", nested("[", "]", 127), true},
      {"arrays 128", nested("[", "]", 128), false},
      {"objects 127", nested(R"({"a":)", "}", 127), true},
      {"objects 128", nested(R"({"a":)", "}", 128), false},
      {"mixed 127", concat({"[", nested(R"({"a":[)", "]}", 63), "]"}), true},
      {"mixed 128", nested(R"([{"a":)", "}]", 64), false},
      // Closing a container gives its level back: siblings do not add up.
      {"siblings", concat({"[", nested("[", "]", 126), ",", nested("[", "]", 126), "]"}), true},
      {"empty innermost 128", concat({std::string(127, '['), "[]", std::string(127, ']')}), false},
      {"unclosed 200", std::string(200, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto doc = parse_json_document(c.json);
    if (c.loads) {
      ASSERT_TRUE(doc) << doc.error();
      EXPECT_EQ(to_json(doc->root, doc->keys()), c.json);
    } else {
      ASSERT_FALSE(doc);
      EXPECT_TRUE(doc.error().starts_with("recursion limit exceeded at line 1 column ")) << doc.error();
    }
  }
}

TEST(parse_json_document, names_the_position_of_the_container_that_exceeds_the_limit) {
  auto doc = parse_json_document(nested("[", "]", 128));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "recursion limit exceeded at line 1 column 128");
}

// ---------------------------------------------------------------- objects

struct RewriteCase {
  std::string_view input, expected;
};

constexpr RewriteCase REPEATED_KEY_CASES[] = {
    {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
    {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
    {R"({"b":0,"a":1,"c":2,"a":null,"b":[]})", R"({"b":[],"a":null,"c":2})"},
    {R"({"":1,"x":2,"":3})", R"({"":3,"x":2})"},
    // Repeats are per object: nested objects and sibling objects keep their own keys.
    {R"({"k":{"k":1,"k":2},"j":0,"k":{"x":1}})", R"({"k":{"x":1},"j":0})"},
    {R"({"x":{"k":1,"k":2},"k":3,"y":{"k":4},"k":5})", R"({"x":{"k":2},"k":5,"y":{"k":4}})"},
    {R"([{"a":1},{"a":2,"b":3},{"b":4,"a":5}])", R"([{"a":1},{"a":2,"b":3},{"b":4,"a":5}])"},
    // Keys compare as decoded text, so an escaped spelling is the same key.
    {R"({"a":1,"\u0061":2})", R"({"a":2})"},
};

TEST(parse_json_document, keeps_a_repeated_key_at_its_first_place_with_its_last_value) {
  for (const auto& c : REPEATED_KEY_CASES) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(reparse(c.input), c.expected);
  }
}

TEST(parse_json_document, keeps_the_members_of_a_large_object_in_input_order) {
  constexpr int N = 100000;
  std::string json = "{";
  for (int i = 0; i < N; ++i) json += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  json += R"("k0":"last","k99999":"end"})";
  auto doc = parse_json_document(json);
  ASSERT_TRUE(doc) << doc.error();
  auto members = doc->root.members();
  ASSERT_EQ(members.size(), static_cast<std::size_t>(N));
  EXPECT_EQ(doc->keys().text(members[0].key()), "k0");
  EXPECT_EQ(members[0].as_string(), "last");
  EXPECT_EQ(doc->keys().text(members[12345].key()), "k12345");
  EXPECT_EQ(members[12345].as_int64(), 12345);
  EXPECT_EQ(members[N - 1].as_string(), "end");
}

// ---------------------------------------------------------------- numbers

struct IntegerCase {
  std::string_view json;
  Kind kind;
  std::string_view written;
};

constexpr IntegerCase INTEGER_CASES[] = {
    {"0", Kind::Int, "0"},
    {"-0", Kind::Int, "0"},
    {"-1", Kind::Int, "-1"},
    {"9223372036854775807", Kind::Int, "9223372036854775807"},
    {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
    {"9223372036854775808", Kind::Uint, "9223372036854775808"},
    {"18446744073709551615", Kind::Uint, "18446744073709551615"},
    {"18446744073709551616", Kind::Double, "18446744073709551616.0"},
    {"-9223372036854775809", Kind::Double, "-9223372036854775808.0"},
    {"100000000000000000000000000000", Kind::Double, "1e+29"},
    // An exponent or a fraction makes a double even when the value is whole.
    {"1e2", Kind::Double, "100.0"},
    {"1.0", Kind::Double, "1.0"},
    {"-0.0", Kind::Double, "-0.0"},
};

TEST(parse_json_document, keeps_integers_of_64_bits_as_integers) {
  for (const auto& c : INTEGER_CASES) {
    SCOPED_TRACE(c.json);
    auto doc = parse_json_document(c.json);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->root.kind(), c.kind);
    EXPECT_EQ(to_json(doc->root, doc->keys()), c.written);
  }
  auto doc = parse_json_document("[-9223372036854775808,18446744073709551615]");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->root.items()[0].as_int64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(doc->root.items()[1].as_uint64(), std::numeric_limits<std::uint64_t>::max());
}

constexpr RewriteCase DOUBLE_CASES[] = {
    {"2.5", "2.5"},
    {"0.1", "0.1"},
    {"0.30000000000000004", "0.30000000000000004"},
    {"3.14159265358979323846", "3.141592653589793"},
    {"1E+2", "100.0"},
    {"123.456e-2", "1.23456"},
    {"1e21", "1e+21"},
    {"1.5e300", "1.5e+300"},
    {"-1e-7", "-1e-07"},
    {"5e-324", "5e-324"},
    {"1.7976931348623157e308", "1.7976931348623157e+308"},
    // Below the smallest subnormal the value rounds to zero rather than failing.
    {"1e-400", "0.0"},
};

TEST(to_json, writes_doubles_in_the_shortest_form_that_reads_back) {
  for (const auto& c : DOUBLE_CASES) {
    SCOPED_TRACE(c.input);
    auto doc = parse_json_document(c.input);
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_EQ(doc->root.kind(), Kind::Double);
    std::string text = to_json(doc->root, doc->keys());
    EXPECT_EQ(text, c.expected);
    auto back = parse_json_document(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back->root.as_double()),
              std::bit_cast<std::uint64_t>(doc->root.as_double()));
  }
}

TEST(to_json, keeps_a_whole_double_a_double) {
  KeyTable keys;
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"}, {-3.0, "-3.0"}, {0.0, "0.0"}, {1e15, "1e+15"}, {123456.0, "123456.0"}};
  for (const auto& [d, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(to_json(Value::number(d), keys), expected);
  }
}

// ---------------------------------------------------------------- strings

constexpr RewriteCase ESCAPE_READ_CASES[] = {
    {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
    {R"("\u0041\u00e9\u20AC")", "A\u00e9\u20ac"},
    {R"("\u0000")", "\0"sv},
    {R"("\uD83D\uDE00")", "\U0001F600"},
    {R"("\ud834\udd1e x")", "\U0001D11E x"},
    {R"("\uDBFF\uDFFF")", "\U0010FFFF"},
    {R"("\uD83D\uDE00\uD83D\uDE00")", "\U0001F600\U0001F600"},
    {"\"caf\u00e9 \U0001F697\"", "caf\u00e9 \U0001F697"},
    // Past the first 16 bytes the string scanner takes a different path.
    {R"("0123456789abcdefghij\n\u00e9")", "0123456789abcdefghij\n\u00e9"},
};

TEST(parse_json_document, decodes_escapes_and_surrogate_pairs) {
  for (const auto& c : ESCAPE_READ_CASES) {
    SCOPED_TRACE(c.input);
    auto doc = parse_json_document(c.input);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->root.as_string(), c.expected);
  }
}

constexpr RewriteCase ESCAPE_WRITE_CASES[] = {
    {"plain", R"("plain")"},
    {"\"\\", R"("\"\\")"},
    {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
    {"\0\x01\x1f"sv, R"("\u0000\u0001\u001f")"},
    // Only what JSON requires is escaped: "/", DEL and non-ASCII text stay as they are.
    {"a/b\x7f", "\"a/b\x7f\""},
    {"\u00e9\u2028\U0001F600", "\"\u00e9\u2028\U0001F600\""},
    {"0123456789abcdef\x02tail\"", R"("0123456789abcdef\u0002tail\"")"},
};

TEST(append_json_string, escapes_quotes_backslashes_and_control_characters) {
  for (const auto& c : ESCAPE_WRITE_CASES) {
    SCOPED_TRACE(c.input);
    std::string out;
    append_json_string(out, c.input);
    EXPECT_EQ(out, c.expected);
    auto back = parse_json_document(out);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->root.as_string(), c.input);
  }
}

// ---------------------------------------------------------------- writer layout

TEST(to_json, pretty_form_indents_two_spaces_per_level) {
  auto doc =
      parse_json_document(R"( {"a" : [1, {"b":null, "c":[], "d":{}}, "x"], "e":{"f":true,"g":[[]]}, "h":-2.5} )");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(to_json(doc->root, doc->keys(), true), R"({
  "a": [
    1,
    {
      "b": null,
      "c": [],
      "d": {}
    },
    "x"
  ],
  "e": {
    "f": true,
    "g": [
      []
    ]
  },
  "h": -2.5
})");
  EXPECT_EQ(to_json(doc->root, doc->keys()),
            R"({"a":[1,{"b":null,"c":[],"d":{}},"x"],"e":{"f":true,"g":[[]]},"h":-2.5})");
}

TEST(to_json, pretty_form_of_empty_containers_and_scalars_is_one_token) {
  for (std::string_view json : {"[]", "{}", "1", "\"a\"", "null", "false"}) {
    SCOPED_TRACE(json);
    auto doc = parse_json_document(json);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(to_json(doc->root, doc->keys(), true), json);
  }
}

TEST(append_json, appends_at_the_given_indent_level) {
  auto doc = parse_json_document(R"({"a":[1]})");
  ASSERT_TRUE(doc) << doc.error();
  std::string out = "x";
  append_json(out, doc->root, doc->keys(), true, 1);
  EXPECT_EQ(out, "x{\n    \"a\": [\n      1\n    ]\n  }");
}

TEST(write_json, streams_the_same_text_as_to_json) {
  auto doc = parse_json_document(R"([{"a":"\u00e9","b":[1,2.5,{}]},[],{"c":{"d":[null]}}])");
  ASSERT_TRUE(doc) << doc.error();
  for (bool pretty : {false, true}) {
    SCOPED_TRACE(pretty);
    TextSink sink;
    ASSERT_TRUE(write_json(sink, doc->root, doc->keys(), pretty));
    EXPECT_EQ(sink.text(), to_json(doc->root, doc->keys(), pretty));
  }
}

TEST(write_json, long_arrays_written_on_all_workers_reach_the_file_in_order) {
  std::string json = R"({"before":1,"list":[)";
  for (int i = 0; i < 20000; ++i) {
    if (i) json += ',';
    json += R"({"n":)" + std::to_string(i) + R"(,"t":"é"})";
  }
  json += R"(],"after":[1,2]})";
  auto doc = parse_json_document(json);
  ASSERT_TRUE(doc) << doc.error();
  parlevo::testing::TempDir dir;
  for (bool pretty : {false, true}) {
    SCOPED_TRACE(pretty);
    std::string path = dir.path(pretty ? "pretty.json" : "compact.json");
    auto fd = create_output_file(path);
    ASSERT_TRUE(fd);
    {
      TextSink sink(file_destination(fd->get()), {}, 64);
      ASSERT_TRUE(write_json(sink, doc->root, doc->keys(), pretty));
      ASSERT_TRUE(sink.finish());
    }
    ASSERT_TRUE(fd->close());
    std::string written = parlevo::testing::read_file(path), expected = to_json(doc->root, doc->keys(), pretty);
    auto [differs, _] = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
    EXPECT_TRUE(written == expected) << "first difference at byte " << (differs - written.begin());
  }
}

// ---------------------------------------------------------------- error texts

constexpr RewriteCase ERROR_CASES[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"  \n ", "EOF while parsing a value at line 2 column 1"},
    {"[1,\n", "EOF while parsing a value at line 2 column 0"},
    {"[1,2", "EOF while parsing a list at line 1 column 4"},
    {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
    {R"({"a")", "EOF while parsing an object at line 1 column 4"},
    {R"("abc)", "EOF while parsing a string at line 1 column 4"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{\"a\":1,\n  }", "trailing comma at line 2 column 3"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {R"({"a" 1})", "expected `:` at line 1 column 6"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{'a':2}", "key must be a string at line 1 column 2"},
    {"[1]x", "trailing characters at line 1 column 4"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"[\n  1,\n  tru\n]", "expected ident at line 3 column 6"},
    {"NaN", "expected value at line 1 column 1"},
    {"'a'", "expected value at line 1 column 1"},
    {"// c\n1", "expected value at line 1 column 1"},
    {"[+1]", "expected value at line 1 column 2"},
    {"01", "invalid number at line 1 column 2"},
    {"1.e5", "invalid number at line 1 column 3"},
    {"-a", "invalid number at line 1 column 2"},
    {"[1e400]", "number out of range at line 1 column 2"},
    {"-1e400", "number out of range at line 1 column 1"},
    {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"\\n\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
    {"\"0123456789abcdefghij\n\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
    {R"("\x")", "invalid escape at line 1 column 3"},
    {R"("\u12G4")", "invalid escape at line 1 column 6"},
    {R"("\uD800")", "lone leading surrogate in hex escape at line 1 column 8"},
    {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
    {R"("\uDC00")", "lone trailing surrogate in hex escape at line 1 column 7"},
    {"\"\xff\"", "invalid UTF-8 in JSON text"},
    {"\"\xed\xa0\x80\"", "invalid UTF-8 in JSON text"},
};

TEST(parse_json_document, names_the_fault_and_its_line_and_column) {
  for (const auto& c : ERROR_CASES) {
    SCOPED_TRACE(c.input);
    auto doc = parse_json_document(c.input);
    ASSERT_FALSE(doc) << to_json(doc->root, doc->keys());
    EXPECT_EQ(doc.error(), c.expected);
  }
}
