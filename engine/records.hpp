#pragma once
// ChatRecord, RecordList and record discovery over a loaded JSON document.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/json.hpp"
#include "engine/memory.hpp"

namespace parlevo {

// One record: keys in insertion order, each once. A field that replaces an existing key keeps
// that key's place; a new key goes to the end. Values may share storage with the input.
//
// A record discovered in a document is a view: the fields it inherits from its context, then
// the members of its own object (both left where they are), then the fields added later. An
// own member that replaces an inherited field shows in that field's place, and a new value
// set for an own member is kept beside the added fields and shows in the member's place. The
// record is copied into one array of its own only when an inherited field is set.
class ChatRecord {
 public:
  class FieldIterator;
  struct Fields {
    const ChatRecord* record;
    FieldIterator begin() const;
    FieldIterator end() const;
  };

  explicit ChatRecord(const KeyTable& keys);
  // A copy of the members of one object over the context's fields (an own field replaces an
  // inherited one in place), stored in `arena` with room for the keys the engine adds later.
  ChatRecord(const ChatRecord& context, std::span<const Value> members, bool scalars_only, Arena& arena);
  // The same as a view: `members` and the context's fields must outlive the record (they do
  // when they are a document's and the context was made by the constructor above). `room` is
  // the number of fields that can be added or set before the record needs more memory.
  static ChatRecord view(const ChatRecord& context, std::span<const Value> members, bool scalars_only, Arena& arena,
                         std::uint32_t room = ADDED_KEYS_ROOM);
  ChatRecord(const ChatRecord& other);
  ChatRecord& operator=(const ChatRecord& other);
  ChatRecord(ChatRecord&&) noexcept;
  ChatRecord& operator=(ChatRecord&&) noexcept;
  ~ChatRecord();

  const KeyTable& keys() const { return *keys_; }
  Fields fields() const { return {this}; }  // each value carries its key()
  std::size_t size() const { return std::size_t{inherited_size_} + own_visible_ + added_size_; }
  bool empty() const { return size() == 0; }
  std::string_view key_text(const Value& field) const { return keys_->text(field.key()); }

  const Value* find(KeyId key) const;
  const Value* find(std::string_view key) const;
  // Sets a field; room it needs is taken from `arena` when one is given (it must live as long
  // as the record), else from the heap.
  void set(KeyId key, Value value, Arena* arena = nullptr);
  // Stores a copy of the text in the record.
  void set_text(KeyId key, std::string text);
  // Stores a copy of the text in `arena`, which must live as long as the record (passes over
  // a whole list use arenas the list keeps, which costs no allocation per record).
  void set_text(KeyId key, std::string_view text, Arena& arena);
  // Adds the members of one object (each key once), replacing fields of the same key.
  void assign_fields(std::span<const Value> members, bool scalars_only);
  // Keeps `owner` alive as long as this record, for values that point into it.
  void keep_alive(std::shared_ptr<const void> owner);

  static constexpr std::uint32_t ADDED_KEYS_ROOM = 4;

 private:
  struct Extras;
  static constexpr std::size_t INDEX_THRESHOLD = 24;
  static constexpr std::size_t VIEW_LIMIT = 32;  // fields per segment that the bit masks cover
  bool is_flat() const { return inherited_size_ == 0 && own_size_ == 0; }
  bool replaced(std::size_t i) const { return (replaced_ >> i) & 1u; }
  bool hidden(std::size_t j) const { return (hidden_ >> j) & 1u; }
  bool overridden(std::size_t j) const { return (overridden_ >> j) & 1u; }
  std::uint32_t free_room() const { return added_capacity_ - added_size_ - override_count_; }
  Value* override_slot(std::size_t k) const { return added_ + added_capacity_ - 1 - k; }
  const Value* override_of(KeyId key) const;
  const Value* own_value(std::size_t j) const { return overridden(j) ? override_of(own_[j].key()) : &own_[j]; }
  const Value* own_member(KeyId key) const;
  const Value* scan(KeyId key) const;
  bool is_writable(const Value* field) const { return field >= added_ && field < added_ + added_capacity_; }
  void flatten();
  void push(const Value& field, Arena* arena);
  void add_override(std::size_t j, const Value& field, Arena* arena);
  void reserve(std::size_t capacity, Arena* arena = nullptr);
  void set_index_entry(KeyId key, const Value* field);
  void update_index();
  void share_owners(const ChatRecord& other);  // keeps alive what other's values point into
  Extras& extras();

  const KeyTable* keys_;
  const Value* inherited_ = nullptr;  // the context's fields
  const Value* own_ = nullptr;        // the object's members
  Value* added_ = nullptr;            // in an arena, or in extras_->heap; all fields once flat
  std::unique_ptr<Extras> extras_;
  std::uint32_t replaced_ = 0;    // bit i: inherited field i shows the own member of its key
  std::uint32_t hidden_ = 0;      // bit j: own member j is skipped (a container, or shown above)
  std::uint32_t overridden_ = 0;  // bit j: own member j shows the override of its key
  std::uint32_t added_size_ = 0;  // added fields, from the start of added_
  std::uint32_t added_capacity_ = 0;
  std::uint8_t override_count_ = 0;  // overrides, from the end of added_ backwards
  std::uint8_t inherited_size_ = 0;  // at most VIEW_LIMIT
  std::uint8_t own_size_ = 0;
  std::uint8_t own_visible_ = 0;
};

// Walks the inherited, own and added fields in order.
class ChatRecord::FieldIterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using reference = const Value&;
  using pointer = const Value*;
  using iterator_category = std::forward_iterator_tag;

  FieldIterator() = default;
  const Value& operator*() const { return *current_; }
  const Value* operator->() const { return current_; }
  FieldIterator& operator++() {
    ++index_;
    settle();
    return *this;
  }
  FieldIterator operator++(int) {
    FieldIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const FieldIterator& other) const { return index_ == other.index_ && segment_ == other.segment_; }

 private:
  friend struct ChatRecord::Fields;
  enum Segment : std::uint32_t { INHERITED, OWN, ADDED };
  FieldIterator(const ChatRecord* record, Segment segment, std::uint32_t index)
      : record_(record), segment_(segment), index_(index) {}
  // Moves to the next field to show from index_ on and points current_ at it.
  void settle() {
    const ChatRecord& r = *record_;
    for (;;) {
      switch (segment_) {
        case INHERITED:
          if (index_ < r.inherited_size_) {
            const Value& field = r.inherited_[index_];
            current_ = r.replaced(index_) ? r.own_member(field.key()) : &field;
            return;
          }
          segment_ = OWN;
          index_ = 0;
          break;
        case OWN:
          while (index_ < r.own_size_ && r.hidden(index_)) ++index_;
          if (index_ < r.own_size_) {
            current_ = r.own_value(index_);
            return;
          }
          segment_ = ADDED;
          index_ = 0;
          break;
        case ADDED: current_ = r.added_ + index_; return;
      }
    }
  }

  const ChatRecord* record_ = nullptr;
  const Value* current_ = nullptr;
  Segment segment_ = ADDED;
  std::uint32_t index_ = 0;
};

inline ChatRecord::FieldIterator ChatRecord::Fields::begin() const {
  FieldIterator it(record, FieldIterator::INHERITED, 0);
  it.settle();
  return it;
}

inline ChatRecord::FieldIterator ChatRecord::Fields::end() const {
  return FieldIterator(record, FieldIterator::ADDED, record->added_size_);
}

static_assert(sizeof(ChatRecord) == 64, "a record's header is one cache line");

using RecordContext = ChatRecord;

using RecordVector = std::vector<ChatRecord, PageAllocator<ChatRecord>>;

// The records of one conversion, in discovery order, and the document they point into.
struct RecordList {
  std::shared_ptr<DocumentStorage> storage;
  RecordVector records;
  std::vector<std::shared_ptr<Arena>> arenas;  // where the records' fields live

  const KeyTable& keys() const { return storage->keys; }
  std::size_t size() const { return records.size(); }
  bool empty() const { return records.empty(); }
  auto begin() const { return records.begin(); }
  auto end() const { return records.end(); }
  const ChatRecord& operator[](std::size_t i) const { return records[i]; }
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Participant id text to name text; a later entry for an id replaces an earlier one.
using ParticipantMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Walks the whole document and returns its records, with participant names resolved. Each
// record has room for `room` fields to be added or set later.
RecordList extract_records(const JsonDocument& input, std::uint32_t room = ChatRecord::ADDED_KEYS_ROOM);
// The number of records extract_records would return, without building them.
std::size_t count_records(const JsonDocument& input);
// True when any key of the object, lower-cased, is a message hint.
bool is_message_object(const Value& object, const KeyTable& keys);
// Adds the participants found anywhere in the value.
void collect_participants(const Value& value, const KeyTable& keys, ParticipantMap& participants);

}  // namespace parlevo
