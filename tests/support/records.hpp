#pragma once
// Records from inline JSON, as the tests build them.
#include <gtest/gtest.h>

#include <string_view>

#include "engine/json.hpp"
#include "engine/records.hpp"

namespace parlevo::testing {

// The records that discovery finds in the JSON text.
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

}  // namespace parlevo::testing
