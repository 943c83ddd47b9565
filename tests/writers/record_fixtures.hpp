#pragma once
// Records that are exactly the objects of a JSON array (nested values included, no discovery),
// for the data writers, whose outputs are read back and compared with that array.
#include <fstream>
#include <string>
#include <string_view>

#include "tests/writers/writer_test_support.hpp"

namespace parlevo::testing {

inline RecordList records_as_given(std::string_view json_array) {
  auto doc = parse_json_document(json_array);
  EXPECT_TRUE(doc) << doc.error();
  RecordList list;
  if (!doc) return list;
  list.storage = doc->storage;
  for (const Value& object : doc->root.items()) {
    ChatRecord record(doc->keys());
    for (const Value& member : object.members()) record.set(member.key(), member);
    list.records.push_back(std::move(record));
  }
  return list;
}

// Keeps an output for the reader checks with the records it must give back (the JSON array the
// records were made from) beside it, as <output>.records.json.
inline std::string keep_output_with_records(std::string_view output, std::string_view extension,
                                            std::string_view json_array) {
  std::string path = keep_output(output, extension);
  std::ofstream(path + ".records.json", std::ios::binary)
      .write(json_array.data(), static_cast<std::streamsize>(json_array.size()));
  return path;
}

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
    json += R"({"i":)" + std::to_string(i) + R"(,"text":"message )" + std::to_string(i) +
            R"( \u00fc\n","from_me":)" + (i % 3 == 0 ? "true" : "false") + "}";
  }
  return json + "]";
}

}  // namespace parlevo::testing
