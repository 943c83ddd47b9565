#include "engine/json.hpp"

#include <gtest/gtest.h>

using namespace parlevo;

TEST(parse_json, round_trips_compact) {
  auto doc = parse_json_document(R"({"a":[1,2.5,"x\n",true,null],"b":{}})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(to_json(doc->root, doc->keys()), R"({"a":[1,2.5,"x\n",true,null],"b":{}})");
}
