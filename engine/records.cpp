#include "engine/records.hpp"

#include <algorithm>

#include "engine/fields.hpp"
#include "engine/unicode.hpp"

namespace parlevo {

// ---------------------------------------------------------------- ChatRecord

std::size_t ChatRecord::position(KeyId key, std::size_t limit) const {
  if (!index_.empty()) {
    auto it = std::lower_bound(index_.begin(), index_.end(), std::pair<KeyId, std::uint32_t>{key, 0});
    if (it != index_.end() && it->first == key && it->second < limit) return it->second;
    return SIZE_MAX;
  }
  for (std::size_t i = 0; i < limit; ++i)
    if (fields_[i].key() == key) return i;
  return SIZE_MAX;
}

const Value* ChatRecord::find(KeyId key) const {
  std::size_t i = position(key, fields_.size());
  return i == SIZE_MAX ? nullptr : &fields_[i];
}

const Value* ChatRecord::find(std::string_view key) const {
  KeyId id = keys_->find(key);
  return id == KeyTable::NONE ? nullptr : find(id);
}

void ChatRecord::set(KeyId key, Value value) {
  std::size_t i = position(key, fields_.size());
  if (i != SIZE_MAX) {
    fields_[i] = value.with_key(key);
    return;
  }
  fields_.push_back(value.with_key(key));
  if (!index_.empty()) {
    std::pair<KeyId, std::uint32_t> entry{key, static_cast<std::uint32_t>(fields_.size() - 1)};
    index_.insert(std::lower_bound(index_.begin(), index_.end(), entry), entry);
  } else if (fields_.size() > INDEX_THRESHOLD) {
    rebuild_index();
  }
}

void ChatRecord::set_text(KeyId key, std::string text) {
  struct OwnedText {
    std::string text;
    Arena spill;  // only touched for texts too long for a value's size field
  };
  auto owned = std::make_shared<OwnedText>();
  owned->text = std::move(text);
  set(key, Value::string(owned->text, owned->spill));
  owned_.push_back(std::move(owned));
}

void ChatRecord::assign_fields(std::span<const Value> members, bool scalars_only) {
  // Members of one object have distinct keys, so only the fields present before the call
  // can be replaced.
  std::size_t before = fields_.size();
  fields_.reserve(before + members.size() + 4);
  for (const Value& member : members) {
    if (scalars_only && member.is_container()) continue;
    std::size_t i = before ? position(member.key(), before) : SIZE_MAX;
    if (i != SIZE_MAX)
      fields_[i] = member;
    else
      fields_.push_back(member);
  }
  if (fields_.size() > INDEX_THRESHOLD) rebuild_index();
}

void ChatRecord::rebuild_index() {
  index_.clear();
  index_.reserve(fields_.size() + 4);
  for (std::size_t i = 0; i < fields_.size(); ++i)
    index_.emplace_back(fields_[i].key(), static_cast<std::uint32_t>(i));
  std::sort(index_.begin(), index_.end());
}

// ---------------------------------------------------------------- key classes

namespace {

enum KeyClass : std::uint8_t {
  MESSAGE_HINT = 1,
  IDENTITY = 2,
  PARTICIPANT_NAME = 4,
  PARTICIPANT_ID = 8,
};

template <std::size_t N>
bool equals_any(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// Lower-cases each distinct key once per document rather than once per occurrence.
class KeyClasses {
 public:
  explicit KeyClasses(const KeyTable& keys) : classes_(keys.size()) {
    for (KeyId id = 0; id < keys.size(); ++id) classes_[id] = classify(keys.text(id));
  }
  bool has(KeyId key, KeyClass c) const { return (classes_[key] & c) != 0; }

 private:
  static std::uint8_t classify(std::string_view key) {
    std::string lower = to_lower(key);
    std::uint8_t c = 0;
    if (equals_any(lower, MESSAGE_HINT_KEYS)) c |= MESSAGE_HINT;
    for (std::string_view entry : IDENTITY_KEYS)
      if (lower.find(entry) != std::string::npos) {
        c |= IDENTITY;
        break;
      }
    if (equals_any(lower, PARTICIPANT_NAME_KEYS)) c |= PARTICIPANT_NAME;
    if (equals_any(lower, PARTICIPANT_ID_KEYS)) c |= PARTICIPANT_ID;
    return c;
  }
  std::vector<std::uint8_t> classes_;
};

bool is_message(const Value& object, const KeyClasses& classes) {
  for (const Value& member : object.members())
    if (classes.has(member.key(), MESSAGE_HINT)) return true;
  return false;
}

bool holds_object(const Value& array) {
  for (const Value& item : array.items())
    if (item.is_object()) return true;
  return false;
}

bool is_child(const Value& v) { return v.is_object() || (v.is_array() && holds_object(v)); }

struct Walk {
  const KeyTable& keys;
  const KeyClasses& classes;
  std::vector<ChatRecord>& out;
};

void walk_json_records(const Value& value, const RecordContext& context, int depth, Walk& walk) {
  if (depth > MAX_WALK_DEPTH) return;
  if (value.is_array()) {
    for (const Value& item : value.items()) walk_json_records(item, context, depth + 1, walk);
    return;
  }
  if (!value.is_object()) return;
  if (is_message(value, walk.classes)) {
    walk.out.push_back(context);
    walk.out.back().assign_fields(value.members(), true);
    return;
  }
  std::vector<Value> identity;
  bool has_child = false;
  for (const Value& member : value.members()) {
    if (is_child(member))
      has_child = true;
    else if (walk.classes.has(member.key(), IDENTITY))
      identity.push_back(member);
  }
  if (has_child) {
    RecordContext extended = context;
    extended.assign_fields(identity, false);
    std::size_t before = walk.out.size();
    for (const Value& member : value.members())
      if (is_child(member)) walk_json_records(member, extended, depth + 1, walk);
    if (walk.out.size() != before) return;
  }
  walk.out.push_back(context);
  walk.out.back().assign_fields(value.members(), false);
}

std::string first_display(const Value& object, const KeyTable& keys, const KeyClasses& classes,
                          KeyClass wanted) {
  for (const Value& member : object.members()) {
    if (!classes.has(member.key(), wanted)) continue;
    std::string text = value_to_display(member, keys);
    if (!text.empty()) return text;
  }
  return {};
}

void collect(const Value& value, const KeyTable& keys, const KeyClasses& classes,
             ParticipantMap& participants) {
  if (value.is_array()) {
    for (const Value& item : value.items()) collect(item, keys, classes, participants);
    return;
  }
  if (!value.is_object()) return;
  if (!is_message(value, classes)) {
    std::string name = first_display(value, keys, classes, PARTICIPANT_NAME);
    std::string id = name.empty() ? std::string() : first_display(value, keys, classes, PARTICIPANT_ID);
    if (!id.empty())
      participants.insert_or_assign(std::move(id), std::make_shared<const std::string>(std::move(name)));
  }
  for (const Value& member : value.members())
    if (member.is_container()) collect(member, keys, classes, participants);
}

// Sets the sender's name from the first sender or id field that names a participant.
void resolve_sender(ChatRecord& record, const ParticipantMap& participants) {
  auto try_keys = [&](std::span<const KeyId> ids) {
    for (KeyId key : ids) {
      const Value* v = record.find(key);
      if (!v) continue;
      auto it = v->is_string() ? participants.find(v->as_string())
                               : participants.find(value_to_display(*v, record.keys()));
      if (it == participants.end()) continue;
      record.set(KEY_RESOLVED_SENDER_NAME, Value::string_small(*it->second));
      record.keep_alive(it->second);
      return true;
    }
    return false;
  };
  if (try_keys(RESOLVE_SENDER_KEYS.ids)) return;
  if (record.find(KEY_RESOLVED_SENDER_NAME)) return;
  try_keys(ID_KEYS.ids);
}

}  // namespace

bool is_message_object(const Value& object, const KeyTable& keys) {
  for (const Value& member : object.members())
    if (equals_any(to_lower(keys.text(member.key())), MESSAGE_HINT_KEYS)) return true;
  return false;
}

void collect_participants(const Value& value, const KeyTable& keys, ParticipantMap& participants) {
  KeyClasses classes(keys);
  collect(value, keys, classes, participants);
}

RecordList extract_records(const JsonDocument& input) {
  RecordList list{input.storage, {}};
  const KeyTable& keys = input.keys();
  KeyClasses classes(keys);
  Walk walk{keys, classes, list.records};
  walk_json_records(input.root, RecordContext(keys), 0, walk);
  ParticipantMap participants;
  collect(input.root, keys, classes, participants);
  if (!participants.empty())
    for (ChatRecord& record : list.records) resolve_sender(record, participants);
  return list;
}

}  // namespace parlevo
