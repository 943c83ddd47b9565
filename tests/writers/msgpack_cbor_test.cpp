// MessagePack and CBOR side by side: the same records, the bytes of each format.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <string>

#include "convert/conversion.hpp"
#include "engine/fields.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writers/writer_test_support.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string hex(std::string_view data) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : data) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 15]);
  }
  return out;
}

// Outputs go to the reader checks (Python's msgpack and cbor2) with the records as JSON.
void keep_with_records(const std::string& output, std::string_view extension, const RecordList& records) {
  keep_output_with_records(output, extension, records_json(records));
}

std::string msgpack_of(std::string_view json) {
  RecordList records = records_with_members(json);
  auto out = collect_text(write_msgpack, records);
  EXPECT_TRUE(out) << out.error();
  if (!out) return {};
  keep_with_records(*out, "msgpack", records);
  return *out;
}

std::string cbor_of(std::string_view json) {
  RecordList records = records_with_members(json);
  std::string out = text_of(write_cbor, records);
  keep_with_records(out, "cbor", records);
  return out;
}

struct ValueCase {
  std::string json;
  std::string msgpack, cbor;  // the value's bytes
};

std::string letters(std::size_t n) { return std::string(n, 't'); }

}  // namespace

TEST(write_msgpack_and_cbor, whole_outputs) {
  struct Case {
    std::string_view name;
    std::string json, msgpack, cbor;
  };
  std::string sixteen_keys = "[{";
  std::string msgpack_keys = bytes({0x91, 0xDE, 0x00, 0x10}), cbor_keys = bytes({0x81, 0xB0});
  for (int k = 0; k < 16; ++k) {
    char key = static_cast<char>('a' + k);
    sixteen_keys += std::string(k ? "," : "") + "\"" + key + "\":" + std::to_string(k);
    msgpack_keys += bytes({0xA1, key, k});
    cbor_keys += bytes({0x61, key, k});
  }
  sixteen_keys += "}]";
  const Case cases[] = {
      {"no records", "[]", bytes({0x90}), bytes({0x80})},
      {"one key", R"([{"a":1}])", bytes({0x91, 0x81, 0xA1, 0x61, 0x01}), bytes({0x81, 0xA1, 0x61, 0x61, 0x01})},
      {"sixteen keys", sixteen_keys, msgpack_keys, cbor_keys},
      {"nested object and array", R"([{"meta":{"k":[1,2]}}])",
       bytes({0x91, 0x81, 0xA4, 'm', 'e', 't', 'a', 0x81, 0xA1, 'k', 0x92, 0x01, 0x02}),
       bytes({0x81, 0xA1, 0x64, 'm', 'e', 't', 'a', 0xA1, 0x61, 'k', 0x82, 0x01, 0x02})},
      {"two records in order, keys in record order", R"([{"b":1,"a":2},{"c":null}])",
       bytes({0x92, 0x82, 0xA1, 'b', 0x01, 0xA1, 'a', 0x02, 0x81, 0xA1, 'c', 0xC0}),
       bytes({0x82, 0xA2, 0x61, 'b', 0x01, 0x61, 'a', 0x02, 0xA1, 0x61, 'c', 0xF6})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(msgpack_of(c.json)), hex(c.msgpack));
    EXPECT_EQ(hex(cbor_of(c.json)), hex(c.cbor));
  }
}

// Each kind of JSON value as the one value of a record {"v": ...}.
TEST(write_msgpack_and_cbor, value_kinds) {
  const std::string ff8(8, '\xFF');
  const ValueCase cases[] = {
      {"null", bytes({0xC0}), bytes({0xF6})},
      {"true", bytes({0xC3}), bytes({0xF5})},
      {"false", bytes({0xC2}), bytes({0xF4})},
      {"0", bytes({0x00}), bytes({0x00})},
      {"-0", bytes({0x00}), bytes({0x00})},
      {"-1", bytes({0xFF}), bytes({0x20})},
      {"-33", bytes({0xD0, 0xDF}), bytes({0x38, 0x20})},
      {"127", bytes({0x7F}), bytes({0x18, 0x7F})},
      {"255", bytes({0xCC, 0xFF}), bytes({0x18, 0xFF})},
      {"65536", bytes({0xCE, 0x00, 0x01, 0x00, 0x00}), bytes({0x1A, 0x00, 0x01, 0x00, 0x00})},
      {"9223372036854775807", bytes({0xCF, 0x7F}) + std::string(7, '\xFF'),
       bytes({0x1B, 0x7F}) + std::string(7, '\xFF')},
      {"-9223372036854775808", bytes({0xD3, 0x80}) + std::string(7, '\0'),
       bytes({0x3B, 0x7F}) + std::string(7, '\xFF')},
      {"18446744073709551615", bytes({0xCF}) + ff8, bytes({0x1B}) + ff8},
      {"1.5", bytes({0xCB, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}), bytes({0xF9, 0x3E, 0x00})},
      {"2.0", bytes({0xCB, 0x40, 0, 0, 0, 0, 0, 0, 0}), bytes({0xF9, 0x40, 0x00})},
      {"-0.0", bytes({0xCB, 0x80, 0, 0, 0, 0, 0, 0, 0}), bytes({0xF9, 0x80, 0x00})},
      {"0.1", bytes({0xCB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}),
       bytes({0xFB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A})},
      {"65504.0", bytes({0xCB, 0x40, 0xEF, 0xFC, 0, 0, 0, 0, 0}), bytes({0xF9, 0x7B, 0xFF})},
      {"1e5", bytes({0xCB, 0x40, 0xF8, 0x6A, 0, 0, 0, 0, 0}), bytes({0xFA, 0x47, 0xC3, 0x50, 0x00})},
      {"1.7881393432617188e-7", bytes({0xCB, 0x3E, 0x88, 0, 0, 0, 0, 0, 0}), bytes({0xF9, 0x00, 0x03})},
      {"1e300", bytes({0xCB, 0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C}),
       bytes({0xFB, 0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C})},
      {"\"\"", bytes({0xA0}), bytes({0x60})},
      {R"("é\u0000b")", bytes({0xA4, 0xC3, 0xA9, 0x00, 'b'}), bytes({0x64, 0xC3, 0xA9, 0x00, 'b'})},
      {"\"" + letters(31) + "\"", bytes({0xBF}) + letters(31), bytes({0x78, 31}) + letters(31)},
      {"\"" + letters(32) + "\"", bytes({0xD9, 32}) + letters(32), bytes({0x78, 32}) + letters(32)},
      {"\"" + letters(256) + "\"", bytes({0xDA, 0x01, 0x00}) + letters(256), bytes({0x79, 0x01, 0x00}) + letters(256)},
      {"[]", bytes({0x90}), bytes({0x80})},
      {"{}", bytes({0x80}), bytes({0xA0})},
      {R"([[null],{"":{"x":true}}])", bytes({0x92, 0x91, 0xC0, 0x81, 0xA0, 0x81, 0xA1, 'x', 0xC3}),
       bytes({0x82, 0x81, 0xF6, 0xA1, 0x60, 0xA1, 0x61, 'x', 0xF5})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string json = "[{\"v\":" + c.json + "}]";
    EXPECT_EQ(hex(msgpack_of(json)), hex(bytes({0x91, 0x81, 0xA1, 'v'}) + c.msgpack));
    EXPECT_EQ(hex(cbor_of(json)), hex(bytes({0x81, 0xA1, 0x61, 'v'}) + c.cbor));
  }
}

// Every finite half-precision number is found exactly; values between them are not.
TEST(exact_half_bits, finds_every_half_and_nothing_else) {
  for (std::uint32_t bits = 0; bits < 0x10000; ++bits) {
    std::uint32_t exponent = (bits >> 10) & 0x1F, mantissa = bits & 0x3FF;
    if (exponent == 0x1F) continue;  // infinities and NaN: not JSON
    double magnitude = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, int(exponent) - 25);
    double value = bits & 0x8000 ? -magnitude : magnitude;
    ASSERT_EQ(exact_half_bits(value), std::optional<std::uint16_t>(bits)) << value;
  }
  for (double value : {0.1, 65505.0, 65520.0, 1e300, std::ldexp(1, -25), 1 + std::ldexp(1, -11), 3 * std::ldexp(1, -25),
                       100000.0, -1e-300}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(exact_half_bits(value).has_value());
  }
}

// The labels write their formats through the conversion.
TEST(write_msgpack_and_cbor, labels_write_their_formats) {
  TempDir dir;
  std::string input = dir.write("chat.json", R"([{"a":1}])");
  ConvertOptions options;
  options.filter = "All Data";
  for (std::string_view label : {"MSGPACK", "CBOR"}) {
    SCOPED_TRACE(label);
    options.format = label;
    std::string dest = dir.path("out");
    auto result = run_conversion(input, std::nullopt, options, dest);
    ASSERT_TRUE(result) << result.error();
    std::string written = read_file(dest);
    // a record with a, direction, uid and status
    EXPECT_EQ(hex(written.substr(0, 5)),
              hex(label == "MSGPACK" ? bytes({0x91, 0x84, 0xA1, 'a', 1}) : bytes({0x81, 0xA4, 0x61, 'a', 1})));
  }
}

// A record of 100,000 keys takes the 32-bit map header of each format.
TEST(write_msgpack_and_cbor, many_keys_take_the_long_map_header) {
  std::string json = "[{";
  for (int k = 0; k < 100000; ++k) json += (k ? ",\"" : "\"") + std::to_string(k) + "\":" + std::to_string(k % 100);
  json += "}]";
  std::string msgpack = msgpack_of(json), cbor = cbor_of(json);
  EXPECT_EQ(hex(msgpack.substr(0, 6)), hex(bytes({0x91, 0xDF, 0x00, 0x01, 0x86, 0xA0})));
  EXPECT_EQ(hex(cbor.substr(0, 6)), hex(bytes({0x81, 0xBA, 0x00, 0x01, 0x86, 0xA0})));
}

// The data labels fail on a destination that cannot be written, as the text labels do, and
// leave nothing behind.
TEST(write_msgpack_and_cbor, a_destination_that_cannot_be_created) {
  TempDir dir;
  std::string input = dir.write("chat.json", R"([{"a":1}])");
  ConvertOptions options;
  options.filter = "All Data";
  for (std::string_view label : {"MSGPACK", "CBOR", "DBF"}) {
    SCOPED_TRACE(label);
    options.format = label;
    auto result = run_conversion(input, std::nullopt, options, dir.path("missing/out"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path("missing")));
}
