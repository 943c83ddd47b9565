#include "engine/records.hpp"

#include <algorithm>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "engine/fields.hpp"
#include "engine/unicode.hpp"

namespace parlevo {

// ---------------------------------------------------------------- ChatRecord

struct ChatRecord::Extras {
  std::vector<Value> heap;
  std::vector<std::shared_ptr<const void>> owned;
  std::vector<std::pair<KeyId, const Value*>> index;  // sorted by key; only for large records
};

ChatRecord::ChatRecord(const KeyTable& keys) : keys_(&keys) {}
ChatRecord::~ChatRecord() = default;
ChatRecord::ChatRecord(ChatRecord&&) noexcept = default;
ChatRecord& ChatRecord::operator=(ChatRecord&&) noexcept = default;

ChatRecord::ChatRecord(const ChatRecord& context, std::span<const Value> members, bool scalars_only, Arena& arena)
    : keys_(context.keys_) {
  std::size_t count = context.size() + ADDED_KEYS_ROOM;
  for (const Value& member : members) count += !(scalars_only && member.is_container());
  added_ = static_cast<Value*>(arena.allocate(count * sizeof(Value), alignof(Value)));
  added_capacity_ = static_cast<std::uint32_t>(count);
  for (const Value& field : context.fields()) added_[added_size_++] = field;
  share_owners(context);
  assign_fields(members, scalars_only);
}

ChatRecord ChatRecord::view(const ChatRecord& context, std::span<const Value> members, bool scalars_only, Arena& arena,
                            std::uint32_t room) {
  // Only a flat context in an arena outlives itself; the bit masks cover VIEW_LIMIT fields.
  bool shareable = context.is_flat() && !(context.extras_ && context.extras_->heap.data() == context.added_);
  if (!shareable || context.size() > VIEW_LIMIT || members.size() > VIEW_LIMIT)
    return ChatRecord(context, members, scalars_only, arena);

  ChatRecord record(*context.keys_);
  record.inherited_ = context.added_;
  record.inherited_size_ = static_cast<std::uint8_t>(context.added_size_);
  record.own_ = members.data();
  record.own_size_ = static_cast<std::uint8_t>(members.size());
  for (std::size_t j = 0; j < members.size(); ++j) {
    const Value& member = members[j];
    if (scalars_only && member.is_container()) {
      record.hidden_ |= std::uint32_t{1} << j;
      continue;
    }
    if (const Value* inherited = context.added_size_ ? context.find(member.key()) : nullptr) {
      record.replaced_ |= std::uint32_t{1} << (inherited - context.added_);
      record.hidden_ |= std::uint32_t{1} << j;
      continue;
    }
    ++record.own_visible_;
  }
  record.added_ = static_cast<Value*>(arena.allocate(room * sizeof(Value), alignof(Value)));
  record.added_capacity_ = room;
  record.share_owners(context);
  if (record.size() > INDEX_THRESHOLD) record.update_index();
  return record;
}

ChatRecord::ChatRecord(const ChatRecord& other) : keys_(other.keys_) { *this = other; }

ChatRecord& ChatRecord::operator=(const ChatRecord& other) {
  if (this == &other) return *this;
  // The inherited and own fields are immutable and shared; the added ones are copied.
  keys_ = other.keys_;
  extras_.reset();
  inherited_ = other.inherited_;
  inherited_size_ = other.inherited_size_;
  own_ = other.own_;
  own_size_ = other.own_size_;
  own_visible_ = other.own_visible_;
  replaced_ = other.replaced_;
  hidden_ = other.hidden_;
  overridden_ = other.overridden_;
  added_ = nullptr;
  added_size_ = added_capacity_ = 0;
  override_count_ = 0;
  if (other.added_size_ || other.override_count_) {
    reserve(other.added_size_ + other.override_count_ + ADDED_KEYS_ROOM);
    std::copy_n(other.added_, other.added_size_, added_);
    added_size_ = other.added_size_;
    for (std::uint32_t k = 0; k < other.override_count_; ++k) *override_slot(k) = *other.override_slot(k);
    override_count_ = other.override_count_;
  }
  share_owners(other);
  if (size() > INDEX_THRESHOLD) update_index();
  return *this;
}

ChatRecord::Extras& ChatRecord::extras() {
  if (!extras_) extras_ = std::make_unique<Extras>();
  return *extras_;
}

void ChatRecord::keep_alive(std::shared_ptr<const void> owner) { extras().owned.push_back(std::move(owner)); }

void ChatRecord::share_owners(const ChatRecord& other) {
  if (other.extras_ && !other.extras_->owned.empty()) extras().owned = other.extras_->owned;
}

// Moves the added fields and the overrides into a larger array, from `arena` or the heap.
void ChatRecord::reserve(std::size_t capacity, Arena* arena) {
  if (capacity <= added_capacity_) return;
  Value* bigger;
  if (arena) {
    bigger = static_cast<Value*>(arena->allocate(capacity * sizeof(Value), alignof(Value)));
  } else {
    std::vector<Value> heap(capacity);
    bigger = heap.data();
    extras().heap.swap(heap);  // the old array may live in the old heap: copy before it goes
    std::copy_n(added_, added_size_, bigger);
    for (std::uint32_t k = 0; k < override_count_; ++k) bigger[capacity - 1 - k] = *override_slot(k);
    added_ = bigger;
    added_capacity_ = static_cast<std::uint32_t>(capacity);
    if (!extras_->index.empty()) update_index();
    return;
  }
  std::copy_n(added_, added_size_, bigger);
  for (std::uint32_t k = 0; k < override_count_; ++k) bigger[capacity - 1 - k] = *override_slot(k);
  added_ = bigger;
  added_capacity_ = static_cast<std::uint32_t>(capacity);
  if (extras_ && !extras_->index.empty()) update_index();
}

// Copies every field into the record's own array, so that any of them can be replaced.
void ChatRecord::flatten() {
  if (is_flat() && override_count_ == 0) return;
  std::vector<Value> heap;
  heap.reserve(size() + ADDED_KEYS_ROOM);
  for (const Value& field : fields()) heap.push_back(field);
  heap.resize(heap.capacity());
  added_size_ = static_cast<std::uint32_t>(size());
  inherited_size_ = own_size_ = own_visible_ = override_count_ = 0;
  inherited_ = own_ = nullptr;
  replaced_ = hidden_ = overridden_ = 0;
  extras().heap = std::move(heap);
  added_ = extras_->heap.data();
  added_capacity_ = static_cast<std::uint32_t>(extras_->heap.size());
  if (!extras_->index.empty()) update_index();
}

void ChatRecord::push(const Value& field, Arena* arena) {
  if (free_room() == 0) reserve(std::max<std::size_t>(8, added_capacity_ * 2), arena);
  added_[added_size_++] = field;
}

void ChatRecord::add_override(std::size_t j, const Value& field, Arena* arena) {
  if (free_room() == 0) reserve(std::max<std::size_t>(8, added_capacity_ * 2), arena);
  *override_slot(override_count_++) = field;
  overridden_ |= std::uint32_t{1} << j;
}

const Value* ChatRecord::override_of(KeyId key) const {
  for (std::uint32_t k = 0; k < override_count_; ++k)
    if (override_slot(k)->key() == key) return override_slot(k);
  return nullptr;
}

const Value* ChatRecord::own_member(KeyId key) const {
  for (std::uint32_t j = 0; j < own_size_; ++j)
    if (own_[j].key() == key) return own_value(j);
  return nullptr;
}

const Value* ChatRecord::scan(KeyId key) const {
  for (const Value* v = added_; v != added_ + added_size_; ++v)
    if (v->key() == key) return v;
  for (std::uint32_t j = 0; j < own_size_; ++j)
    if (own_[j].key() == key && !hidden(j)) return own_value(j);
  for (std::uint32_t i = 0; i < inherited_size_; ++i)
    if (inherited_[i].key() == key) return replaced(i) ? own_member(key) : &inherited_[i];
  return nullptr;
}

const Value* ChatRecord::find(KeyId key) const {
  if (!extras_ || extras_->index.empty()) return scan(key);
  const auto& index = extras_->index;
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [](const std::pair<KeyId, const Value*>& entry, KeyId k) { return entry.first < k; });
  return it != index.end() && it->first == key ? it->second : nullptr;
}

const Value* ChatRecord::find(std::string_view key) const {
  KeyId id = keys_->find(key);
  return id == KeyTable::NONE ? nullptr : find(id);
}

void ChatRecord::set_index_entry(KeyId key, const Value* field) {
  if (!extras_ || extras_->index.empty()) {
    if (size() > INDEX_THRESHOLD) update_index();
    return;
  }
  auto& index = extras_->index;
  std::pair<KeyId, const Value*> entry{key, field};
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [](const std::pair<KeyId, const Value*>& e, KeyId k) { return e.first < k; });
  if (it != index.end() && it->first == key)
    it->second = field;
  else
    index.insert(it, entry);
}

void ChatRecord::set(KeyId key, Value value, Arena* arena) {
  value = value.with_key(key);
  const Value* field = find(key);
  if (field && is_writable(field)) {
    *const_cast<Value*>(field) = value;
    return;
  }
  if (field && field >= own_ && field < own_ + own_size_) {
    add_override(static_cast<std::size_t>(field - own_), value, arena);
    set_index_entry(key, override_slot(override_count_ - 1));
    return;
  }
  if (field) {  // an inherited field, shared with the record's siblings
    flatten();
    *const_cast<Value*>(find(key)) = value;
    return;
  }
  push(value, arena);
  set_index_entry(key, &added_[added_size_ - 1]);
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
  set(key, Value::string_copy(text, arena), &arena);
}

void ChatRecord::assign_fields(std::span<const Value> members, bool scalars_only) {
  flatten();
  // Members of one object have distinct keys, so only the fields present before the call
  // can be replaced.
  const std::uint32_t before = added_size_;
  if (before > INDEX_THRESHOLD && (!extras_ || extras_->index.empty())) update_index();
  bool indexed = extras_ && !extras_->index.empty();
  for (const Value& member : members) {
    if (scalars_only && member.is_container()) continue;
    const Value* field = nullptr;
    if (indexed) {
      field = find(member.key());
    } else {
      for (std::uint32_t i = 0; i < before; ++i)
        if (added_[i].key() == member.key()) field = &added_[i];
    }
    if (field && field < added_ + before)
      *const_cast<Value*>(field) = member;
    else
      push(member, nullptr);
  }
  if (size() > INDEX_THRESHOLD) update_index();
}

void ChatRecord::update_index() {
  auto& index = extras().index;
  index.clear();
  index.reserve(size() + ADDED_KEYS_ROOM);
  for (const Value& field : fields()) index.emplace_back(field.key(), &field);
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

// Arenas of the workers that walk long arrays; the record list keeps them.
using WorkerArenas = tbb::enumerable_thread_specific<std::shared_ptr<Arena>>;

// Where the walk puts the records it finds; with no list it only counts them.
struct Walk {
  const KeyClasses& classes;
  RecordVector* out;
  Arena& arena;
  WorkerArenas& workers;
  std::uint32_t room = ChatRecord::ADDED_KEYS_ROOM;
  std::size_t count = 0;

  void add(const RecordContext& context, std::span<const Value> members, bool scalars_only) {
    ++count;
    if (out) out->push_back(ChatRecord::view(context, members, scalars_only, arena, room));
  }
};

void walk_json_records(const Value& value, const RecordContext& context, int depth, Walk& walk);

// Arrays at least this long are walked on all workers, this many items per task.
constexpr std::size_t PARALLEL_ITEMS = 4096;
constexpr std::size_t ITEMS_PER_TASK = 1024;

// Walks the items of a long array on all workers: each task first counts its records, then
// builds them and moves them to their place in the list, so the order stays that of a walk
// by one thread.
void walk_items_in_parallel(std::span<const Value> items, const RecordContext& context, int depth, Walk& walk) {
  std::size_t tasks = (items.size() + ITEMS_PER_TASK - 1) / ITEMS_PER_TASK;
  auto task_items = [&](std::size_t t) {
    return items.subspan(t * ITEMS_PER_TASK, std::min(ITEMS_PER_TASK, items.size() - t * ITEMS_PER_TASK));
  };
  std::vector<std::size_t> counts(tasks + 1, 0);
  tbb::parallel_for(std::size_t{0}, tasks, [&](std::size_t t) {
    Arena scratch;
    Walk counter{walk.classes, nullptr, scratch, walk.workers};
    for (const Value& item : task_items(t)) walk_json_records(item, context, depth, counter);
    counts[t + 1] = counter.count;
  });
  for (std::size_t t = 0; t < tasks; ++t) counts[t + 1] += counts[t];
  walk.count += counts[tasks];
  if (!walk.out || counts[tasks] == 0) return;

  std::size_t base = walk.out->size();
  walk.out->resize(base + counts[tasks], ChatRecord(context.keys()));
  tbb::parallel_for(std::size_t{0}, tasks, [&](std::size_t t) {
    RecordVector found;
    found.reserve(counts[t + 1] - counts[t]);
    Walk builder{walk.classes, &found, *walk.workers.local(), walk.workers, walk.room};
    for (const Value& item : task_items(t)) walk_json_records(item, context, depth, builder);
    std::move(found.begin(), found.end(), walk.out->begin() + static_cast<std::ptrdiff_t>(base + counts[t]));
  });
}

void walk_json_records(const Value& value, const RecordContext& context, int depth, Walk& walk) {
  if (depth > MAX_WALK_DEPTH) return;
  if (value.is_array()) {
    std::span<const Value> items = value.items();
    if (items.size() >= PARALLEL_ITEMS) return walk_items_in_parallel(items, context, depth + 1, walk);
    for (const Value& item : items) walk_json_records(item, context, depth + 1, walk);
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

std::string first_display(const Value& object, const KeyTable& keys, const KeyClasses& classes, KeyClass wanted) {
  for (const Value& member : object.members()) {
    if (!classes.has(member.key(), wanted)) continue;
    std::string text = value_to_display(member, keys);
    if (!text.empty()) return text;
  }
  return {};
}

void collect(const Value& value, const KeyTable& keys, const KeyClasses& classes, ParticipantMap& participants) {
  if (value.is_array()) {
    for (const Value& item : value.items()) collect(item, keys, classes, participants);
    return;
  }
  if (!value.is_object()) return;
  if (!is_message(value, classes)) {
    std::string name = first_display(value, keys, classes, PARTICIPANT_NAME);
    std::string id = name.empty() ? std::string() : first_display(value, keys, classes, PARTICIPANT_ID);
    if (!id.empty()) participants.insert_or_assign(std::move(id), std::move(name));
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

RecordList extract_records(const JsonDocument& input, std::uint32_t room) {
  RecordList list{input.storage, {}, {std::make_shared<Arena>()}};
  const KeyTable& keys = input.keys();
  KeyClasses classes(keys);
  WorkerArenas workers([] { return std::make_shared<Arena>(); });
  Walk walk{classes, &list.records, *list.arenas.front(), workers, room};
  walk_json_records(input.root, RecordContext(keys), 0, walk);
  for (std::shared_ptr<Arena>& arena : workers) list.arenas.push_back(std::move(arena));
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
  WorkerArenas workers([] { return std::make_shared<Arena>(); });
  Walk walk{classes, nullptr, contexts, workers};
  walk_json_records(input.root, RecordContext(input.keys()), 0, walk);
  return walk.count;
}

}  // namespace parlevo
