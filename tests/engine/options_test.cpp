#include "engine/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace parlevo;

namespace {

std::expected<ConvertOptions, std::string> read_options(std::string_view json) {
  auto doc = parse_json_document(json);
  if (!doc) return std::unexpected("test input does not parse: " + doc.error());
  return deserialize_convert_options(doc->root, doc->keys());
}

constexpr std::string_view REQUIRED_ONLY =
    R"({"format":"CSV","icon":"data:image/png;base64,AA==","minify":false,"PIIMasking":true,)"
    R"("deduplicate":false,"utcNormalized":true,"filter":"All Data"})";

constexpr std::string_view ALL_FIELDS =
    R"({"format":"CSV","icon":"i","minify":true,"PIIMasking":false,"deduplicate":true,)"
    R"("utcNormalized":false,"filter":"Custom Range...","startDate":"2024-01-01","endDate":"",)"
    R"("hashing":true,"auditLogging":false,"exifExtraction":null,"highlightDeleted":true})";

void expect_same(const ConvertOptions& a, const ConvertOptions& b) {
  EXPECT_EQ(a.format, b.format);
  EXPECT_EQ(a.icon, b.icon);
  EXPECT_EQ(a.minify, b.minify);
  EXPECT_EQ(a.PIIMasking, b.PIIMasking);
  EXPECT_EQ(a.deduplicate, b.deduplicate);
  EXPECT_EQ(a.utcNormalized, b.utcNormalized);
  EXPECT_EQ(a.filter, b.filter);
  EXPECT_EQ(a.startDate, b.startDate);
  EXPECT_EQ(a.endDate, b.endDate);
  EXPECT_EQ(a.hashing, b.hashing);
  EXPECT_EQ(a.auditLogging, b.auditLogging);
  EXPECT_EQ(a.exifExtraction, b.exifExtraction);
  EXPECT_EQ(a.highlightDeleted, b.highlightDeleted);
}

}  // namespace

TEST(deserialize_convert_options, reads_every_field_of_an_object) {
  auto options = read_options(ALL_FIELDS);
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->format, "CSV");
  EXPECT_EQ(options->icon, "i");
  EXPECT_TRUE(options->minify);
  EXPECT_FALSE(options->PIIMasking);
  EXPECT_TRUE(options->deduplicate);
  EXPECT_FALSE(options->utcNormalized);
  EXPECT_EQ(options->filter, "Custom Range...");
  EXPECT_EQ(options->startDate, "2024-01-01");
  // An empty text is given, unlike an absent one.
  EXPECT_EQ(options->endDate, std::optional<std::string>(""));
  EXPECT_EQ(options->hashing, true);
  EXPECT_EQ(options->auditLogging, false);
  EXPECT_EQ(options->exifExtraction, std::nullopt);
  EXPECT_EQ(options->highlightDeleted, true);
}

TEST(deserialize_convert_options, key_order_does_not_matter) {
  auto ordered = read_options(ALL_FIELDS);
  auto shuffled =
      read_options(R"({"highlightDeleted":true,"endDate":"","filter":"Custom Range...","hashing":true,)"
                   R"("exifExtraction":null,"icon":"i","utcNormalized":false,"startDate":"2024-01-01",)"
                   R"("deduplicate":true,"auditLogging":false,"PIIMasking":false,"minify":true,"format":"CSV"})");
  ASSERT_TRUE(ordered) << ordered.error();
  ASSERT_TRUE(shuffled) << shuffled.error();
  expect_same(*ordered, *shuffled);
}

TEST(deserialize_convert_options, optional_fields_absent_are_not_given) {
  auto options = read_options(REQUIRED_ONLY);
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->icon, "data:image/png;base64,AA==");
  EXPECT_TRUE(options->PIIMasking);
  EXPECT_TRUE(options->utcNormalized);
  EXPECT_EQ(options->startDate, std::nullopt);
  EXPECT_EQ(options->endDate, std::nullopt);
  EXPECT_EQ(options->hashing, std::nullopt);
  EXPECT_EQ(options->auditLogging, std::nullopt);
  EXPECT_EQ(options->exifExtraction, std::nullopt);
  EXPECT_EQ(options->highlightDeleted, std::nullopt);
}

TEST(deserialize_convert_options, null_optional_fields_are_not_given) {
  auto options = read_options(R"({"format":"CSV","icon":"","minify":false,"PIIMasking":false,"deduplicate":false,)"
                              R"("utcNormalized":false,"filter":"","startDate":null,"endDate":null,"hashing":null,)"
                              R"("auditLogging":null,"exifExtraction":null,"highlightDeleted":null})");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->startDate, std::nullopt);
  EXPECT_EQ(options->endDate, std::nullopt);
  EXPECT_EQ(options->hashing, std::nullopt);
  EXPECT_EQ(options->highlightDeleted, std::nullopt);
}

TEST(deserialize_convert_options, ignores_unknown_keys_and_other_spellings) {
  // The values of ignored keys are never examined, so their types do not matter.
  auto options = read_options(R"({"Format":5,"format":"TXT","FORMAT":null,"pii_masking":"x","icon":"","minify":false,)"
                              R"("PIIMasking":false,"deduplicate":false,"utcNormalized":false,"filter":"Media Only",)"
                              R"("extra":{"deep":[1,2]},"Hashing":true})");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->format, "TXT");
  EXPECT_EQ(options->filter, "Media Only");
  EXPECT_EQ(options->hashing, std::nullopt);
}

TEST(deserialize_convert_options, texts_are_kept_unchanged) {
  auto options = read_options(R"({"format":" csv ","icon":"\u00e9\n","minify":false,"PIIMasking":false,)"
                              R"("deduplicate":false,"utcNormalized":false,"filter":"all data"})");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->format, " csv ");
  EXPECT_EQ(options->icon, "\xC3\xA9\n");
  EXPECT_EQ(options->filter, "all data");
}

TEST(deserialize_convert_options, a_key_repeated_in_the_request_text_takes_its_last_value) {
  // The parsed request keeps one entry per key, so this is no duplicate field.
  auto options = read_options(R"({"format":"PDF","icon":"","minify":false,"PIIMasking":false,"deduplicate":false,)"
                              R"("utcNormalized":false,"filter":"","format":"CSV"})");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->format, "CSV");
}

struct ErrorCase {
  std::string_view name;
  std::string_view json;
  std::string_view error;
};

// Objects: missing fields are reported in declaration order, after every entry has been read;
// the first entry of the wrong type ends the reading.
constexpr ErrorCase OBJECT_ERRORS[] = {
    {"empty object", R"({})", "missing field `format`"},
    {"no icon",
     R"({"format":"CSV","minify":false,"PIIMasking":false,"deduplicate":false,"utcNormalized":false,"filter":""})",
     "missing field `icon`"},
    {"no format and no filter",
     R"({"icon":"","minify":false,"PIIMasking":false,"deduplicate":false,"utcNormalized":false})",
     "missing field `format`"},
    {"no filter",
     R"({"format":"CSV","icon":"","minify":false,"PIIMasking":false,"deduplicate":false,"utcNormalized":false})",
     "missing field `filter`"},
    {"no utcNormalized",
     R"({"format":"CSV","icon":"","minify":false,"PIIMasking":false,"deduplicate":false,"filter":""})",
     "missing field `utcNormalized`"},
    {"wrongly cased key does not count",
     R"({"format":"CSV","icon":"","Minify":false,"PIIMasking":false,"deduplicate":false,"utcNormalized":false,"filter":""})",
     "missing field `minify`"},
    {"minify null", R"({"format":"CSV","icon":"","minify":null})", "invalid type: null, expected a boolean"},
    {"minify as number", R"({"minify":1})", "invalid type: integer `1`, expected a boolean"},
    {"minify as text", R"({"minify":"true"})", "invalid type: string \"true\", expected a boolean"},
    {"PIIMasking as array", R"({"PIIMasking":[]})", "invalid type: sequence, expected a boolean"},
    {"deduplicate as object", R"({"deduplicate":{}})", "invalid type: map, expected a boolean"},
    {"utcNormalized negative", R"({"utcNormalized":-3})", "invalid type: integer `-3`, expected a boolean"},
    {"format null", R"({"format":null})", "invalid type: null, expected a string"},
    {"format as boolean", R"({"format":true})", "invalid type: boolean `true`, expected a string"},
    {"icon as float", R"({"format":"CSV","icon":1.5})", "invalid type: floating point `1.5`, expected a string"},
    {"filter as boolean", R"({"filter":false})", "invalid type: boolean `false`, expected a string"},
    {"startDate as number", R"({"startDate":20240101})", "invalid type: integer `20240101`, expected a string"},
    {"endDate as array", R"({"endDate":["2024-01-01"]})", "invalid type: sequence, expected a string"},
    {"hashing as text", R"({"hashing":"yes"})", "invalid type: string \"yes\", expected a boolean"},
    {"auditLogging as number", R"({"auditLogging":0})", "invalid type: integer `0`, expected a boolean"},
    {"exifExtraction as object", R"({"exifExtraction":{"a":1}})", "invalid type: map, expected a boolean"},
    {"highlightDeleted as large integer", R"({"highlightDeleted":18446744073709551615})",
     "invalid type: integer `18446744073709551615`, expected a boolean"},
    {"type error comes before a later one", R"({"icon":7,"minify":"x"})",
     "invalid type: integer `7`, expected a string"},
    {"type error wins over missing fields", R"({"filter":"All Data","hashing":1})",
     "invalid type: integer `1`, expected a boolean"},
};

TEST(deserialize_convert_options, object_errors) {
  for (const auto& c : OBJECT_ERRORS) {
    SCOPED_TRACE(c.name);
    auto options = read_options(c.json);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), c.error);
  }
}

// Any value other than an object or an array.
constexpr ErrorCase WHOLE_VALUE_ERRORS[] = {
    {"bare label", R"("PDF")", "invalid type: string \"PDF\", expected struct ConvertOptions"},
    {"null", "null", "invalid type: null, expected struct ConvertOptions"},
    {"boolean", "false", "invalid type: boolean `false`, expected struct ConvertOptions"},
    {"integer", "13", "invalid type: integer `13`, expected struct ConvertOptions"},
    {"float", "-0.25", "invalid type: floating point `-0.25`, expected struct ConvertOptions"},
};

TEST(deserialize_convert_options, whole_value_of_another_type) {
  for (const auto& c : WHOLE_VALUE_ERRORS) {
    SCOPED_TRACE(c.name);
    auto options = read_options(c.json);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), c.error);
  }
}

TEST(deserialize_convert_options, reads_an_array_of_thirteen_values) {
  auto options =
      read_options(R"(["XLSX","ic",true,false,true,false,"Last 30 Days","2024-01-01",null,null,true,false,null])");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->format, "XLSX");
  EXPECT_EQ(options->icon, "ic");
  EXPECT_TRUE(options->minify);
  EXPECT_FALSE(options->PIIMasking);
  EXPECT_TRUE(options->deduplicate);
  EXPECT_FALSE(options->utcNormalized);
  EXPECT_EQ(options->filter, "Last 30 Days");
  EXPECT_EQ(options->startDate, "2024-01-01");
  EXPECT_EQ(options->endDate, std::nullopt);
  EXPECT_EQ(options->hashing, std::nullopt);
  EXPECT_EQ(options->auditLogging, true);
  EXPECT_EQ(options->exifExtraction, false);
  EXPECT_EQ(options->highlightDeleted, std::nullopt);
}

// Arrays: elements are checked in order; the length is judged only when every present
// element (up to the 13th) has the right type.
constexpr ErrorCase ARRAY_ERRORS[] = {
    {"empty", "[]", "invalid length 0, expected struct ConvertOptions with 13 elements"},
    {"required fields only", R"(["CSV","",false,false,false,false,""])",
     "invalid length 7, expected struct ConvertOptions with 13 elements"},
    {"twelve", R"(["CSV","",false,false,false,false,"",null,null,null,null,null])",
     "invalid length 12, expected struct ConvertOptions with 13 elements"},
    {"fourteen", R"(["CSV","",false,false,false,false,"",null,null,null,null,null,null,1])",
     "invalid length 14, expected fewer elements in array"},
    {"wrong type in a short array", R"(["CSV",1])", "invalid type: integer `1`, expected a string"},
    {"null for a required element", R"(["CSV","",null,false,false,false,"",null,null,null,null,null,null])",
     "invalid type: null, expected a boolean"},
    {"wrong type before too many elements", R"(["CSV","",false,false,false,false,"",5,null,null,null,null,null,null])",
     "invalid type: integer `5`, expected a string"},
    {"wrong optional boolean", R"(["CSV","",false,false,false,false,"",null,null,null,null,null,"no"])",
     "invalid type: string \"no\", expected a boolean"},
};

TEST(deserialize_convert_options, array_errors) {
  for (const auto& c : ARRAY_ERRORS) {
    SCOPED_TRACE(c.name);
    auto options = read_options(c.json);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), c.error);
  }
}

// The parser merges repeated keys, but a value built in memory can hold a key twice.
TEST(deserialize_convert_options, a_field_met_twice_is_a_duplicate) {
  struct DuplicateCase {
    std::string_view key;
    std::string_view first, second;
  };
  constexpr DuplicateCase CASES[] = {
      {"format", R"("PDF")", R"("CSV")"},
      {"hashing", "null", "null"},  // a null counts as met
      {"minify", "true", "1"},      // reported before the second value's type is looked at
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.key);
    auto doc = parse_json_document(R"({"format":"CSV","icon":"","minify":false,"PIIMasking":false,"deduplicate":false,)"
                                   R"("utcNormalized":false,"filter":"","pad":[)" +
                                   std::string(c.first) + "," + std::string(c.second) + "]}");
    ASSERT_TRUE(doc) << doc.error();
    DocumentStorage& storage = *doc->storage;
    KeyId key = storage.keys.intern(c.key);
    std::vector<Value> members;
    for (const Value& member : doc->root.members())
      if (storage.keys.text(member.key()) != c.key && storage.keys.text(member.key()) != "pad")
        members.push_back(member);
    auto pad = doc->root.members().back().items();
    members.push_back(pad[0].with_key(key));
    members.push_back(pad[1].with_key(key));
    Value object = Value::object(members.data(), members.size(), storage.arena);

    auto options = deserialize_convert_options(object, storage.keys);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), "duplicate field `" + std::string(c.key) + "`");
  }
}
