/*
 * Runs conversions from input to finished file and compares results, error texts and written bytes
 * exactly. The tests follow the path of the data: splitting JSON Lines, loading a file or inline
 * JSON, writing JSON back, then run_conversion with its dispatch by label, and last the invoke
 * tool as a separate process. Tables of malformed inputs are shared, so the same error text is
 * required from load_input and from run_conversion. Tests that write files work in a TempDir, and
 * many check what a failed run leaves behind.
 */
#include "convert/conversion.hpp"
#include "convert/input.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "convert/formats.hpp"
#include "tests/support/temp_dir.hpp"

using namespace parlevo;
using parlevo::testing::read_file;
namespace fs = std::filesystem;

namespace {

// A folder of its own for each test, removed when the test ends.
class TempDir {
 public:
  // Must be built inside a running test, because the folder is named after the current suite and
  // test. The process id keeps parallel runs apart. A second TempDir in the same test would get
  // the same path and empty the first one's folder.
  TempDir() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("parlevo_" + std::string(test->test_suite_name()) + "_" + test->name() + "_" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so that entries() and the
    // existence checks start from an empty folder.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  // A copy would own the same folder, and the first of the two to be destroyed would delete it
  // under the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which matters because an
    // exception leaving a destructor ends the program.
    fs::remove_all(path_, ignored);
  }

  std::string path(std::string_view name) const { return (path_ / name).string(); }
  // Replaces a file of that name and returns its full path, ready to pass on as an input. The
  // folder part of the name must exist already. The stream is closed when the function returns, so
  // the caller finds the bytes on disk.
  std::string write(std::string_view name, std::string_view bytes) const {
    std::string file = path(name);
    // Binary mode and the explicit length below keep CR, NUL and invalid UTF-8 as they are, which
    // the encoding and line-end cases rely on.
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  // Every entry of the folder, so a test can tell that nothing was written.
  std::size_t entries() const {
    // Counts direct entries only: a subfolder is one entry whatever it holds. The directory
    // iterator leaves out "." and "..".
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
  }

 private:
  fs::path path_;
};

// The icon is a data URI that the Markdown and HTML cases look for in their output. The minify
// switch chooses between compact and indented JSON when a label falls back to JSON.
ConvertOptions options_for(std::string format, bool minify = false) {
  ConvertOptions options;
  options.format = std::move(format);
  options.icon = "data:image/png;base64,AA==";
  options.minify = minify;
  options.filter = "All Data";
  return options;
}

// Parses JSON for use as the data argument. Text that does not parse is reported as a test failure
// and gives nullopt, so the calling test goes on without a document instead of reading a missing
// one.
std::optional<JsonDocument> inline_data(std::string_view json) {
  auto doc = parse_json_document(json);
  // The streamed part of the macro runs only on failure, so error() is not called on a document
  // that parsed.
  EXPECT_TRUE(doc) << doc.error();
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// One compact text per document makes loaded values easy to compare. The key table is passed along
// because members refer to their key names through it.
std::string compact(const JsonDocument& doc) { return to_json(doc.root, doc.keys(), false); }

// Builds the success text from its parts, for example "Export complete: 2 records → CSV
// (/tmp/out.csv)". The label is repeated as the caller gave it, even when it is not a known
// format.
std::string result_text(std::size_t count, std::string_view format, std::string_view dest) {
  return "Export complete: " + std::to_string(count) + " records \u2192 " + std::string(format) + " (" +
         std::string(dest) + ")";
}

// The two records have different keys, and the second holds an empty array and an empty object.
// The text is already compact, so a minified fallback must return it byte for byte.
constexpr std::string_view TWO_MESSAGES = R"([{"text":"hi","n":1},{"text":"yo","e":[],"o":{}}])";
constexpr std::string_view TWO_MESSAGES_PRETTY = R"([
  {
    "text": "hi",
    "n": 1
  },
  {
    "text": "yo",
    "e": [],
    "o": {}
  }
])";

// The bytes are a view with its own length rather than a C string, because some cases contain NUL.
struct LoadErrorCase {
  std::string_view name;
  std::string_view bytes;
  std::string_view error;
};

// Malformed JSON files: the whole error text, reader's position included.
constexpr LoadErrorCase JSON_FILE_ERRORS[] = {
    {"empty file", "", "JSON Memory Parsing Error: EOF while parsing a value at line 1 column 0"},
    {"white space only", " \n\t", "JSON Memory Parsing Error: EOF while parsing a value at line 2 column 1"},
    {"byte-order mark only", "\xEF\xBB\xBF", "JSON Memory Parsing Error: EOF while parsing a value at line 1 column 0"},
    {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF[]",
     "JSON Memory Parsing Error: expected value at line 1 column 1"},
    {"truncated object", R"({"text":"hi")",
     "JSON Memory Parsing Error: EOF while parsing an object at line 1 column 12"},
    {"truncated array", "[1,2", "JSON Memory Parsing Error: EOF while parsing a list at line 1 column 4"},
    {"truncated string", R"(["ab)", "JSON Memory Parsing Error: EOF while parsing a string at line 1 column 4"},
    {"truncated literal", "[tru", "JSON Memory Parsing Error: EOF while parsing a value at line 1 column 4"},
    {"trailing comma in array", "[1,2,]", "JSON Memory Parsing Error: trailing comma at line 1 column 6"},
    {"trailing comma in object", R"({"a":1,})", "JSON Memory Parsing Error: trailing comma at line 1 column 8"},
    {"line comment", "// note\n[]", "JSON Memory Parsing Error: expected value at line 1 column 1"},
    {"block comment", "[1/* c */]", "JSON Memory Parsing Error: expected `,` or `]` at line 1 column 3"},
    {"NaN", "[NaN]", "JSON Memory Parsing Error: expected value at line 1 column 2"},
    {"Infinity", R"({"a":Infinity})", "JSON Memory Parsing Error: expected value at line 1 column 6"},
    {"single-quoted key", "{'a':1}", "JSON Memory Parsing Error: key must be a string at line 1 column 2"},
    {"single-quoted value", R"(["a",'b'])", "JSON Memory Parsing Error: expected value at line 1 column 6"},
    {"leading zero", "[01]", "JSON Memory Parsing Error: invalid number at line 1 column 3"},
    {"raw tab in a string", "[\"a\tb\"]",
     "JSON Memory Parsing Error: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
     "column 4"},
    {"raw NUL in a string", std::string_view("[\"a\0b\"]", 7),
     "JSON Memory Parsing Error: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
     "column 4"},
    {"lone leading surrogate", R"(["\ud800"])",
     "JSON Memory Parsing Error: lone leading surrogate in hex escape at line 1 column 9"},
    {"leading surrogate before a plain escape", R"(["\ud800\u0041"])",
     "JSON Memory Parsing Error: lone leading surrogate in hex escape at line 1 column 14"},
    {"lone trailing surrogate", R"(["\udc00"])",
     "JSON Memory Parsing Error: lone trailing surrogate in hex escape at line 1 column 8"},
    {"two values", "{} {}", "JSON Memory Parsing Error: trailing characters at line 1 column 4"},
    {"two values on two lines", "[1]\n[2]\n", "JSON Memory Parsing Error: trailing characters at line 2 column 1"},
};

// One text for all encoding cases, whatever is wrong with the bytes and whichever reader the file
// name selects.
constexpr std::string_view NOT_UTF8 = "Failed to read file: stream did not contain valid UTF-8";

// The UTF-16 cases state their length, since a view built from the bare literal would stop at the
// first NUL: a mark of 2 bytes plus five characters of 2 bytes make 12. In the last case a
// complete "[]" comes before the broken sequence, and the encoding error must still win over
// trailing characters.
constexpr LoadErrorCase ENCODING_ERRORS[] = {
    {"UTF-16 LE with mark", std::string_view("\xFF\xFE[\0\"\0\xE9\0\"\0]\0", 12), NOT_UTF8},
    {"UTF-16 BE with mark", std::string_view("\xFE\xFF\0[\0\"\0\xE9\0\"\0]", 12), NOT_UTF8},
    {"Latin-1", "[{\"text\":\"caf\xE9\"}]", NOT_UTF8},
    {"overlong encoding", "[\"\xC0\xAF\"]", NOT_UTF8},
    {"encoded surrogate", "[\"\xED\xA0\x80\"]", NOT_UTF8},
    {"truncated sequence at the end", "[]\xE2\x82", NOT_UTF8},
};

// JSON Lines files that fail: N counts kept lines only, the details are the reader's
// message for that line alone.
constexpr LoadErrorCase JSON_LINES_ERRORS[] = {
    {"blank line before the broken one", "{\"text\":\"a\"}\n\n{bad",
     "JSON Memory Parsing Error: trailing characters at line 2 column 1\nDetails: key must be a string at "
     "line 1 column 2"},
    {"CRLF and a line of spaces", "{\"text\":\"a\"}\r\n   \t\r\n[1,]\r\n",
     "JSON Memory Parsing Error: trailing characters at line 2 column 1\nDetails: trailing comma at line 1 "
     "column 4"},
    {"two values on one line", "\xC2\xA0\n{\"a\":1} {\"b\":2}",
     "JSON Memory Parsing Error: trailing characters at line 1 column 1\nDetails: trailing characters at line 1 "
     "column 9"},
    {"Unicode space is no JSON white space", "{\"a\":1}\n\xC2\xA0{\"a\":2}",
     "JSON Memory Parsing Error: trailing characters at line 2 column 1\nDetails: expected value at line 1 "
     "column 1"},
    {"a value cannot span lines", "{\"a\":\n1}",
     "JSON Memory Parsing Error: trailing characters at line 1 column 1\nDetails: EOF while parsing a value at "
     "line 1 column 5"},
    {"last line without a line feed", "[1]\n[2]\n{",
     "JSON Memory Parsing Error: trailing characters at line 3 column 1\nDetails: EOF while parsing an object at "
     "line 1 column 1"},
};

// The invoke tool lives beside the test programs in the build tree.
fs::path invoke_tool() { return fs::read_symlink("/proc/self/exe").parent_path() / "parlevo-invoke"; }

}  // namespace

// ---------------------------------------------------------------- collect_nonblank_lines

TEST(collect_nonblank_lines, keeps_lines_with_content_in_order) {
  // Blank means nothing but white space, Unicode white space included. Kept lines are not trimmed:
  // " \t \n x \n\t" gives the single line " x ", and a carriage return before the line feed stays.
  // U+200B is not white space in Unicode, so a line holding only that character is kept.
  struct LinesCase {
    std::string_view name, text;
    std::vector<std::string_view> lines;
  };
  const LinesCase cases[] = {
      {"empty", "", {}},
      {"line feeds only", "\n\n\n", {}},
      {"one line without a line feed", "a", {"a"}},
      {"final line feed", "a\n", {"a"}},
      {"text after the last line feed", "a\nb", {"a", "b"}},
      {"carriage return stays", "a\r\nb\r\n", {"a\r", "b\r"}},
      {"carriage return alone is blank", "a\n\r\nb", {"a", "b"}},
      {"spaces and tabs", " \t \n x \n\t", {" x "}},
      {"Unicode white space", "\xC2\xA0\n\xE3\x80\x80\n\xE2\x80\xA8\n\xC2\x85\n\xE2\x80\x83 \t\nv\n\x0B\x0C\n", {"v"}},
      {"zero-width space is content", "\xE2\x80\x8B\n", {"\xE2\x80\x8B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineList lines = collect_nonblank_lines(c.text);
    // Copied into a vector so that it can be compared with the expected list, which checks order
    // and count at once.
    EXPECT_EQ(std::vector<std::string_view>(lines.begin(), lines.end()), c.lines);
  }
}

// ---------------------------------------------------------------- load_input

TEST(load_input, neither_path_nor_data_is_an_error) {
  // Both sources absent is an error of its own, unlike a file that exists but is empty.
  auto loaded = load_input(std::nullopt, std::nullopt);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "No input data or file path provided");
}

TEST(load_input, takes_inline_data_as_it_is) {
  auto data = inline_data(TWO_MESSAGES);
  auto loaded = load_input(std::nullopt, data);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->storage, data->storage);
  // The caller's document is read again after the load, so loading must leave it usable.
  EXPECT_EQ(compact(*loaded), compact(*data));
}

TEST(load_input, a_file_path_wins_over_inline_data) {
  TempDir dir;
  auto data = inline_data(R"({"from":"data"})");
  auto loaded = load_input(dir.write("in.json", R"({"from":"file"})"), data);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(compact(*loaded), R"({"from":"file"})");

  // A path that fails does not fall back to the inline data, although valid data is at hand. The
  // caller learns that the file is missing.
  auto missing = load_input(dir.path("missing.json"), data);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read file: No such file or directory");
}

TEST(load_input, a_file_that_cannot_be_read) {
  TempDir dir;
  // One folder for each ending, because the ending selects the reader and both must report the
  // same error from the system.
  fs::create_directory(dir.path("folder.json"));
  fs::create_directory(dir.path("folder.jsonl"));
  struct Case {
    std::string name, error;
  };
  // A missing parent folder gives the same text as a missing file. The path is not part of the
  // message.
  const Case cases[] = {
      {"missing.json", "Failed to read file: No such file or directory"},
      {"missing.jsonl", "Failed to read file: No such file or directory"},
      {"folder.json", "Failed to read file: Is a directory"},
      {"folder.jsonl", "Failed to read file: Is a directory"},
      {"missing/in.json", "Failed to read file: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_input(dir.path(c.name), std::nullopt);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
  }
}

// Devices and pipes are refused at once: /dev/zero would be read until memory runs out, and a
// FIFO without a writer would never answer.
TEST(load_input, only_regular_files_are_read) {
  TempDir dir;
  std::string fifo = dir.path("pipe.json");
  // Creates a real named pipe, readable and writable by its owner. The test cannot go on without
  // it, hence ASSERT.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/null would read as empty and give a parse error about the end of the text, so the
  // expected message also proves that the file type is checked before the parser runs.
  for (std::string path : {std::string("/dev/null"), std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE(path);
    auto loaded = load_input(path, std::nullopt);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Failed to read file: not a regular file");
  }
}

TEST(load_input, refuses_text_that_is_not_utf8) {
  TempDir dir;
  for (const auto& c : ENCODING_ERRORS) {
    // The same bytes go through both readers. Equal errors show that the encoding is checked over
    // the whole text, not line by line: the JSON Lines errors would carry a line number and a
    // Details part.
    for (std::string_view name : {"in.json", "in.jsonl"}) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::string(name));
      auto loaded = load_input(dir.write(name, c.bytes), std::nullopt);
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), c.error);
    }
  }
}

TEST(load_input, refuses_malformed_json) {
  TempDir dir;
  for (const auto& c : JSON_FILE_ERRORS) {
    SCOPED_TRACE(c.name);
    // The file name is reused. That works because write() truncates, so no bytes of a longer
    // earlier case remain.
    auto loaded = load_input(dir.write("in.json", c.bytes), std::nullopt);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
  }
}

// Some editors start UTF-8 files with a byte-order mark; the import screen drops it, so the
// engine must load such a file too.
TEST(load_input, ignores_a_leading_byte_order_mark) {
  TempDir dir;
  // Only one leading mark is dropped. JSON_FILE_ERRORS has the other side of the rule: a second
  // mark is an unexpected value, and positions are counted from after the first.
  auto json = load_input(dir.write("bom.json", "\xEF\xBB\xBF{\"text\":\"hi\"}"), std::nullopt);
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(compact(*json), R"({"text":"hi"})");

  // In a JSON Lines file the mark must go before the first line is parsed, or that line would fail
  // at column 1.
  auto lines = load_input(dir.write("bom.jsonl", "\xEF\xBB\xBF{\"a\":1}\n{\"b\":2}"), std::nullopt);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(compact(*lines), R"([{"a":1},{"b":2}])");
}

TEST(load_input, nesting_limit_is_128_levels) {
  TempDir dir;
  // Nests empty arrays: arrays(2) is "[[]]".
  auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Nests objects around a number: objects(2) is {"a":{"a":1}}. The innermost value is a scalar,
  // so it adds no level.
  auto objects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
  };

  // 127 levels are the deepest that load; the 128th bracket or brace is the one refused.
  for (const std::string& text : {arrays(127), objects(127)}) {
    auto loaded = load_input(dir.write("deep.json", text), std::nullopt);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(compact(*loaded), text);
  }

  auto too_deep = load_input(dir.write("deep.json", arrays(128)), std::nullopt);
  ASSERT_FALSE(too_deep);
  // The position is that of the bracket that goes too far: one bracket per column puts the 128th
  // at column 128.
  EXPECT_EQ(too_deep.error(), "JSON Memory Parsing Error: recursion limit exceeded at line 1 column 128");

  // The 128th brace is at byte 127 * 5 (each level opens with {"a":).
  auto too_deep_objects = load_input(dir.write("deep.json", objects(128)), std::nullopt);
  ASSERT_FALSE(too_deep_objects);
  EXPECT_EQ(too_deep_objects.error(), "JSON Memory Parsing Error: recursion limit exceeded at line 1 column 636");

  // The level count starts afresh on the line: the column is 128 as in a plain file, so the array
  // that the loader wraps around the lines does not count as a level.
  auto too_deep_line = load_input(dir.write("deep.jsonl", "[]\n" + arrays(128)), std::nullopt);
  ASSERT_FALSE(too_deep_line);
  EXPECT_EQ(too_deep_line.error(),
            "JSON Memory Parsing Error: trailing characters at line 2 column 1\nDetails: recursion limit "
            "exceeded at line 1 column 128");
}

TEST(load_input, json_lines_become_one_array) {
  TempDir dir;
  // The loaded field is the compact text of the resulting array, one element for each line kept. A
  // file without such lines gives "[]", while an empty .json file is an error.
  struct Case {
    std::string_view name, bytes, loaded;
  };
  constexpr Case cases[] = {
      {"empty file", "", "[]"},
      {"blank lines only", "\n \n\t\r\n\xC2\xA0\n", "[]"},
      {"one line without a line feed", R"({"a":1})", R"([{"a":1}])"},
      {"CRLF line ends", "{\"a\":1}\r\n{\"b\":2}\r\n", R"([{"a":1},{"b":2}])"},
      {"Unicode blank lines skipped",
       "\xC2\xA0\n\xE3\x80\x80\t\n\xE2\x80\xA8\n{\"a\":1}\n\xE2\x80\x83 \n{\"b\":2}\n\xC2\x85", R"([{"a":1},{"b":2}])"},
      {"any JSON value per line", "  [1, 2]  \n\"s\"\nnull\n-3\n", R"([[1,2],"s",null,-3])"},
      {"repeated key within a line", R"({"a":1,"b":2,"a":3})", R"([{"a":3,"b":2}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_input(dir.write("in.jsonl", c.bytes), std::nullopt);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(compact(*loaded), c.loaded);
  }
}

TEST(load_input, json_lines_errors) {
  TempDir dir;
  for (const auto& c : JSON_LINES_ERRORS) {
    SCOPED_TRACE(c.name);
    auto loaded = load_input(dir.write("in.jsonl", c.bytes), std::nullopt);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
  }
}

TEST(load_input, many_json_lines_load_in_order_and_the_first_bad_line_is_reported) {
  // Enough lines for many workers; every tenth line has a key of its own.
  TempDir dir;
  // The file content and the expected compact array are built side by side in one loop, so any
  // line lost, doubled or out of order shows up in the comparison.
  std::string bytes, loaded = "[";
  for (int i = 0; i < 20000; ++i) {
    std::string key = "k";
    // Keys such as k10 and k20 occur once, while the other lines share "k". The comparison thus
    // also covers key names that first turn up far down the file.
    if (i % 10 == 0) key += std::to_string(i);
    std::string line = "{\"" + key + "\":" + std::to_string(i) + "}";
    // Every seventh line is followed by one that holds a single space, which must add no element
    // and must not shift the reported line number.
    bytes += line + (i % 7 ? "\n" : "\n \n");
    if (i) loaded += ',';
    loaded += line;
  }
  auto good = load_input(dir.write("good.jsonl", bytes), std::nullopt);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(compact(*good), loaded + "]");

  // Two lines are broken with different errors, the later one first. Exchanging one character for
  // one leaves the rest of the text in place. Neither 12001 nor 15001 is a multiple of ten, so
  // both lines have the plain key "k".
  bytes.replace(bytes.find("{\"k\":15001}"), 1, "[");
  bytes.replace(bytes.find("{\"k\":12001}"), 1, "x");
  auto bad = load_input(dir.write("bad.jsonl", bytes), std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "JSON Memory Parsing Error: trailing characters at line 12002 column 1\nDetails: "
            "expected value at line 1 column 1");
}

TEST(load_input, the_path_ending_alone_selects_json_lines) {
  TempDir dir;
  // Valid as JSON Lines but not as a single JSON value, so the outcome tells which reader was
  // chosen.
  constexpr std::string_view two_lines = "{\"a\":1}\n{\"b\":2}\n";
  constexpr std::string_view as_lines = R"([{"a":1},{"b":2}])";
  constexpr std::string_view as_one_value = "JSON Memory Parsing Error: trailing characters at line 2 column 1";
  // Needed for the case d.jsonl/x.json: the ending of a folder name must not select JSON Lines.
  fs::create_directory(dir.path("d.jsonl"));
  struct Case {
    std::string_view name;
    bool json_lines;
  };
  // Case is ignored and a bare ".jsonl" counts, but the dot is required and nothing may follow,
  // not even a space. The last two names check that letters outside ASCII, or bytes that are not
  // valid UTF-8, do not disturb the comparison.
  constexpr Case cases[] = {
      {"x.jsonl", true},         {"x.JSONL", true},   {"x.JsonL", true},           {".jsonl", true},
      {"x.jsonl.bak", false},    {"x.json", false},   {"xjsonl", false},           {"x.jsonl ", false},
      {"d.jsonl/x.json", false}, {"x.jsonld", false}, {"\xC3\x87hat.JSONL", true},  // non-ASCII name
      {"caf\xE9.JSONL", true},                                                      // a name that is not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_input(dir.write(c.name, two_lines), std::nullopt);
    if (c.json_lines) {
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(compact(*loaded), as_lines);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), as_one_value);
    }
  }
}

TEST(load_input, a_repeated_key_keeps_its_first_place_and_last_value) {
  TempDir dir;
  // The rule holds at inner levels too: in "b", x keeps its place before y but takes the later
  // value [2], while "a" stays first with the value 3.
  auto loaded = load_input(dir.write("in.json", R"({"a":1,"b":{"x":1,"y":0,"x":[2]},"c":null,"a":3})"), std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(compact(*loaded), R"({"a":3,"b":{"x":[2],"y":0},"c":null})");
}

// ---------------------------------------------------------------- export_input_json

TEST(export_input_json, writes_pretty_or_compact_json) {
  TempDir dir;
  // Mixes empty and filled containers at several depths. Indented output uses two spaces a level
  // and keeps empty ones as [] and {} on one line.
  auto doc = inline_data(R"({"a":[],"b":{},"c":[1,[2,{}]],"d":{"e":null,"f":true,"g":"s"}})");
  ASSERT_TRUE(export_input_json(*doc, false, dir.path("pretty.json")));
  EXPECT_EQ(read_file(dir.path("pretty.json")), R"({
  "a": [],
  "b": {},
  "c": [
    1,
    [
      2,
      {}
    ]
  ],
  "d": {
    "e": null,
    "f": true,
    "g": "s"
  }
})");
  ASSERT_TRUE(export_input_json(*doc, true, dir.path("compact.json")));
  EXPECT_EQ(read_file(dir.path("compact.json")), R"({"a":[],"b":{},"c":[1,[2,{}]],"d":{"e":null,"f":true,"g":"s"}})");

  // A document need not be an array or an object; a lone string is written without indentation in
  // either mode.
  auto scalar = inline_data(R"("x")");
  ASSERT_TRUE(export_input_json(*scalar, false, dir.path("scalar.json")));
  EXPECT_EQ(read_file(dir.path("scalar.json")), R"("x")");
}

// Larger than the buffer that the output is streamed through.
TEST(export_input_json, writes_a_large_input_whole) {
  // Large enough to be written in several pieces, with the long array below the top level.
  TempDir dir;
  // Written in the compact form the writer uses, escaped quotes included, so the file can be
  // compared with this very text.
  std::string json = R"({"chat":"c","messages":[)";
  for (int i = 0; i < 160000; ++i) {
    if (i) json += ",";
    json += R"({"text":"message number )" + std::to_string(i) + R"(, with \"quotes\"","n":)" + std::to_string(i) + "}";
  }
  json += "]}";
  auto doc = inline_data(json);
  ASSERT_TRUE(export_input_json(*doc, true, dir.path("big.json")));
  std::string written = read_file(dir.path("big.json"));
  // Guards the test itself: if the records shrank below 8 MiB in total, the output might no longer
  // be split into pieces.
  ASSERT_GT(written.size(), std::size_t{8} << 20);
  // EXPECT_TRUE on the comparison, unlike EXPECT_EQ, does not print both texts of several
  // megabytes on failure.
  EXPECT_TRUE(written == json);
  ASSERT_TRUE(export_input_json(*doc, false, dir.path("pretty.json")));
  // The indented file is compared with the text that to_json builds in memory, so both ways of
  // producing JSON must agree byte for byte.
  EXPECT_TRUE(read_file(dir.path("pretty.json")) == to_json(doc->root, doc->keys(), true));
}

// ---------------------------------------------------------------- run_conversion

TEST(run_conversion, writes_csv_and_answers_the_result_text) {
  TempDir dir;
  std::string input = dir.write("chat.json", R"([{"sender":"Ana","text":"hi, there"},{"sender":"Bo","text":"yo"}])");
  std::string dest = dir.path("out.csv");
  auto result = run_conversion(input, std::nullopt, options_for("CSV"), dest);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, result_text(2, "CSV", dest));
  EXPECT_EQ(*result, "Export complete: 2 records \xE2\x86\x92 CSV (" + dest + ")");
  // A field that contains a comma is quoted. The columns direction, uid and status are not in the
  // input and come out with default values.
  EXPECT_EQ(read_file(dest),
            "sender,text,direction,uid,status\n"
            "Ana,\"hi, there\",Received,N/A,offline\n"
            "Bo,yo,Received,N/A,offline\n");
}

// Each text and markup label runs its own writer; the icon reaches the writers that use it.
TEST(run_conversion, text_and_markup_labels_write_their_formats) {
  // The start must open the file; the also text may stand anywhere after that.
  struct Case {
    std::string_view label, start, also;
  };
  constexpr Case cases[] = {
      {"TXT", "\u2550", "  [No conversation content found]\n"},
      {"MARKDOWN", "# Chat Export\n![](data:image/png;base64,AA==)\n", "### Ana (ID: N/A)\n"},
      {"XML", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "    <sender>Ana</sender>\n"},
      {"SQL Script", "-- Chat Conversion Engine \u2014 SQL Script Export\n", "INSERT INTO chat_messages ("},
      {"HTML", "<!DOCTYPE html>\n", "<img src=\"data:image/png;base64,AA==\" class=\"platform-icon\""},
  };
  TempDir dir;
  // The second record has no text, which brings the placeholder for empty content into reach of
  // the TXT case.
  std::string input = dir.write("chat.json", R"([{"sender":"Ana","text":"hi"},{"sender":"Bo"}])");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The destination gets the extension that belongs to the label, though the label in the
    // options is what selects the writer.
    std::string dest = dir.path("out." + file_extension_for(c.label));
    auto result = run_conversion(input, std::nullopt, options_for(std::string(c.label)), dest);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, result_text(2, std::string(c.label), dest));
    std::string written = read_file(dest);
    // Only the first 200 bytes are printed on a mismatch, to keep the message readable.
    EXPECT_TRUE(written.starts_with(c.start)) << written.substr(0, 200);
    EXPECT_NE(written.find(c.also), std::string::npos);
  }
}

TEST(run_conversion, replaces_an_existing_destination) {
  TempDir dir;
  // The old content is far longer than the new, so bytes left over from it would show in the
  // comparison.
  std::string dest = dir.write("out.csv", std::string(4096, 'x'));
  auto result = run_conversion(std::nullopt, inline_data(R"([{"text":"a"}])"), options_for("JSON", true), dest);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(dest), R"([{"text":"a"}])");
}

TEST(run_conversion, empty_json_lines_file_gives_zero_records_and_an_empty_csv) {
  TempDir dir;
  std::string dest = dir.path("out.csv");
  // The blank lines load as an empty array. The answer counts 0 records, and the file is created
  // with no header line.
  auto result = run_conversion(dir.write("chat.jsonl", "\n  \n"), std::nullopt, options_for("CSV"), dest);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, result_text(0, "CSV", dest));
  // Has to hold before the next line, because this form of file_size throws when the file is
  // missing.
  ASSERT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST(run_conversion, json_lines_records_are_counted) {
  TempDir dir;
  std::string dest = dir.path("out.json");
  // Upper-case ending, CRLF line ends and a blank line in one input; the count of 2 must not
  // include the blank line.
  auto result = run_conversion(dir.write("chat.JSONL", "{\"text\":\"a\"}\r\n\r\n{\"text\":\"b\"}\r\n"), std::nullopt,
                               options_for("JSON", true), dest);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, result_text(2, "JSON", dest));
  EXPECT_EQ(read_file(dest), R"([{"text":"a"},{"text":"b"}])");
}

// Labels outside the dispatch table, other spellings of a listed one included, write the
// loaded input (not the records) back as JSON; the answer names the label as given.
TEST(run_conversion, other_labels_fall_back_to_the_input_as_json) {
  TempDir dir;
  // Labels are matched exactly, so case and surrounding spaces matter: "CSV " and "csv" do not
  // reach the CSV writer. "JSON" is no listed label either and takes the same way as unknown ones.
  constexpr std::string_view LABELS[] = {"csv", "JSON", "json", "", "Pdf", "CSV ", " CSV", "jsonl", "Xml"};
  for (std::string_view label : LABELS) {
    SCOPED_TRACE("label '" + std::string(label) + "'");
    std::string dest = dir.path("out.json");
    auto pretty = run_conversion(std::nullopt, inline_data(TWO_MESSAGES), options_for(std::string(label)), dest);
    ASSERT_TRUE(pretty) << pretty.error();
    EXPECT_EQ(*pretty, result_text(2, label, dest));
    // The file shows the input untouched, without the extra columns a record writer such as CSV
    // adds.
    EXPECT_EQ(read_file(dest), TWO_MESSAGES_PRETTY);

    auto minified =
        run_conversion(std::nullopt, inline_data(TWO_MESSAGES), options_for(std::string(label), true), dest);
    ASSERT_TRUE(minified) << minified.error();
    EXPECT_EQ(read_file(dest), TWO_MESSAGES);
  }
}

TEST(run_conversion, fallback_writes_a_repeated_key_once_at_its_first_place) {
  TempDir dir;
  // The repeated title is merged while loading, so the fallback writes it first with the value
  // "last", and the messages between the two keep their place.
  std::string input = dir.write("chat.json", R"({"title":"t","messages":[{"text":"a"}],"title":"last"})");
  std::string dest = dir.path("out.json");
  auto result = run_conversion(input, std::nullopt, options_for("JSON"), dest);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(dest), R"({
  "title": "last",
  "messages": [
    {
      "text": "a"
    }
  ]
})");
}

TEST(run_conversion, a_file_path_wins_over_inline_data) {
  TempDir dir;
  std::string dest = dir.path("out.json");
  auto result = run_conversion(dir.write("chat.json", R"([{"text":"file"}])"),
                               inline_data(R"([{"text":"data"},{"text":"more"}])"), options_for("JSON", true), dest);
  ASSERT_TRUE(result) << result.error();
  // The inline data has two records, so a count of 1 shows that the file was the source for the
  // count as well as for the content.
  EXPECT_EQ(*result, result_text(1, "JSON", dest));
  EXPECT_EQ(read_file(dest), R"([{"text":"file"}])");
}

TEST(run_conversion, nesting_of_127_levels_converts) {
  TempDir dir;
  // The deepest input that load_input accepts must also pass through record extraction and the
  // JSON writer.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  std::string dest = dir.path("out.json");
  auto result = run_conversion(dir.write("deep.json", deep), std::nullopt, options_for("JSON", true), dest);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(dest), deep);
}

// Every failing input gives its error text and leaves no output file behind.
TEST(run_conversion, bad_input_writes_nothing) {
  TempDir dir;
  std::string dest = dir.path("out.csv");
  // Runs an input through a listed writer and through the fallback. The destination is never
  // created in this test, so its absence after a run means that this run wrote nothing.
  auto check = [&](const std::optional<std::string>& input, std::string_view error) {
    for (std::string_view label : {"CSV", "JSON"}) {
      SCOPED_TRACE(label);
      auto result = run_conversion(input, std::nullopt, options_for(std::string(label)), dest);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), error);
      EXPECT_FALSE(fs::exists(dest));
    }
  };
  {
    SCOPED_TRACE("no input");
    check(std::nullopt, "No input data or file path provided");
  }
  {
    SCOPED_TRACE("missing file");
    check(dir.path("missing.json"), "Failed to read file: No such file or directory");
  }
  {
    SCOPED_TRACE("folder");
    fs::create_directory(dir.path("folder"));
    // Without a .jsonl ending the folder goes the way of plain JSON, and the error of the system
    // comes through unchanged.
    check(dir.path("folder"), "Failed to read file: Is a directory");
  }
  for (const auto& c : JSON_FILE_ERRORS) {
    SCOPED_TRACE(c.name);
    check(dir.write("in.json", c.bytes), c.error);
  }
  for (const auto& c : ENCODING_ERRORS) {
    SCOPED_TRACE(c.name);
    check(dir.write("in.json", c.bytes), c.error);
  }
  for (const auto& c : JSON_LINES_ERRORS) {
    SCOPED_TRACE(c.name);
    // The name in.jsonl matters: the same bytes in a .json file would be read as one value and
    // fail with other texts.
    check(dir.write("in.jsonl", c.bytes), c.error);
  }
}

TEST(run_conversion, destination_that_cannot_be_created) {
  TempDir dir;
  std::string input = dir.write("chat.json", R"([{"text":"a"}])");
  fs::create_directory(dir.path("folder"));
  struct Case {
    std::string label, dest, error;
  };
  // Covers writers of several kinds, text, archive and the JSON fallback, because each must hand
  // on the plain reason of the system without a path or a prefix.
  const Case cases[] = {
      {"CSV", dir.path("missing/out.csv"), "No such file or directory"},
      {"JSON", dir.path("missing/out.json"), "No such file or directory"},
      {"PDF", dir.path("missing/out.pdf"), "No such file or directory"},
      {"CSV", dir.path("folder"), "Is a directory"},
      {"JSON", dir.path("folder"), "Is a directory"},
      {"OTT", dir.path("missing/out.ott"), "No such file or directory"},
      {"ODS", dir.path("missing/out.ods"), "No such file or directory"},
      {"EPUB", dir.path("missing/out.epub"), "No such file or directory"},
      {"XPS", dir.path("missing/out.xps"), "No such file or directory"},
      {"EPUB", dir.path("folder"), "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " to " + c.dest);
    auto result = run_conversion(input, std::nullopt, options_for(c.label), c.dest);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // Missing parent folders are not created on the way to the error.
  EXPECT_FALSE(fs::exists(dir.path("missing")));
  EXPECT_TRUE(fs::is_directory(dir.path("folder")));
  // A failed attempt on a folder may neither replace it nor leave files inside it.
  EXPECT_TRUE(fs::is_empty(dir.path("folder")));
}

// Converting onto the input would replace the export with its conversion: refused, however the
// two paths are spelled, and the input stays as it was.
TEST(run_conversion, refuses_to_write_over_the_input_file) {
  TempDir dir;
  std::string input = dir.write("chat.json", TWO_MESSAGES);
  fs::create_directory(dir.path("sub"));
  // A hard link is a second name for the same file, and comparing path texts would miss it. The
  // check has to compare the files themselves.
  fs::create_hard_link(input, dir.path("hard.json"));
  // Writing through a symbolic link would reach the input as well, so the link counts as the input
  // file.
  fs::create_symlink(input, dir.path("link.json"));
  dir.write("chat.json.audit.txt", "");
  struct Case {
    std::string dest;
    bool audit;
    std::string error;
  };
  // The message repeats the destination as the caller spelled it, not a resolved form:
  // "sub/../chat.json" stays as it is.
  const Case cases[] = {
      {input, false, "The output would replace the input file: " + input},
      {dir.path("sub/../chat.json"), false, "The output would replace the input file: " + dir.path("sub/../chat.json")},
      {dir.path("hard.json"), false, "The output would replace the input file: " + dir.path("hard.json")},
      {dir.path("link.json"), false, "The output would replace the input file: " + dir.path("link.json")},
  };
  for (const auto& c : cases) {
    for (std::string_view label : {"CSV", "JSON"}) {
      SCOPED_TRACE(c.dest + " as " + std::string(label));
      auto result = run_conversion(input, std::nullopt, options_for(std::string(label)), c.dest);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      // Read again after each refusal, since an error that comes only after the file was truncated
      // would be too late.
      EXPECT_EQ(read_file(input), TWO_MESSAGES);
    }
  }
  // The audit log beside the output may not land on the input either.
  std::string log_input = dir.write("out.csv.audit.txt", TWO_MESSAGES);
  // The log is named after the output with ".audit.txt" added. An output of out.csv therefore puts
  // its log at out.csv.audit.txt, which is the input here.
  ConvertOptions options = options_for("CSV");
  options.auditLogging = true;
  auto result = run_conversion(log_input, std::nullopt, options, dir.path("out.csv"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The audit log would replace the input file: " + log_input);
  EXPECT_EQ(read_file(log_input), TWO_MESSAGES);
  // The refusal comes before anything is written: the output itself would have been harmless, but
  // it must not appear either.
  EXPECT_FALSE(fs::exists(dir.path("out.csv")));
  options.auditLogging = false;  // without the log the same paths are fine
  EXPECT_TRUE(run_conversion(log_input, std::nullopt, options, dir.path("out.csv")));
}

TEST(run_conversion, highlight_deleted_changes_nothing) {
  TempDir dir;
  std::string input = dir.write("chat.json", R"([{"sender":"a","text":"x","deleted":true},{"text":"y"}])");
  auto options = options_for("CSV");
  options.highlightDeleted = true;
  // The same input is converted with the switch on and off, and the first record is marked as
  // deleted so that a difference would have something to show on.
  ASSERT_TRUE(run_conversion(input, std::nullopt, options, dir.path("on.csv")));
  options.highlightDeleted = false;
  ASSERT_TRUE(run_conversion(input, std::nullopt, options, dir.path("off.csv")));
  EXPECT_EQ(read_file(dir.path("on.csv")), read_file(dir.path("off.csv")));
}

// ---------------------------------------------------------------- the dispatch

// Every listed label runs its own writer in the conversion the command runs: the output starts as
// that format's files do and holds a mark of it. The Access labels answer with the companion's
// failure and leave no file.
TEST(run_conversion, every_listed_label_runs_its_own_writer) {
  // An empty start or also matches any output. BSON leaves its start empty because a document
  // opens with its own length. Values with a NUL carry the sv suffix, which keeps the full length.
  // The PCL start is split into two literals because E is a hex digit and would be taken into the
  // \x1B escape.
  struct Case {
    std::string_view label, start, also;
  };
  using namespace std::string_view_literals;
  constexpr Case cases[] = {
      {"CSV", "text,n,", "\nhi,1,"},
      {"TXT", "\u2550", "hi"},
      {"MARKDOWN", "# Chat Export\n", "hi"},
      {"XML", "<?xml ", "<chat_export "},
      {"SQL Script", "-- Chat Conversion Engine", "INSERT INTO chat_messages"},
      {"HTML", "<!DOCTYPE html>", "hi"},
      {"SVG", "<?xml ", "<svg "},
      {"DOC", "<?xml ", "<w:wordDocument "},
      {"RTF", "{\\rtf1", "hi"},
      {"LATEX", "\\documentclass", "hi"},
      {"PCL",
       "\x1B"
       "E",
       "hi"},
      {"VCARD", "// Chat Conversion Engine \u2014 vCard Export\r\n", "Total Records Scanned: 2"},
      {"VCF", "// Chat Conversion Engine \u2014 vCard Export\r\n", "Total Records Scanned: 2"},
      {"ICS", "BEGIN:VCALENDAR", "BEGIN:VEVENT"},
      {"PDF", "%PDF-", "%%EOF"},
      {"DOCX", "PK\x03\x04", "word/document.xml"},
      {"XLSX", "PK\x03\x04", "xl/worksheets/sheet1.xml"},
      {"XLS", "PK\x03\x04", "xl/worksheets/sheet1.xml"},
      {"DBF", "\x03", "TEXT"},
      {"OTT", "PK\x03\x04", "application/vnd.oasis.opendocument.text-template"},
      {"ODS", "PK\x03\x04", "application/vnd.oasis.opendocument.spreadsheet"},
      {"EPUB", "PK\x03\x04", "application/epub+zip"},
      {"XPS", "PK\x03\x04", "FixedDocumentSequence.fdseq"},
      {"AVRO", "Obj\x01", "ChatMessage"},
      {"SQLite", "SQLite format 3\0"sv, "chat_messages"},
      {"DB", "SQLite format 3\0"sv, "chat_messages"},
      {"PARQUET", "PAR1", "ARROW:schema"},
      {"BSON", "", "\x04records\0"sv},
      {"MSGPACK", "\x92", "\xA4text\xA2hi"},
      {"CBOR", "\x82", "\x64text\x62hi"},
      {"YAML", "metadata:\n", "\nrecords:\n"},
      {"TOML", "[metadata]\n", "[[records]]"},
      {"JSONL", "{\"text\":\"hi\",\"n\":1,", "\n{\"text\":\"yo\""},
      {"PROTOBUF", "TOLLMARCH_PB\x01", "{\"text\":\"hi\""},
      {"ACCDB", "", ""},
      {"MDB", "", ""},
  };
  // Fails the build when the number of labels changes, so a label added to or dropped from the
  // table has to be counted here on purpose.
  static_assert(std::size(cases) == 36);
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string dest = dir.path("out." + file_extension_for(c.label));
    ConvertOptions options = options_for(std::string(c.label));
    options.icon = "icon";  // no image: PDF would refuse bytes that do not decode as one
    auto result = run_conversion(std::nullopt, inline_data(TWO_MESSAGES), options, dest);
    // These two labels fail here, so the rest of the loop is skipped for them. Their table entries
    // stay empty because there is no output to compare.
    if (c.label == "ACCDB" || c.label == "MDB") {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(std::string(c.label) + " export failed: ")) << result.error();
      EXPECT_FALSE(fs::exists(dest));
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, result_text(2, c.label, dest));
    std::string output = read_file(dest);
    EXPECT_TRUE(output.starts_with(c.start)) << output.substr(0, 80);
    EXPECT_NE(output.find(c.also), std::string::npos);
    std::error_code ignored;
    // The database labels write in place, so a file left here would be carried into a later case
    // with the same extension.
    fs::remove_all(dest, ignored);
  }
}

// ---------------------------------------------------------------- the invoke tool

TEST(invoke_command, argument_errors_and_answers) {
  // The tool runs as a process of its own, so these cases cover argument reading and the JSON
  // answer as well as the conversion.
  fs::path tool = invoke_tool();
  TempDir dir;
  std::string input = dir.write("chat.json", R"([{"text":"a"}])");
  std::string dest = dir.path("out.csv");
  // A complete set of options, so that a case fails for the one argument it gets wrong and not for
  // a missing field.
  std::string options = R"({"format":"CSV","icon":"","minify":false,"PIIMasking":false,"deduplicate":false,)"
                        R"("utcNormalized":false,"filter":"All Data"})";
  // Turns a path into a JSON string with its quotes and escapes, ready to be joined into the
  // arguments.
  auto quoted = [](std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
  };
  struct Case {
    std::string name, command, args;
    bool ok;
    std::string answer;  // the JSON string answered, or the error text
  };
  // The arguments are checked before the input is looked for: options without an icon are reported
  // although no input is given either. filePath is read before options, so its error wins when
  // both are wrong. When format is given twice the last one counts, and CSV is written. Extensions
  // follow the exact label: LATEX gives tex, while latex gives json like any unknown label.
  const Case cases[] = {
      {"command name in another case", "Convert_chat_data", "{}", false, "Command Convert_chat_data not found"},
      {"no destPath", "convert_chat_data", R"({"filePath":)" + quoted(input) + R"(,"options":)" + options + "}", false,
       "invalid args `destPath` for command `convert_chat_data`: command convert_chat_data missing required "
       "key destPath"},
      {"filePath of the wrong type is read first", "convert_chat_data", R"({"filePath":5,"options":"PDF"})", false,
       "invalid args `filePath` for command `convert_chat_data`: invalid type: integer `5`, expected a string"},
      {"no options", "convert_chat_data", R"({"filePath":)" + quoted(input) + R"(,"destPath":)" + quoted(dest) + "}",
       false,
       "invalid args `options` for command `convert_chat_data`: command convert_chat_data missing required "
       "key options"},
      {"options as a bare label", "convert_chat_data",
       R"({"filePath":)" + quoted(input) + R"(,"options":"PDF","destPath":)" + quoted(dest) + "}", false,
       "invalid args `options` for command `convert_chat_data`: invalid type: string \"PDF\", expected struct "
       "ConvertOptions"},
      {"options without icon", "convert_chat_data",
       R"({"filePath":null,"options":{"format":"CSV"},"destPath":)" + quoted(dest) + "}", false,
       "invalid args `options` for command `convert_chat_data`: missing field `icon`"},
      {"destPath of the wrong type", "convert_chat_data",
       R"({"filePath":)" + quoted(input) + R"(,"options":)" + options + R"(,"destPath":true})", false,
       "invalid args `destPath` for command `convert_chat_data`: invalid type: boolean `true`, expected a string"},
      {"no input", "convert_chat_data",
       R"({"filePath":null,"data":null,"options":)" + options + R"(,"destPath":)" + quoted(dest) + "}", false,
       "No input data or file path provided"},
      {"format given twice", "convert_chat_data",
       R"({"data":[{"text":"a"},{"text":"b"}],"options":{"format":"PDF","icon":"","minify":false,"PIIMasking":false,)"
       R"("deduplicate":false,"utcNormalized":false,"filter":"","format":"CSV"},"destPath":)" +
           quoted(dest) + "}",
       true, "Export complete: 2 records \u2192 CSV (" + dest + ")"},
      {"extension of LATEX", "get_file_extension", R"({"format":"LATEX"})", true, "tex"},
      {"extension of latex", "get_file_extension", R"({"format":"latex"})", true, "json"},
      {"extension without format", "get_file_extension", "{}", false,
       "invalid args `format` for command `get_file_extension`: command get_file_extension missing required key "
       "format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Clears the output of an earlier case, so that the check at the end of the loop speaks for
    // this run alone.
    fs::remove(dest, ignored);
    // The arguments travel in a file, so their quotes and braces do not have to survive the shell.
    std::string args = dir.write("args.json", c.args);
    std::string answer_file = dir.path("answer.json");
    std::string command = "'" + tool.string() + "' '" + c.command + "' '" + args + "' > '" + answer_file + "'";
    // The exit status is 0 even when the command fails; success or failure is told by the answer,
    // not by the process.
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto answer = parse_json_document(read_file(answer_file));
    ASSERT_TRUE(answer) << answer.error();
    const Value* ok = nullptr;
    const Value* payload = nullptr;
    // Collects the answer's parts in whatever order they come. The payload stands under "value" on
    // success and under "error" on failure, and the expected answer is compared with whichever is
    // present.
    for (const Value& member : answer->root.members()) {
      std::string_view key = answer->keys().text(member.key());
      if (key == "ok") ok = &member;
      if (key == "value" || key == "error") payload = &member;
    }
    // Both pointers are used below, so a missing member has to stop the test here.
    ASSERT_TRUE(ok && payload);
    EXPECT_EQ(ok->as_bool(), c.ok);
    EXPECT_EQ(payload->as_string(), c.answer);
    // An output file may exist only after a conversion that succeeded; get_file_extension writes
    // none.
    EXPECT_EQ(fs::exists(dest), c.ok && c.command == "convert_chat_data");
  }
}

// ---------------------------------------------------------------- databases and refusals

// A database is written in place: its other tables stay, chat_messages is replaced.
TEST(run_conversion, a_database_keeps_its_other_tables) {
  TempDir dir;
  std::string dest = dir.path("chat.db");
  // Opens and closes the database on each call, so no connection of the test is open while a
  // conversion writes the file. Cells come back in row order, each followed by ";", so a row (1,
  // again) reads "1;again;".
  auto sql = [&](const std::string& statement) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(dest.c_str(), &db), SQLITE_OK);
    std::string rows;
    char* error = nullptr;
    // sqlite3_exec takes a plain function pointer, which only a lambda without captures converts
    // to. The result string is therefore handed in through the void pointer.
    sqlite3_exec(
        db, statement.c_str(),
        [](void* out, int n, char** cells, char**) {
          for (int i = 0; i < n; ++i)
            *static_cast<std::string*>(out) += std::string(cells[i] ? cells[i] : "NULL") + ";";
          // Zero tells SQLite to go on with the next row; another value would stop the query.
          return 0;
        },
        &rows, &error);
    // The error text joins the result, so a failing statement shows in the comparison. SQLite
    // allocated the message, and it must be released with sqlite3_free.
    if (error) rows += error, sqlite3_free(error);
    sqlite3_close(db);
    return rows;
  };
  ASSERT_TRUE(run_conversion(std::nullopt, inline_data(TWO_MESSAGES), options_for("DB"), dest));
  sql("CREATE TABLE notes (x TEXT); INSERT INTO notes VALUES ('mine');");
  // A different label on the same file: DB created it and SQLite must be able to go on with it.
  auto result = run_conversion(std::nullopt, inline_data(R"([{"text":"again"}])"), options_for("SQLite"), dest);
  ASSERT_TRUE(result) << result.error();
  // One row numbered 1 shows that the two earlier messages are gone and the numbering starts over,
  // not that the new record was appended.
  EXPECT_EQ(sql("SELECT row_id, text FROM chat_messages"), "1;again;");
  EXPECT_EQ(sql("SELECT x FROM notes"), "mine;");
}

// Records TOML cannot hold fail the conversion; the destination stays as it was.
TEST(run_conversion, refused_toml_writes_nothing) {
  TempDir dir;
  std::string dest = dir.write("out.toml", "earlier");
  // The null is the second tag of the first record. Positions count from 0, hence
  // records[0].tags[1] in the message.
  auto result = run_conversion(std::nullopt, inline_data(R"([{"id":1,"tags":["x",null]}])"), options_for("TOML"), dest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "TOML cannot represent null at records[0].tags[1]");
  EXPECT_EQ(read_file(dest), "earlier");
  // The single entry is out.toml itself, so no partial or temporary file was left beside it.
  EXPECT_EQ(dir.entries(), 1u);
}

// The writers that create their file themselves write a temporary file beside the destination:
// a refusal leaves an earlier destination as it was and nothing else behind; success replaces it.
TEST(run_conversion, file_writers_replace_the_destination_only_on_success) {
  // An empty error marks a case that must succeed, and the magic is then the start of the new
  // file. For a refusal the magic is not looked at.
  struct Case {
    std::string_view label, records, error, magic;
  };
  // The first two cases use the same label, once refused and once written, so both outcomes are
  // seen from one writer. Avro names may not begin with a digit, which is why the key 2fa is
  // refused.
  constexpr Case CASES[] = {
      {"AVRO", R"([{"2fa":"x"}])", "Avro schema error: Invalid field name 2fa", ""},
      {"AVRO", R"([{"text":"a"}])", "", "Obj\x01"},
      {"PARQUET", R"([{"text":"a"}])", "", "PAR1"},
  };
  TempDir dir;
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.label) + " " + std::string(c.records));
    // An earlier file is put in place before each run: after a refusal it must be intact, after a
    // success fully replaced.
    std::string dest = dir.write("out." + file_extension_for(c.label), "earlier");
    auto result = run_conversion(std::nullopt, inline_data(c.records), options_for(std::string(c.label)), dest);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(read_file(dest).starts_with(c.magic));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(read_file(dest), "earlier");
    }
    // Checked after either outcome, since a temporary file must be renamed on success and removed
    // on failure.
    EXPECT_EQ(dir.entries(), 1u);
    // The extension can change from case to case, and a file left under the old name would raise
    // the next count to 2.
    std::filesystem::remove(dest);
  }
}
