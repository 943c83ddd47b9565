#pragma once
// What the writer tests share: records from inline JSON, a fixed clock, and keeping every
// output under the build tree, where the reader checks (label "readers") open them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/json.hpp"
#include "engine/records.hpp"
#include "tests/support/records.hpp"
#include "tests/support/temp_dir.hpp"
#include "writers/output.hpp"

namespace parlevo::testing {

// The whole output of a stream writer, kept in memory, or its error text.
inline std::expected<std::string, std::string> collect_text(WriterFn write, const RecordList& records,
                                                            const WriterArgs& args = {}) {
  TextSink sink;
  Output out(sink);
  if (auto written = write(records, args, out); !written) return std::unexpected(std::move(written.error()));
  return std::move(sink.text());
}

// The output of a stream writer that is to succeed.
inline std::string text_of(WriterFn write, const RecordList& records, const WriterArgs& args = {}) {
  auto text = collect_text(write, records, args);
  EXPECT_TRUE(text) << text.error();
  return text ? std::move(*text) : std::string();
}

// Writes a writer's output of `kind` at `path`, as a conversion does.
inline std::expected<void, std::string> write_output_file(WriterFn write, WriterKind kind, const RecordList& records,
                                                          const std::string& path, const WriterArgs& args = {}) {
  auto out = Output::open(kind, path);
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto written = write(records, args, *out); !written) return written;
  return out->commit();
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
