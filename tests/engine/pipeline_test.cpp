#include "engine/pipeline.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/fields.hpp"
#include "engine/masking.hpp"
#include "engine/passes.hpp"

#include "tests/support/records.hpp"

using namespace parlevo;
using parlevo::testing::records_of;
using namespace std::chrono;

namespace {

// The "id" of each record left, in order.
std::string ids(const RecordList& list) {
  std::string out;
  for (const ChatRecord& record : list) {
    if (!out.empty()) out += ',';
    const Value* id = record.find("id");
    out += id ? value_to_display(*id, record.keys()) : "-";
  }
  return out;
}

std::string records_json(const RecordList& list) {
  std::string out;
  for (const ChatRecord& record : list) append_record_json(out, record);
  return out;
}

ConvertOptions options_with(std::string filter) {
  ConvertOptions options;
  options.format = "CSV";
  options.filter = std::move(filter);
  return options;
}

// The clock stands still at 2024-03-01 00:00 UTC while a test runs.
class FixedClock : public ::testing::Test {
 protected:
  void SetUp() override { set_fixed_clock(sys_days(2024y / March / 1)); }
  void TearDown() override { set_fixed_clock(std::nullopt); }
};

}  // namespace

// ---------------------------------------------------------------- presets

TEST(apply_filters, type_presets) {
  const std::string input = R"([{"id":1,"text":"a","type":"text"},{"id":2,"text":"b","type":"image"},)"
                            R"({"id":3,"text":"c"},{"id":4,"text":"d","type":null,"message_type":"text"},)"
                            R"({"id":5,"text":"e","type":"Message"},{"id":6,"text":"f","type":"sticker"},)"
                            R"({"id":7,"text":"g","type":"document"},{"id":8,"text":"h","type":"Image"},)"
                            R"({"id":9,"text":"i","type":"message"}])";
  const struct {
    std::string_view filter, kept;
  } cases[] = {
      {"Messages Only", "1,3,4,9"},           {"Media Only", "2,6,7"},
      {"All Data", "1,2,3,4,5,6,7,8,9"},      {"", "1,2,3,4,5,6,7,8,9"},
      {"messages only", "1,2,3,4,5,6,7,8,9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(ids(apply_filters(records_of(input), options_with(std::string(c.filter)), std::nullopt)), c.kept);
  }
}

TEST_F(FixedClock, last_30_days_keeps_recent_future_and_unreadable_times) {
  const std::string input = R"([{"id":1,"text":"a","timestamp":"2024-01-31T00:00:01Z"},)"  // 29 days old
                            R"({"id":2,"text":"b","timestamp":"2024-01-30T00:00:00Z"},)"   // 31 days old
                            R"({"id":3,"text":"c","timestamp":"2024-01-31T00:00:00Z"},)"   // the cut-off itself
                            R"({"id":4,"text":"d","timestamp":"2031-01-01T00:00:00Z"},)"   // the future
                            R"({"id":5,"text":"e","date":"2024-01-01 10:00:00"},)"         // naive, as UTC
                            R"({"id":6,"text":"f","date":"2024-02-20 10:00:00"},)"
                            R"({"id":7,"text":"g","date":"2024-01-01 10:00:00.5"},)"            // unreadable
                            R"({"id":8,"text":"h","date":"2024-01-01"},)"                       // unreadable
                            R"({"id":9,"text":"i","time":1700000000},)"                         // a number: unreadable
                            R"({"id":10,"text":"j","timestamp":"2024-01-31 01:00:00+02:00"},)"  // RFC 3339 with a space
                            R"({"id":11,"text":"k"}])";
  EXPECT_EQ(ids(apply_filters(records_of(input), options_with("Last 30 Days"), std::nullopt)), "1,3,4,6,7,8,9,11");
}

TEST(apply_filters, custom_range_compares_the_written_date) {
  const std::string input =
      R"([{"id":1,"text":"a","timestamp":"2024-01-31T23:59:59Z"},)"
      R"({"id":2,"text":"b","timestamp":"2024-02-01T00:30:00+05:00"},)"
      R"({"id":3,"text":"c","timestamp":"2024-01-01"},)"
      R"({"id":4,"text":"d","timestamp":"2023-12-31T23:00:00-05:00"},)"
      R"({"id":5,"text":"e","timestamp":"2024-01-1\u00e9:00"},)"  // the cut after 10 bytes splits a character
      R"({"id":6,"text":"f","timestamp":"soon"},)"
      R"({"id":7,"text":"g"}])";
  const struct {
    std::string_view name;
    std::optional<std::string> start, end;
    std::string_view kept;
  } cases[] = {
      {"January", "2024-01-01", "2024-01-31", "1,3,5,6,7"},
      {"start after end", "2024-02-01", "2024-01-01", "5,6,7"},
      {"no end", "2024-01-01", std::nullopt, "1,2,3,4,5,6,7"},
      {"slashes", "2024/01/01", "2024-01-31", "1,2,3,4,5,6,7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConvertOptions options = options_with("Custom Range...");
    options.startDate = c.start;
    options.endDate = c.end;
    EXPECT_EQ(ids(apply_filters(records_of(input), options, std::nullopt)), c.kept);
  }
}

TEST(apply_filters, duplicates_are_removed_before_the_preset) {
  const std::string input =
      R"([{"id":1,"text":"a","type":"image"},{"id":1,"text":"a","type":"image"},)"
      R"({"id":1,"text":"b","type":"image"},{"id":2,"text":"a"},{"id":1,"text":"a","type":"image"}])";
  ConvertOptions options = options_with("Media Only");
  options.deduplicate = true;
  RecordList kept = apply_filters(records_of(input), options, std::nullopt);
  EXPECT_EQ(ids(kept), "1,1");
  EXPECT_EQ(value_to_display(*kept[1].find("text"), kept.keys()), "b");
}

TEST(retain_unique, compares_the_records_json_texts) {
  RecordList list = records_of(
      R"({"author":"Ann","items":[{"n":1,"v":[1,"x",[2]]},{"n":1.0,"v":[1,"x",[2]]},{"n":1,"v":[1,"x",[2]]},)"
      R"({"n":1,"v":[1,"x",[3]]},{"n":-1},{"n":18446744073709551615},{"n":-1}]})");
  retain_unique(list);
  EXPECT_EQ(records_json(list), R"({"author":"Ann","n":1,"v":[1,"x",[2]]}{"author":"Ann","n":1.0,"v":[1,"x",[2]]})"
                                R"({"author":"Ann","n":1,"v":[1,"x",[3]]}{"author":"Ann","n":-1})"
                                R"({"author":"Ann","n":18446744073709551615})");
}

TEST(retain_unique, keeps_the_first_of_many_equal_records_in_order) {
  std::string input = "[";
  for (int i = 0; i < 30000; ++i) {
    if (i) input += ',';
    input += "{\"id\":" + std::to_string(i % 7000) + ",\"text\":\"m\"}";
  }
  RecordList list = records_of(input + "]");
  retain_unique(list);
  ASSERT_EQ(list.size(), 7000u);
  for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i].find("id")->as_int64(), static_cast<std::int64_t>(i));
}

// ---------------------------------------------------------------- masking

TEST(mask_pii, masks_texts_of_the_record_only) {
  const struct {
    std::string_view name, input, masked;
  } cases[] = {
      {"e-mail and phone", R"({"text":"write ann.lee@example.com or call 555-123-4567 now"})",
       R"({"text":"write [EMAIL_REDACTED] or call [PHONE_REDACTED] now"})"},
      {"numbers stay numbers", R"({"text":"x","n":5551234567})", R"({"text":"x","n":5551234567})"},
      {"nested texts stay", R"({"text":"x","cc":["a@b.co"]})", R"({"text":"x","cc":["a@b.co"]})"},
      {"ids and epoch texts", R"({"text":"x","uid":"17000000001234"})", R"({"text":"x","uid":"[PHONE_REDACTED]4"})"},
      {"times stay", R"({"text":"x","timestamp":"2024-01-01T10:00:00.123456789+02:00"})",
       R"({"text":"x","timestamp":"2024-01-01T10:00:00.123456789+02:00"})"},
      {"letters beyond ASCII and combining marks", R"({"text":"jose\u0301.mu\u00f1oz@exa\u0301mple.es"})",
       R"({"text":"[EMAIL_REDACTED]"})"},
      {"Arabic-Indic digits", R"({"text":"\u0665\u0665\u0665\u0661\u0662\u0663\u0664\u0665\u0666\u0667"})",
       R"({"text":"[PHONE_REDACTED]"})"},
      {"full-width digits", R"({"text":"\uff15\uff15\uff15\uff11\uff12\uff13\uff14\uff15\uff16\uff17!"})",
       R"({"text":"[PHONE_REDACTED]!"})"},
      {"no-break spaces separate", R"({"text":"555\u00a0123\u00a04567"})", R"({"text":"[PHONE_REDACTED]"})"},
      {"numbers inside words and several numbers",
       R"({"text":"call555-123-4567now, (555) 123-4567 or +1 555 123 4567; 2024-01-01T10:00:00Z"})",
       R"({"text":"call[PHONE_REDACTED]now, [PHONE_REDACTED] or [PHONE_REDACTED]; 2024-01-01T10:00:00Z"})"},
      {"numerals that are not decimal digits", R"({"text":"\u216b\u00b2\u00b3 1234567"})",
       R"({"text":"\u216b\u00b2\u00b3 1234567"})"},
  };
  PiiPatterns patterns;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordList list = records_of(c.input);
    ASSERT_EQ(list.size(), 1u);
    mask_pii(list.records[0], patterns, *list.arenas.front());
    RecordList expected = records_of(c.masked);
    EXPECT_EQ(records_json(list), records_json(expected));
  }
}

TEST(with_unicode_classes, spells_out_the_classes_inside_and_outside_brackets) {
  EXPECT_EQ(with_unicode_classes(R"([\w.]\d\s\.)"),
            R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D}.][\p{Nd}][\p{White_Space}]\.)");
}

// ---------------------------------------------------------------- UTC

TEST(normalize_utc, rewrites_time_texts_of_the_five_keys) {
  const struct {
    std::string_view name, input, output;
  } cases[] = {
      {"offset converted away", R"({"timestamp":"2024-01-01T10:00:00+02:00"})",
       R"({"timestamp":"2024-01-01T08:00:00+00:00"})"},
      {"Z becomes +00:00, fraction kept", R"({"created_at":"2024-01-01T10:00:00.5Z"})",
       R"({"created_at":"2024-01-01T10:00:00.500+00:00"})"},
      {"naive form", R"({"date":"2024-01-02 08:30:00"})", R"({"date":"2024-01-02T08:30:00Z"})"},
      {"bare date, datetime and numbers stay",
       R"({"date":"2024-01-02","datetime":"2024-01-01T10:00:00+02:00","time":17})",
       R"({"date":"2024-01-02","datetime":"2024-01-01T10:00:00+02:00","time":17})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordList list = records_of(c.input);
    ASSERT_EQ(list.size(), 1u);
    normalize_utc(list.records[0], *list.arenas.front());
    EXPECT_EQ(records_json(list), records_json(records_of(c.output)));
  }
}

TEST(apply_filters, passes_keep_the_order_of_many_records) {
  std::string input = "{\"chat_id\":\"c\",\"messages\":[";
  for (int i = 0; i < 20000; ++i) {
    if (i) input += ',';
    input +=
        "{\"id\":" + std::to_string(i) + ",\"text\":\"call 555-123-4567\",\"timestamp\":\"2024-01-01T10:00:00+02:00\"}";
  }
  ConvertOptions options = options_with("All Data");
  options.PIIMasking = true;
  options.utcNormalized = true;
  options.deduplicate = true;
  for (std::size_t workers : {1, 3, 8}) {
    SCOPED_TRACE(workers);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
    RecordList list = apply_filters(records_of(input + "]}"), options, std::nullopt);
    ASSERT_EQ(list.size(), 20000u);
    for (std::size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(list[i].find("id")->as_int64(), static_cast<std::int64_t>(i));
      ASSERT_EQ(list[i].find("text")->as_string(), "call [PHONE_REDACTED]");
      ASSERT_EQ(list[i].find("timestamp")->as_string(), "2024-01-01T08:00:00+00:00");
    }
  }
}
