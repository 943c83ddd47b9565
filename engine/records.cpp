#include "engine/records.hpp"

#include <algorithm>

#include <tbb/parallel_for.h>

#include "engine/fields.hpp"
#include "engine/unicode.hpp"

namespace parlevo {

// ---------------------------------------------------------------- ChatRecord

struct ChatRecord::Extras {
  std::vector<Value> heap;
  std::vector<std::shared_ptr<const void>> owned;
  std::vector<std::pair<KeyId, std::uint32_t>> index;  // sorted by key; only for large records
};

ChatRecord::ChatRecord(const KeyTable& keys) : keys_(&keys) {}
ChatRecord::~ChatRecord() = default;
ChatRecord::ChatRecord(ChatRecord&&) noexcept = default;
ChatRecord& ChatRecord::operator=(ChatRecord&&) noexcept = default;

ChatRecord::ChatRecord(const ChatRecord& context, std::span<const Value> members, bool scalars_only,
                       Arena& arena)
    : keys_(context.keys_) {
  std::size_t count = context.size_ + ADDED_KEYS_ROOM;
  for (const Value& member : members) count += !(scalars_only && member.is_container());
  data_ = static_cast<Value*>(arena.allocate(count * sizeof(Value), alignof(Value)));
  capacity_ = static_cast<std::uint32_t>(count);
  if (context.size_) std::copy_n(context.data_, context.size_, data_);
  size_ = context.size_;
  if (context.extras_ && !context.extras_->owned.empty()) extras().owned = context.extras_->owned;
  assign_fields(members, scalars_only);
}

ChatRecord::ChatRecord(const ChatRecord& other) : keys_(other.keys_) { *this = other; }

ChatRecord& ChatRecord::operator=(const ChatRecord& other) {
  if (this == &other) return *this;
  keys_ = other.keys_;
  extras_.reset();
  data_ = nullptr;
  size_ = capacity_ = 0;
  reserve(other.size_ + ADDED_KEYS_ROOM);
  std::copy_n(other.data_, other.size_, data_);
  size_ = other.size_;
  if (other.extras_) {
    extras_->owned = other.extras_->owned;
    extras_->index = other.extras_->index;
  }
  return *this;
}

ChatRecord::Extras& ChatRecord::extras() {
  if (!extras_) extras_ = std::make_unique<Extras>();
  return *extras_;
}

void ChatRecord::keep_alive(std::shared_ptr<const void> owner) { extras().owned.push_back(std::move(owner)); }

void ChatRecord::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  std::vector<Value> heap(capacity);
  if (size_) std::copy_n(data_, size_, heap.data());
  extras().heap = std::move(heap);
  data_ = extras_->heap.data();
  capacity_ = static_cast<std::uint32_t>(capacity);
}

void ChatRecord::push(const Value& field) {
  if (size_ == capacity_) reserve(std::max<std::size_t>(8, capacity_ * 2));
  data_[size_++] = field;
}

std::size_t ChatRecord::position(KeyId key, std::size_t limit) const {
  if (extras_ && !extras_->index.empty()) {
    const auto& index = extras_->index;
    auto it = std::lower_bound(index.begin(), index.end(), std::pair<KeyId, std::uint32_t>{key, 0});
    if (it != index.end() && it->first == key && it->second < limit) return it->second;
    return SIZE_MAX;
  }
  for (std::size_t i = 0; i < limit; ++i)
    if (data_[i].key() == key) return i;
  return SIZE_MAX;
}

const Value* ChatRecord::find(KeyId key) const {
  std::size_t i = position(key, size_);
  return i == SIZE_MAX ? nullptr : &data_[i];
}

const Value* ChatRecord::find(std::string_view key) const {
  KeyId id = keys_->find(key);
  return id == KeyTable::NONE ? nullptr : find(id);
}

void ChatRecord::set(KeyId key, Value value) {
  std::size_t i = position(key, size_);
  if (i != SIZE_MAX) {
    data_[i] = value.with_key(key);
    return;
  }
  push(value.with_key(key));
  if (extras_ && !extras_->index.empty()) {
    auto& index = extras_->index;
    std::pair<KeyId, std::uint32_t> entry{key, size_ - 1};
    index.insert(std::lower_bound(index.begin(), index.end(), entry), entry);
  } else if (size_ > INDEX_THRESHOLD) {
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
  keep_alive(std::move(owned));
}

void ChatRecord::set_text(KeyId key, std::string_view text, Arena& arena) {
  set(key, Value::string_copy(text, arena));
}

void ChatRecord::assign_fields(std::span<const Value> members, bool scalars_only) {
  // Members of one object have distinct keys, so only the fields present before the call
  // can be replaced.
  std::size_t before = size_;
  for (const Value& member : members) {
    if (scalars_only && member.is_container()) continue;
    std::size_t i = before ? position(member.key(), before) : SIZE_MAX;
    if (i != SIZE_MAX)
      data_[i] = member;
    else
      push(member);
  }
  if (size_ > INDEX_THRESHOLD) rebuild_index();
}

void ChatRecord::rebuild_index() {
  auto& index = extras().index;
  index.clear();
  index.reserve(size_ + ADDED_KEYS_ROOM);
  for (std::uint32_t i = 0; i < size_; ++i) index.emplace_back(data_[i].key(), i);
  std::sort(index.begin(), index.end());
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

// Where the walk puts the records it finds; with no list it only counts them.
struct Walk {
  const KeyTable& keys;
  const KeyClasses& classes;
  std::vector<ChatRecord>* out;
  Arena& arena;
  std::size_t count = 0;

  void add(const RecordContext& context, std::span<const Value> members, bool scalars_only) {
    ++count;
    if (out) out->emplace_back(context, members, scalars_only, arena);
  }
};

void walk_json_records(const Value& value, const RecordContext& context, int depth, Walk& walk) {
  if (depth > MAX_WALK_DEPTH) return;
  if (value.is_array()) {
    for (const Value& item : value.items()) walk_json_records(item, context, depth + 1, walk);
    return;
  }
  if (!value.is_object()) return;
  if (is_message(value, walk.classes)) {
    walk.add(context, value.members(), true);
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
    RecordContext extended(context, identity, false, walk.arena);
    std::size_t before = walk.count;
    for (const Value& member : value.members())
      if (is_child(member)) walk_json_records(member, extended, depth + 1, walk);
    if (walk.count != before) return;
  }
  walk.add(context, value.members(), false);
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
      participants.insert_or_assign(std::move(id), std::move(name));
  }
  for (const Value& member : value.members())
    if (member.is_container()) collect(member, keys, classes, participants);
}

// Participant names as values stored once beside the records.
using ResolvedNames = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

ResolvedNames store_names(const ParticipantMap& participants, Arena& arena) {
  ResolvedNames names;
  for (const auto& [id, name] : participants) names.emplace(id, Value::string_copy(name, arena));
  return names;
}

// Sets the sender's name from the first sender or id field that names a participant.
void resolve_sender(ChatRecord& record, const ResolvedNames& names) {
  std::string scratch;
  auto try_keys = [&](std::span<const KeyId> ids) {
    for (KeyId key : ids) {
      const Value* v = record.find(key);
      if (!v) continue;
      std::string_view display = v->as_string();
      if (!v->is_string()) display = scratch = value_to_display(*v, record.keys());
      auto it = names.find(display);
      if (it == names.end()) continue;
      record.set(KEY_RESOLVED_SENDER_NAME, it->second);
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
  RecordList list{input.storage, {}, {std::make_shared<Arena>()}};
  const KeyTable& keys = input.keys();
  KeyClasses classes(keys);
  Walk walk{keys, classes, &list.records, *list.arenas.front()};
  walk_json_records(input.root, RecordContext(keys), 0, walk);
  ParticipantMap participants;
  collect(input.root, keys, classes, participants);
  if (!participants.empty()) {
    ResolvedNames names = store_names(participants, *list.arenas.front());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, list.records.size(), 1024),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i)
                          resolve_sender(list.records[i], names);
                      });
  }
  return list;
}

std::size_t count_records(const JsonDocument& input) {
  KeyClasses classes(input.keys());
  Arena contexts;
  Walk walk{input.keys(), classes, nullptr, contexts};
  walk_json_records(input.root, RecordContext(input.keys()), 0, walk);
  return walk.count;
}

}  // namespace parlevo
