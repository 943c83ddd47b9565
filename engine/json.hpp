#pragma once
// The JSON value model, a strict RFC 8259 reader and a compact or pretty writer.
// Values are 16-byte immutable handles; strings, arrays and objects point into storage
// owned by a Document (its arena, or the mapped input file for strings without escapes).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/keys.hpp"
#include "engine/sink.hpp"

namespace parlevo {

// Interned object keys. Seeded with WELL_KNOWN_KEYS, so those keep their fixed ids.
class KeyTable {
 public:
  KeyTable();
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;

  KeyId intern(std::string_view text);
  // The id of a text, or UINT32_MAX when the table does not hold it.
  KeyId find(std::string_view text) const;
  std::string_view text(KeyId id) const { return texts_[id]; }
  std::size_t size() const { return texts_.size(); }

  static constexpr KeyId NONE = UINT32_MAX;

 private:
  void grow();
  std::vector<std::string_view> texts_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = 0, block_size_ = 0;
  std::vector<std::uint64_t> slots_;  // (hash << 32) | (id + 1); 0 is empty
};

// Bump allocator; everything it hands out lives until the arena is destroyed.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();
  void* allocate(std::size_t bytes, std::size_t align = 8);
  std::size_t bytes_reserved() const { return reserved_; }

 private:
  struct Chunk {
    char* data;
    std::size_t size;
  };
  std::vector<Chunk> chunks_;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_chunk_ = 1 << 20;
  std::size_t reserved_ = 0;
};

enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Double, String, Array, Object };

// One JSON value. Inside an object the value also carries the member's key id.
class Value {
 public:
  constexpr Value() : aux_(0), tag_(0), u_(0) {}
  static Value null() { return Value(); }
  static Value boolean(bool b) { return Value(Kind::Bool, 0, b ? 1u : 0u); }
  static Value int64(std::int64_t i) { return Value(Kind::Int, 0, static_cast<std::uint64_t>(i)); }
  static Value uint64(std::uint64_t u) { return Value(Kind::Uint, 0, u); }
  static Value number(double d);
  // A string whose bytes outlive the value; `spill` holds the size when it is too large for
  // the tag (callers pass storage from an arena for that case).
  static Value string(std::string_view s, Arena& arena);
  static Value string_small(std::string_view s);  // s.size() < SIZE_LIMIT
  // A string over a copy of `s` made in `arena`.
  static Value string_copy(std::string_view s, Arena& arena);
  static Value array(const Value* items, std::size_t n, Arena& arena);
  static Value object(const Value* members, std::size_t n, Arena& arena);

  Kind kind() const { return static_cast<Kind>(tag_ & 0xF); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Int || kind() == Kind::Uint || kind() == Kind::Double; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_container() const { return kind() == Kind::Array || kind() == Kind::Object; }
  bool is_scalar() const { return !is_container(); }

  bool as_bool() const { return u_ != 0; }
  std::int64_t as_int64() const { return static_cast<std::int64_t>(u_); }
  std::uint64_t as_uint64() const { return u_; }
  double as_double() const;
  std::string_view as_string() const;
  std::span<const Value> items() const;    // array elements
  std::span<const Value> members() const;  // object members, each with its key()
  std::size_t size() const;

  KeyId key() const { return aux_; }
  Value with_key(KeyId key) const {
    Value v = *this;
    v.aux_ = key;
    return v;
  }

  static constexpr std::uint32_t SIZE_LIMIT = (1u << 28) - 1;

 private:
  struct Spill {
    const void* data;
    std::size_t size;
  };
  Value(Kind k, std::uint32_t size, std::uint64_t payload)
      : aux_(0), tag_(static_cast<std::uint32_t>(k) | (size << 4)), u_(payload) {}
  static Value sized(Kind k, const void* data, std::size_t n, Arena& arena);
  std::uint32_t size_field() const { return tag_ >> 4; }
  const void* data() const;

  std::uint32_t aux_;
  std::uint32_t tag_;  // kind in the low 4 bits, size above (SIZE_LIMIT: spilled)
  union {
    std::uint64_t u_;
    double d_;
    const char* s_;
    const Value* v_;
    const Spill* spill_;
  };
};
static_assert(sizeof(Value) == 16);

// Everything a parsed document points into.
struct DocumentStorage {
  KeyTable keys;
  Arena arena;
  std::shared_ptr<const void> backing;               // the mapped file or text the strings may point into
  std::vector<std::shared_ptr<const void>> buffers;  // copies of texts, arenas of parallel parses
};

// A loaded JSON value and the storage that keeps it alive.
struct JsonDocument {
  std::shared_ptr<DocumentStorage> storage;
  Value root;
  const KeyTable& keys() const { return storage->keys; }
};

inline constexpr int MAX_JSON_DEPTH = 128;  // nesting of this depth is refused

// Parses exactly one JSON value surrounded by optional JSON white space. Strings are decoded
// in place and point into `text`, which must stay valid as long as `storage`. UTF-8 is
// validated unless the caller has done so.
[[nodiscard]] std::expected<Value, std::string> parse_json(std::span<char> text, DocumentStorage& storage,
                                                           bool validate_utf8 = true);
// The same over a copy of `text` that `storage` keeps.
[[nodiscard]] std::expected<Value, std::string> parse_json(std::string_view text, DocumentStorage& storage);
// Where parse_json_texts stopped: the first text that failed, and the reader's message.
struct TextFailure {
  std::size_t index = 0;
  std::string message;
};
// Parses many texts within `buffer` (already valid UTF-8, such as the lines of one file) on
// all workers, each like parse_json, and gives the array of their values in order.
[[nodiscard]] std::expected<Value, TextFailure> parse_json_texts(std::span<char> buffer,
                                                                 std::span<const std::string_view> texts,
                                                                 DocumentStorage& storage);
// Parses a text into a new document that owns a copy of the text.
[[nodiscard]] std::expected<JsonDocument, std::string> parse_json_document(std::string_view text);

// Appends the JSON text of a value: compact, or pretty with two spaces per level.
void append_json(std::string& out, const Value& value, const KeyTable& keys, bool pretty, int indent = 0);
// The same, streamed into a sink that may hand pieces to a file as it goes; fails only where a
// worker formatting a long array failed (memory running out, say).
[[nodiscard]] std::expected<void, std::string> write_json(TextSink& out, const Value& value, const KeyTable& keys,
                                                          bool pretty);
std::string to_json(const Value& value, const KeyTable& keys, bool pretty = false);
void append_json_string(std::string& out, std::string_view text);
void append_number(std::string& out, const Value& number);

}  // namespace parlevo
