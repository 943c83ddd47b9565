#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/conversion.hpp"
#include "engine/fields.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writers/writer_test_support.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 15]);
  }
  return out;
}

std::string without_trailing_blanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return std::string(text);
}

// The file goes to the reader checks (Python's dbfread) with what they must read back: each
// field's name and each record's values, as hex of their bytes (a cut may split a character),
// values without the trailing blanks that DBF readers strip.
std::string keep_with_expected(const std::string& file, const RecordList& records) {
  std::vector<KeyId> columns = union_columns(records);
  std::string expected = "{\"names\":[";
  auto fields = build_dbf_fields(columns, records.keys());
  for (std::size_t f = 0; f < fields.size(); ++f)
    expected += (f ? ",\"" : "\"") + hex(std::string_view(fields[f].name).substr(0, 10)) + "\"";
  expected += "],\"records\":[";
  for (std::size_t r = 0; r < records.size(); ++r) {
    expected += r ? ",[" : "[";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Value* value = records[r].find(columns[c]);
      std::string text = value ? value_to_display(*value, records.keys()) : "";
      expected += (c ? ",\"" : "\"") + hex(without_trailing_blanks(std::string_view(text).substr(0, 100))) + "\"";
    }
    expected += "]";
  }
  expected += "]}";
  std::string path = keep_output(file, "dbf");
  std::ofstream(path + ".expected.json") << expected;
  return file;
}

std::string dbf_of(std::string_view json) {
  FixedClock clock;
  RecordList records = records_with_members(json);
  auto file = collect_text(write_dbf, records);
  EXPECT_TRUE(file) << file.error();
  return file ? keep_with_expected(*file, records) : std::string();
}

std::string descriptor(std::string_view name) {
  std::string d(32, '\0');
  d.replace(0, name.size(), name);
  d[11] = 'C';
  d[16] = 100;
  return d;
}

std::string cell(std::string_view text) { return std::string(text) + std::string(100 - text.size(), ' '); }

std::string object_with_keys(std::size_t count) {
  std::string json = "[{";
  for (std::size_t k = 0; k < count; ++k) json += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":\"v\"";
  return json + "}]";
}

}  // namespace

TEST(write_dbf, empty_list_gives_33_zero_bytes) {
  EXPECT_EQ(collect_text(write_dbf, records_of("[]")), std::string(33, '\0'));
}

TEST(write_dbf, one_record_gives_the_whole_file) {
  std::string header(
      "\x03\x7C\x05\x01"
      "\x01\x00\x00\x00"
      "\x41\x00\x65\x00",
      12);
  header += std::string(20, '\0');
  std::string file = dbf_of(R"([{"sender":"Ann"}])");
  EXPECT_EQ(file.size(), 166u);
  EXPECT_EQ(file, header + descriptor("SENDER") + "\x0D" + " " + cell("Ann"));
}

TEST(build_dbf_fields, names_are_the_first_ten_characters_upper_cased) {
  struct Case {
    std::string_view column, name;
  };
  constexpr Case cases[] = {
      {"sender", "SENDER"},
      {"userName", "USERNAME"},
      {"_resolved_sender_name", "_RESOLVED_"},
      {"message_text", "MESSAGE_TE"},
      {"message_type", "MESSAGE_TY"},
      {"straße_und_weg", "STRASSE_UND"},  // upper-casing may lengthen the name
      {"éééééééééééé", "ÉÉÉÉÉÉÉÉÉÉ"},     // characters, not bytes
      {"", ""},
  };
  KeyTable keys;
  std::vector<KeyId> columns;
  for (const auto& c : cases) columns.push_back(keys.intern(c.column));
  auto fields = build_dbf_fields(columns, keys);
  ASSERT_EQ(fields.size(), std::size(cases));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(cases[i].column);
    EXPECT_EQ(fields[i].column, columns[i]);
    EXPECT_EQ(fields[i].name, cases[i].name);
  }
}

// Names are cut to ten bytes in the descriptors, even inside a character; fields that end
// up with the same name each keep their own column's values.
TEST(write_dbf, descriptors_cut_names_to_ten_bytes_and_fields_keep_their_columns) {
  std::string file = dbf_of(R"([{"straße_und_weg":"a","éééééééééééé":"b","message_text":"c","message_text_2":"d"}])");
  ASSERT_EQ(file.size(), 32 + 4 * 32 + 1 + 1 + 4 * 100u);
  EXPECT_EQ(file.substr(32, 32), descriptor("STRASSE_UN"));
  EXPECT_EQ(file.substr(64, 32), descriptor("ÉÉÉÉÉ"));
  EXPECT_EQ(file.substr(96, 32), descriptor("MESSAGE_TE"));
  EXPECT_EQ(file.substr(128, 32), descriptor("MESSAGE_TE"));
  EXPECT_EQ(file.substr(161), " " + cell("a") + cell("b") + cell("c") + cell("d"));
}

TEST(write_dbf, values_are_cut_to_100_bytes_and_padded_with_spaces) {
  struct Case {
    std::string name, value, cell;
  };
  const std::string long_text(150, 'x');
  const std::string split_character = std::string(99, 'a') + "\u00e9";  // é is 0xC3 0xA9
  const Case cases[] = {
      {"text", "\"Ann\"", cell("Ann")},
      {"150 bytes", "\"" + long_text + "\"", std::string(100, 'x')},
      {"a character across the cut", "\"" + split_character + "\"", std::string(99, 'a') + "\xC3"},
      {"object", R"({"k":[1,"two",null]})", cell(R"({"k":[1,"two",null]})")},
      {"null", "null", cell("")},
      {"true", "true", cell("true")},
      {"number", "-1.5e-7", cell("-1.5e-07")},
      {"empty", "\"\"", cell("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dbf_of(R"([{"v":)" + std::string(c.value) + R"(,"w":"end"}])");
    ASSERT_EQ(file.size(), 32 + 2 * 32 + 1 + 1 + 2 * 100u);
    EXPECT_EQ(file.substr(97), " " + c.cell + cell("end"));
  }
}

TEST(write_dbf, a_missing_key_gives_spaces_and_records_stay_in_order) {
  std::string file = dbf_of(R"([{"a":"1"},{"b":"2"},{"a":"3","b":"4"}])");
  std::size_t rows = 32 + 2 * 32 + 1;
  EXPECT_EQ(file[4], 3);
  EXPECT_EQ(file.substr(rows), " " + cell("1") + cell("") + " " + cell("") + cell("2") + " " + cell("3") + cell("4"));
}

TEST(write_dbf, header_date_is_the_local_date) {
  using namespace std::chrono;
  struct Case {
    sys_days day;
    std::string_view bytes;  // year - 1900 modulo 256, month, day
  };
  const Case cases[] = {
      {sys_days(2026y / December / 17), "\x7E\x0C\x11"},
      {sys_days(2200y / January / 31), "\x2C\x01\x1F"},
      {sys_days(1999y / February / 28), "\x63\x02\x1C"},
  };
  FixedClock clock;
  for (const auto& c : cases) {
    set_fixed_clock(c.day + 12h);
    auto file = collect_text(write_dbf, records_of(R"([{"a":"x"}])"));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->substr(1, 3), c.bytes);
  }
}

// 655 columns make the largest record length that 16 bits hold (65,501 bytes); one more is
// refused rather than written with a wrapped length.
TEST(write_dbf, more_than_655_columns_are_refused) {
  std::string file = dbf_of(object_with_keys(655));
  ASSERT_EQ(file.size(), 32 + 655 * 32 + 1 + 1 + 655 * 100u);
  EXPECT_EQ(file.substr(8, 4), std::string("\x01\x52\xDD\xFF", 4));
  auto refused = collect_text(write_dbf, records_of(object_with_keys(656)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "DBF cannot hold more than 655 columns (these records have 656)");
}

TEST(write_dbf, a_refused_conversion_leaves_the_destination_as_it_was) {
  TempDir dir;
  std::string input = dir.write("chat.json", object_with_keys(700));
  std::string dest = dir.write("out.dbf", "old");
  ConvertOptions options;
  options.format = "DBF";
  options.filter = "All Data";
  auto result = run_conversion(input, std::nullopt, options, dest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "DBF cannot hold more than 655 columns (these records have 703)");
  EXPECT_EQ(read_file(dest), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), std::filesystem::directory_iterator()), 2);

  std::string small = dir.write("small.json", R"([{"sender":"Ann"}])");
  result = run_conversion(small, std::nullopt, options, dest);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(dest).size(), 32 + 4 * 32 + 1 + 1 + 4 * 100u);  // with direction, uid and status
}
