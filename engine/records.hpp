#pragma once
// ChatRecord, RecordList and record discovery over a loaded JSON document.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/json.hpp"

namespace parlevo {

// One record: keys in insertion order, each once. A field that replaces an existing key keeps
// that key's place; a new key goes to the end. Values may share storage with the input.
class ChatRecord {
 public:
  explicit ChatRecord(const KeyTable& keys);
  // The members of one object over inherited fields (an own field replaces an inherited one
  // in place), stored in `arena` with room for the keys the engine adds later.
  ChatRecord(const ChatRecord& context, std::span<const Value> members, bool scalars_only, Arena& arena);
  ChatRecord(const ChatRecord& other);
  ChatRecord& operator=(const ChatRecord& other);
  ChatRecord(ChatRecord&&) noexcept;
  ChatRecord& operator=(ChatRecord&&) noexcept;
  ~ChatRecord();

  const KeyTable& keys() const { return *keys_; }
  std::span<const Value> fields() const { return {data_, size_}; }  // each value carries its key()
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view key_text(const Value& field) const { return keys_->text(field.key()); }

  const Value* find(KeyId key) const;
  const Value* find(std::string_view key) const;
  void set(KeyId key, Value value);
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
  std::size_t position(KeyId key, std::size_t limit) const;
  void push(const Value& field);
  void reserve(std::size_t capacity);
  void rebuild_index();
  Extras& extras();

  const KeyTable* keys_;
  Value* data_ = nullptr;  // in an arena, or in extras_->heap
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  std::unique_ptr<Extras> extras_;
};

using RecordContext = ChatRecord;

// The records of one conversion, in discovery order, and the document they point into.
struct RecordList {
  std::shared_ptr<DocumentStorage> storage;
  std::vector<ChatRecord> records;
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

// Walks the whole document and returns its records, with participant names resolved.
RecordList extract_records(const JsonDocument& input);
// The number of records extract_records would return, without building them.
std::size_t count_records(const JsonDocument& input);
// True when any key of the object, lower-cased, is a message hint.
bool is_message_object(const Value& object, const KeyTable& keys);
// Adds the participants found anywhere in the value.
void collect_participants(const Value& value, const KeyTable& keys, ParticipantMap& participants);

}  // namespace parlevo
