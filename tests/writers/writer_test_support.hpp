#pragma once
// What the writer tests share: records from inline JSON, a fixed clock, and keeping every
// output under the build tree, where the reader checks (label "readers") open them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/json.hpp"
#include "engine/records.hpp"

namespace parlevo::testing {

inline RecordList records_of(std::string_view json) {
  auto doc = parse_json_document(json);
  EXPECT_TRUE(doc) << doc.error();
  if (!doc) return {};
  return extract_records(*doc);
}

// Records holding exactly the members of each object of a JSON array, containers included
// (record discovery would walk into nested objects instead).
inline RecordList records_with_members(std::string_view json) {
  auto doc = parse_json_document(json);
  EXPECT_TRUE(doc) << doc.error();
  RecordList records;
  if (!doc) return records;
  records.storage = doc->storage;
  for (const Value& object : doc->root.items()) {
    ChatRecord record(doc->keys());
    record.assign_fields(object.members(), false);
    records.records.push_back(std::move(record));
  }
  return records;
}

// 2024-05-01 12:30:05.250 UTC, in UTC as the local zone too.
inline constexpr std::string_view FIXED_UTC_TEXT = "2024-05-01T12:30:05.250+00:00";
inline constexpr std::string_view FIXED_LOCAL_TEXT = "2024-05-01 12:30:05";

class FixedClock {
 public:
  FixedClock() {
    using namespace std::chrono;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    set_fixed_clock(sys_days(2024y / May / 1) + 12h + 30min + 5s + 250ms);
  }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
  ~FixedClock() { set_fixed_clock(std::nullopt); }
};

// Writes `text` to PARLEVO_OUTPUT_DIR as <suite>.<test>.<n>.<extension>; gives the path.
inline std::string keep_output(std::string_view text, std::string_view extension) {
  static std::map<std::string, int> counts;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name)
    if (c == '/') c = '_';
  std::filesystem::create_directories(PARLEVO_OUTPUT_DIR);
  std::string path = std::string(PARLEVO_OUTPUT_DIR) + "/" + name + "." + std::to_string(++counts[name]) + "." +
                     std::string(extension);
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  return path;
}

// The records as one JSON array, for reader checks that compare what they read back.
inline std::string records_json(const RecordList& records) {
  std::string json = "[";
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (r) json += ",";
    append_record_json(json, records[r]);
  }
  return json + "]";
}

// Keeps an output for the reader checks with the records it must give back (a JSON array)
// beside it, as <output>.records.json.
inline std::string keep_output_with_records(std::string_view output, std::string_view extension,
                                            std::string_view json_array) {
  std::string path = keep_output(output, extension);
  std::ofstream(path + ".records.json", std::ios::binary)
      .write(json_array.data(), static_cast<std::streamsize>(json_array.size()));
  return path;
}

}  // namespace parlevo::testing
