#pragma once
// Records that are exactly the objects of a JSON array (nested values included, no discovery),
// for the data writers, whose outputs are read back and compared with that array.
#include <string>
#include <string_view>

#include "tests/writers/writer_test_support.hpp"

namespace parlevo::testing {

// Every kind of value a record holds, for the tables of the data writers.
inline constexpr std::string_view VALUE_KINDS = R"([
  {"null": null, "yes": true, "no": false, "max": 9223372036854775807, "min": -9223372036854775808,
   "above": 9223372036854775808, "top": 18446744073709551615, "minus_zero": -0, "neg": -1,
   "half": 1.5, "exp": 1e2, "negative_zero_double": -0.0, "tiny": 5e-324,
   "text": "caf\u00e9 \u4e2d\u6587 \ud83d\ude00\nline\u0000nul \"q\" \\ \t end",
   "tags": ["a", "b"], "meta": {"k": 1, "deep": [{"x": null}, 2.5]}, "empty_text": "", "empty_list": [],
   "empty_object": {}},
  {"text": "second", "caf\u00e9 key": "\u00e9"},
  {}
])";

// `count` records with a running number and a text, enough for several pieces of a writer.
inline std::string many_records_json(std::size_t count) {
  std::string json = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) json += ",\n";
    json += R"({"i":)" + std::to_string(i) + R"(,"text":"message )" + std::to_string(i) + R"( \u00fc\n","from_me":)" +
            (i % 3 == 0 ? "true" : "false") + "}";
  }
  return json + "]";
}

}  // namespace parlevo::testing
