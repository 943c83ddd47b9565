#include "engine/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/fields.hpp"
#include "engine/json.hpp"
#include "engine/passes.hpp"

using namespace parlevo;

namespace {

JsonDocument parse(std::string_view json) {
  auto doc = parse_json_document(json);
  EXPECT_TRUE(doc) << doc.error();
  return std::move(doc).value();
}

// A record as compact JSON, keys in the record's own order.
std::string record_json(const ChatRecord& record) {
  std::string out = "{";
  for (const Value& field : record.fields()) {
    if (out.size() > 1) out += ',';
    append_json_string(out, record.key_text(field));
    out += ':';
    append_json(out, field, record.keys(), false);
  }
  return out + "}";
}

std::string list_json(const RecordList& list) {
  std::string out = "[";
  for (const ChatRecord& record : list) {
    if (out.size() > 1) out += ',';
    out += record_json(record);
  }
  return out + "]";
}

std::string records_of(std::string_view json) { return list_json(extract_records(parse(json))); }

struct DiscoveryCase {
  std::string_view name, input, expected;
};

}  // namespace

constexpr DiscoveryCase WALK_CASES[] = {
    {"array of messages in order", R"([{"text":"a","sender":"Ann"},{"body":"b"},{"msg":"c"}])",
     R"([{"text":"a","sender":"Ann"},{"body":"b"},{"msg":"c"}])"},
    {"top-level scalar", R"(42)", R"([])"},
    {"top-level text", R"("text")", R"([])"},
    {"empty array", R"([])", R"([])"},
    {"array of scalars", R"([1,"a",null,[]])", R"([])"},
    {"empty object", R"({})", R"([{}])"},
    {"empty settings object before messages", R"({"settings":{},"messages":[{"text":"a"}]})", R"([{},{"text":"a"}])"},
    {"identity carried, title not",
     R"({"conversation_id":"c1","title":"T","messages":[{"text":"a"},{"text":"b","conversation_id":"own"}]})",
     R"([{"conversation_id":"c1","text":"a"},{"conversation_id":"own","text":"b"}])"},
    {"identity key kept as spelled, scalar array copied whole",
     R"({"ConversationID":7,"user_ids":[1,2],"tags":["x"],"messages":[{"text":"a"}]})",
     R"([{"ConversationID":7,"user_ids":[1,2],"text":"a"}])"},
    {"inner identity replaces outer only below it",
     R"({"user":"outer","chats":[{"user":"inner","messages":[{"text":"x"}]}],"messages":[{"text":"y"}]})",
     R"([{"user":"inner","text":"x"},{"user":"outer","text":"y"}])"},
    {"nested arrays and objects dropped from a message",
     R"([{"text":"hi","attachments":[{"name":"a.png","id":"f1"}],"meta":{"k":1}}])", R"([{"text":"hi"}])"},
    {"message whose text is an array keeps its scalars", R"([{"text":["a","b"],"sender":"Ann","mood":"ok"}])",
     R"([{"sender":"Ann","mood":"ok"}])"},
    {"message key decides regardless of case", R"([{"Message":"a"},{"TEXT":"b"}])",
     R"([{"Message":"a"},{"TEXT":"b"}])"},
    {"array holding an object among scalars is a child", R"({"items":[1,{"text":"x"}],"title":"T"})",
     R"([{"text":"x"}])"},
    {"object without children becomes a record with context",
     R"({"author":"Ann","meta":{"title":"T","tags":["a"]},"messages":[{"text":"x"}]})",
     R"([{"author":"Ann","title":"T","tags":["a"]},{"author":"Ann","text":"x"}])"},
    {"identical messages stay two records", R"([{"text":"same"},{"text":"same"}])",
     R"([{"text":"same"},{"text":"same"}])"},
};

TEST(extract_records, walks_the_document_depth_first) {
  for (const auto& c : WALK_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(records_of(c.input), c.expected);
  }
}

namespace {

// A message object wrapped in `levels` objects (or arrays), so it sits at depth `levels`.
std::string nested_message(int levels, bool arrays) {
  std::string json = R"({"text":"hi"})";
  for (int i = 0; i < levels; ++i) json = arrays ? "[" + json + "]" : R"({"l":)" + json + "}";
  return json;
}

}  // namespace

TEST(extract_records, ignores_values_deeper_than_twenty_levels) {
  EXPECT_EQ(records_of(nested_message(20, false)), R"([{"text":"hi"}])");
  // The object at depth 20 found nothing below it, so it becomes a record with its nested fields.
  EXPECT_EQ(records_of(nested_message(21, false)), R"([{"l":{"text":"hi"}}])");
  EXPECT_EQ(records_of(nested_message(20, true)), R"([{"text":"hi"}])");
  EXPECT_EQ(records_of(nested_message(21, true)), R"([])");
}

TEST(extract_records, leaves_the_input_unchanged) {
  JsonDocument doc =
      parse(R"({"id":"c","participants":[{"id":"u1","name":"Ann"}],"messages":[{"sender":"u1","text":"x"}]})");
  std::string before = to_json(doc.root, doc.keys());
  RecordList list = extract_records(doc);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(to_json(doc.root, doc.keys()), before);
}

TEST(extract_records, message_author_object_gives_no_sender) {
  RecordList list = extract_records(parse(R"([{"text":"hi","author":{"name":"Ann","id":"a1"}}])"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(record_json(list[0]), R"({"text":"hi"})");
  EXPECT_EQ(sender_name(list[0]), "Unknown");
}

TEST(extract_records, message_with_text_array_falls_back_to_other_fields) {
  RecordList list = extract_records(parse(R"([{"text":["a","b"],"mood":"ok"}])"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(message_text(list[0]), "mood: ok");
}

constexpr DiscoveryCase RESOLVE_CASES[] = {
    {"participants and messages",
     R"({"participants":[{"id":"u1","name":"Ann"},{"id":"u2","name":"Bob"}],)"
     R"("messages":[{"sender":"u1","text":"hi"},{"sender":"u2","text":"yo"},{"sender":"u3","text":"?"}]})",
     R"([{"id":"u1","name":"Ann","_resolved_sender_name":"Ann"},)"
     R"({"id":"u2","name":"Bob","_resolved_sender_name":"Bob"},)"
     R"({"sender":"u1","text":"hi","_resolved_sender_name":"Ann"},)"
     R"({"sender":"u2","text":"yo","_resolved_sender_name":"Bob"},)"
     R"({"sender":"u3","text":"?"}])"},
    {"numeric id matches a text sender and the reverse",
     R"([{"id":7,"name":"Ann"},{"id":"8","name":"Bob"},{"from":"7","text":"a"},{"author":8,"text":"b"}])",
     R"([{"id":7,"name":"Ann","_resolved_sender_name":"Ann"},{"id":"8","name":"Bob","_resolved_sender_name":"Bob"},)"
     R"({"from":"7","text":"a","_resolved_sender_name":"Ann"},{"author":8,"text":"b","_resolved_sender_name":"Bob"}])"},
    {"sender unknown but user_id known",
     R"({"people":[{"user_id":"u1","username":"ann"}],"messages":[{"sender":"zz","user_id":"u1","text":"x"}]})",
     R"([{"user_id":"u1","username":"ann","_resolved_sender_name":"ann"},)"
     R"({"sender":"zz","user_id":"u1","text":"x","_resolved_sender_name":"ann"}])"},
    {"existing name kept unless a sender key matches",
     R"([{"id":"u1","name":"Ann"},)"
     R"({"_resolved_sender_name":"Orig","id":"u1","text":"a"},)"
     R"({"_resolved_sender_name":"Orig","sender":"u1","text":"b"}])",
     R"([{"id":"u1","name":"Ann","_resolved_sender_name":"Ann"},)"
     R"({"_resolved_sender_name":"Orig","id":"u1","text":"a"},)"
     R"({"_resolved_sender_name":"Ann","sender":"u1","text":"b"}])"},
    {"message object is no participant", R"([{"text":"hi","name":"Zed","id":"z"},{"sender":"z","text":"x"}])",
     R"([{"text":"hi","name":"Zed","id":"z"},{"sender":"z","text":"x"}])"},
    {"later participant with the same id wins",
     R"({"a":[{"id":"p","name":"Ann"}],"b":[{"id":"p","name":"Bea"}],"m":[{"sender":"p","text":"x"}]})",
     R"([{"id":"p","name":"Ann","_resolved_sender_name":"Bea"},{"id":"p","name":"Bea","_resolved_sender_name":"Bea"},)"
     R"({"sender":"p","text":"x","_resolved_sender_name":"Bea"}])"},
};

TEST(extract_records, resolves_sender_names_from_participants) {
  for (const auto& c : RESOLVE_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(records_of(c.input), c.expected);
  }
}

TEST(collect_participants, skips_empty_names_and_ids_and_has_no_depth_limit) {
  std::string deep = R"({"id":"deep","name":"Deep"})";
  for (int i = 0; i < 40; ++i) deep = "[" + deep + "]";
  JsonDocument doc = parse(R"({"a":{"name":"","username":"bob","id":5},)"
                           R"("b":{"name":"Ann","id":"","uid":"a1"},)"
                           R"("c":{"name":null,"id":"nobody"},)"
                           R"("d":)" +
                           deep + "}");
  ParticipantMap map;
  collect_participants(doc.root, doc.keys(), map);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("5"), "bob");
  EXPECT_EQ(map.at("a1"), "Ann");
  EXPECT_EQ(map.at("deep"), "Deep");
}

TEST(is_message_object, matches_hint_keys_after_lower_casing) {
  struct Case {
    std::string_view input;
    bool expected;
  };
  constexpr Case CASES[] = {
      {R"({"Caption":"x"})", true},  {R"({"chat_message":null})", true},     {R"({"a":1,"SNIPPET":[]})", true},
      {R"({"messages":[]})", false}, {R"({"title":"t","name":"n"})", false}, {R"({})", false},
      {R"({"Text ":"x"})", false},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.input);
    JsonDocument doc = parse(c.input);
    EXPECT_EQ(is_message_object(doc.root, doc.keys()), c.expected);
  }
}

// ---------------------------------------------------------------- enrich_record

constexpr DiscoveryCase ENRICH_CASES[] = {
    {"defaults", R"([{"text":"x","from_me":false}])",
     R"([{"text":"x","from_me":false,"direction":"Received","uid":"N/A","status":"offline"}])"},
    {"numeric uid, capital status and own direction replaced in place",
     R"([{"text":"x","uid":42,"status":"ONLINE","direction":"out"}])",
     R"([{"text":"x","uid":"42","status":"online","direction":"Sent"}])"},
    {"empty uid falls through to id", R"([{"text":"x","uid":"","id":"abc","sender":"Me"}])",
     R"([{"text":"x","uid":"abc","id":"abc","sender":"Me","direction":"Sent","status":"offline"}])"},
    {"null status falls through to presence", R"([{"text":"x","status":null,"presence":"Away"}])",
     R"([{"text":"x","status":"away","presence":"Away","direction":"Received","uid":"N/A"}])"},
    {"fractional flag skipped, direction decides", R"([{"text":"x","from_me":1.0,"direction":"IN","status":true}])",
     R"([{"text":"x","from_me":1.0,"direction":"Received","status":"true","uid":"N/A"}])"},
};

TEST(enrich_record, sets_direction_uid_and_status) {
  for (const auto& c : ENRICH_CASES) {
    SCOPED_TRACE(c.name);
    RecordList list = extract_records(parse(c.input));
    for (ChatRecord& record : list.records) enrich_record(record, *list.arenas.front());
    EXPECT_EQ(list_json(list), c.expected);
  }
}

TEST(enrich_record, is_stable_when_run_again) {
  RecordList list = extract_records(parse(
      R"j([{"text":"a","is_sent":"TRUE","uid":7,"status":"Busy"},{"text":"b","sender":"Bob (me)"},{"text":"c"}])j"));
  for (ChatRecord& record : list.records) {
    bool received = is_received(record);
    enrich_record(record, *list.arenas.front());
    std::string once = record_json(record);
    EXPECT_EQ(is_received(record), received) << once;
    enrich_record(record, *list.arenas.front());
    EXPECT_EQ(record_json(record), once);
  }
  EXPECT_EQ(record_json(list[0]), R"({"text":"a","is_sent":"TRUE","uid":"7","status":"busy","direction":"Sent"})");
}

// ---------------------------------------------------------------- ChatRecord

TEST(chat_record, large_record_keeps_every_field_findable) {
  // Thirty inherited identity fields put the record past its lookup index threshold.
  std::string input = "{", expected = "[{";
  for (int i = 1; i <= 30; ++i) {
    std::string key = "\"id" + std::to_string(i) + "\":";
    input += key + std::to_string(i) + ",";
    expected += key + (i == 7 ? std::string("\"own\"") : std::to_string(i)) + ",";
  }
  input += R"("messages":[{"text":"x","id7":"own"}]})";
  expected += R"("text":"x"}])";
  RecordList list = extract_records(parse(input));
  EXPECT_EQ(list_json(list), expected);
  ASSERT_EQ(list.size(), 1u);

  ChatRecord& record = list.records[0];
  enrich_record(record, *list.arenas.front());
  record.set_text(known_key("file"), "a.png");
  record.set_text(KEY_STATUS, "away");
  record.set_text(known_key("text"), "y");
  EXPECT_EQ(record.size(), 35u);
  EXPECT_EQ(value_to_display(*record.find("text"), record.keys()), "y");
  for (int i = 1; i <= 30; ++i) {
    const Value* v = record.find("id" + std::to_string(i));
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(value_to_display(*v, record.keys()), i == 7 ? "own" : std::to_string(i));
  }
  EXPECT_EQ(value_to_display(*record.find("direction"), record.keys()), "Received");
  EXPECT_EQ(value_to_display(*record.find("status"), record.keys()), "away");
  EXPECT_EQ(value_to_display(*record.find("file"), record.keys()), "a.png");
}

TEST(chat_record, grows_past_added_keys_and_copies_independently) {
  RecordList list = extract_records(parse(R"([{"text":"x","sender":"Ann"}])"));
  ASSERT_EQ(list.size(), 1u);
  ChatRecord& record = list.records[0];
  constexpr KeyId ADDED[] = {KEY_DIRECTION,     KEY_UID,           KEY_STATUS,         KEY_MESSAGE,
                             known_key("file"), known_key("path"), known_key("media"), known_key("note")};
  for (KeyId key : ADDED) record.set_text(key, std::string(record.keys().text(key)) + "!");
  EXPECT_EQ(record_json(record),
            R"({"text":"x","sender":"Ann","direction":"direction!","uid":"uid!","status":"status!",)"
            R"("message":"message!","file":"file!","path":"path!","media":"media!","note":"note!"})");

  ChatRecord copy = record;
  copy.set_text(KEY_MESSAGE, "changed");
  copy.set_text(known_key("comment"), "new");
  EXPECT_EQ(value_to_display(*record.find(KEY_MESSAGE), record.keys()), "message!");
  EXPECT_EQ(record.find("comment"), nullptr);
  EXPECT_EQ(record.size(), 10u);
  EXPECT_EQ(copy.size(), 11u);
}

// ---------------------------------------------------------------- long arrays

TEST(extract_records, long_arrays_keep_the_order_of_a_walk_by_one_thread) {
  // Long enough to be walked in many pieces; each kind of item gives a different number of
  // records (none, one, or two that inherit the item's identity), so a piece placed wrongly
  // shows as a different list.
  std::string input = R"({"chat_id":"c","items":[)";
  std::string expected = "[";
  for (int i = 0; i < 10000; ++i) {
    std::string n = std::to_string(i);
    if (i) input += ',';
    switch (i % 4) {
      case 0:
        input += R"({"text":"m)" + n + R"("})";
        expected += R"({"chat_id":"c","text":"m)" + n + R"("},)";
        break;
      case 1:
        input += R"({"chat_id":")" + n + R"(","files":[{"name":"a"},{"name":"b"}]})";
        expected += R"({"chat_id":")" + n + R"(","name":"a"},{"chat_id":")" + n + R"(","name":"b"},)";
        break;
      case 2: input += n; break;
      case 3:
        input += R"({"text":"r)" + n + R"(","chat_id":"own","tags":[1]})";
        expected += R"({"chat_id":"own","text":"r)" + n + R"("},)";
        break;
    }
  }
  input += "]}";
  expected.back() = ']';
  RecordList list = extract_records(parse(input));
  EXPECT_EQ(list.size(), 10000u);
  EXPECT_EQ(list_json(list), expected);
  EXPECT_EQ(count_records(parse(input)), list.size());
}

// ---------------------------------------------------------------- ChatRecord views

TEST(chat_record, setting_an_inherited_or_own_field_keeps_its_place) {
  RecordList list = extract_records(parse(R"({"chat_id":"c","user":"u","messages":[{"text":"x","user":"own"}]})"));
  ASSERT_EQ(list.size(), 1u);
  constexpr struct {
    std::string_view name, key, expected;
  } cases[] = {
      {"inherited", "chat_id", R"({"chat_id":"set","user":"own","text":"x"})"},
      {"own over inherited", "user", R"({"chat_id":"c","user":"set","text":"x"})"},
      {"own", "text", R"({"chat_id":"c","user":"own","text":"set"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatRecord record = list[0];
    record.set_text(record.keys().find(c.key), "set", *list.arenas.front());
    EXPECT_EQ(record_json(record), c.expected);
    EXPECT_EQ(record.size(), 3u);
    EXPECT_EQ(value_to_display(*record.find(c.key), record.keys()), "set");
  }
  EXPECT_EQ(record_json(list[0]), R"({"chat_id":"c","user":"own","text":"x"})");
}

TEST(chat_record, new_values_of_own_fields_survive_growth_and_copies) {
  RecordList list =
      extract_records(parse(R"({"chat_id":"c","user":"u","messages":[{"text":"x","user":"own","note":1}]})"));
  ASSERT_EQ(list.size(), 1u);
  Arena& arena = *list.arenas.front();
  ChatRecord& record = list.records[0];
  record.set_text(known_key("text"), "t1", arena);
  constexpr KeyId ADDED[] = {known_key("file"),  known_key("path"),    known_key("media"),   known_key("comment"),
                             known_key("reply"), known_key("subject"), known_key("snippet"), known_key("summary")};
  for (KeyId key : ADDED) record.set_text(key, "a", arena);
  record.set_text(known_key("text"), "t2", arena);
  record.set_text(known_key("note"), "2", arena);
  const std::string expected =
      R"({"chat_id":"c","user":"own","text":"t2","note":"2","file":"a","path":"a","media":"a",)"
      R"("comment":"a","reply":"a","subject":"a","snippet":"a","summary":"a"})";
  EXPECT_EQ(record_json(record), expected);
  EXPECT_EQ(record.size(), 12u);
  EXPECT_EQ(value_to_display(*record.find("note"), record.keys()), "2");

  ChatRecord copy = record;
  copy.set_text(known_key("user"), "copy", arena);
  copy.set_text(known_key("text"), "t3", arena);
  EXPECT_EQ(record_json(record), expected);
  EXPECT_EQ(value_to_display(*copy.find("user"), copy.keys()), "copy");
  EXPECT_EQ(value_to_display(*copy.find("text"), copy.keys()), "t3");
}
