#include "engine/json.hpp"

#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <simdjson.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "engine/memory.hpp"
#include "engine/pieces.hpp"
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace parlevo {

// ---------------------------------------------------------------- KeyTable

namespace {

std::uint32_t hash_key(std::string_view s) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  const char* p = s.data();
  std::size_t n = s.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0x94D049BB133111EBull;
    h ^= h >> 29;
  }
  h *= 0xD6E8FEB86659FD93ull;
  return static_cast<std::uint32_t>(h >> 32);
}

}  // namespace

KeyTable::KeyTable() {
  slots_.assign(256, 0);
  for (std::string_view key : WELL_KNOWN_KEYS) intern(key);
}

KeyId KeyTable::find(std::string_view text) const {
  std::uint32_t h = hash_key(text);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    std::uint64_t slot = slots_[i];
    if (slot == 0) return NONE;
    if (static_cast<std::uint32_t>(slot >> 32) == h) {
      KeyId id = static_cast<KeyId>(slot & 0xFFFFFFFFu) - 1;
      if (texts_[id] == text) return id;
    }
  }
}

KeyId KeyTable::intern(std::string_view text) {
  std::uint32_t h = hash_key(text);
  std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    std::uint64_t slot = slots_[i];
    if (slot == 0) break;
    if (static_cast<std::uint32_t>(slot >> 32) == h) {
      KeyId id = static_cast<KeyId>(slot & 0xFFFFFFFFu) - 1;
      if (texts_[id] == text) return id;
    }
  }
  if (block_used_ + text.size() > block_size_) {
    block_size_ = std::max<std::size_t>(64 * 1024, text.size());
    blocks_.push_back(std::make_unique<char[]>(block_size_));
    block_used_ = 0;
  }
  char* copy = blocks_.back().get() + block_used_;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  block_used_ += text.size();
  KeyId id = static_cast<KeyId>(texts_.size());
  texts_.emplace_back(copy, text.size());
  slots_[i] = (static_cast<std::uint64_t>(h) << 32) | (id + 1);
  if (texts_.size() * 2 > slots_.size()) grow();
  return id;
}

void KeyTable::grow() {
  std::vector<std::uint64_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  std::size_t mask = slots_.size() - 1;
  for (std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t i = (slot >> 32) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

// ---------------------------------------------------------------- Arena

Arena::~Arena() {
  for (const Chunk& c : chunks_) {
    if (c.size >= HUGE_PAGE_SIZE)
      unmap_pages(c.data, c.size);
    else
      std::free(c.data);
  }
}

void* Arena::allocate(std::size_t bytes, std::size_t align) {
  auto aligned = [&](char* p) {
    auto v = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<char*>((v + align - 1) & ~(align - 1));
  };
  char* p = cursor_ ? aligned(cursor_) : nullptr;
  if (!p || p + bytes > end_) {
    std::size_t size = std::max(next_chunk_, bytes + align);
    char* data;
    if (size >= HUGE_PAGE_SIZE) {
      size = round_to_huge_pages(size);
      data = static_cast<char*>(map_pages(size));
    } else {
      data = static_cast<char*>(std::malloc(size));
    }
    if (!data) throw std::bad_alloc();
    chunks_.push_back({data, size});
    reserved_ += size;
    cursor_ = data;
    end_ = data + size;
    if (next_chunk_ < (64u << 20)) next_chunk_ *= 2;
    p = aligned(cursor_);
  }
  cursor_ = p + bytes;
  return p;
}

// ---------------------------------------------------------------- Value

Value Value::number(double d) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
  return Value(Kind::Double, 0, bits);
}

double Value::as_double() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(as_int64());
    case Kind::Uint: return static_cast<double>(u_);
    default: return d_;
  }
}

Value Value::sized(Kind k, const void* data, std::size_t n, Arena& arena) {
  if (n < SIZE_LIMIT) {
    Value v(k, static_cast<std::uint32_t>(n), 0);
    v.s_ = static_cast<const char*>(data);
    return v;
  }
  auto* spill = new (arena.allocate(sizeof(Spill))) Spill{data, n};
  Value v(k, SIZE_LIMIT, 0);
  v.spill_ = spill;
  return v;
}

Value Value::string(std::string_view s, Arena& arena) { return sized(Kind::String, s.data(), s.size(), arena); }

Value Value::string_copy(std::string_view s, Arena& arena) {
  char* copy = static_cast<char*>(arena.allocate(s.size() + 1, 1));
  std::copy(s.begin(), s.end(), copy);
  return string({copy, s.size()}, arena);
}

Value Value::string_small(std::string_view s) {
  Value v(Kind::String, static_cast<std::uint32_t>(s.size()), 0);
  v.s_ = s.data();
  return v;
}

Value Value::array(const Value* items, std::size_t n, Arena& arena) { return sized(Kind::Array, items, n, arena); }

Value Value::object(const Value* members, std::size_t n, Arena& arena) {
  return sized(Kind::Object, members, n, arena);
}

const void* Value::data() const { return size_field() == SIZE_LIMIT ? spill_->data : s_; }

std::size_t Value::size() const {
  if (kind() < Kind::String) return 0;
  return size_field() == SIZE_LIMIT ? spill_->size : size_field();
}

std::string_view Value::as_string() const {
  if (!is_string()) return {};
  return {static_cast<const char*>(data()), size()};
}

std::span<const Value> Value::items() const {
  if (!is_array()) return {};
  return {static_cast<const Value*>(data()), size()};
}

std::span<const Value> Value::members() const {
  if (!is_object()) return {};
  return {static_cast<const Value*>(data()), size()};
}

// ---------------------------------------------------------------- reader

namespace {

// First byte that ends a plain run inside a JSON string: a quote, a backslash or a
// control character.
const char* scan_string(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                               _mm_cmpeq_epi8(_mm_min_epu8(x, control), x));
    int mask = _mm_movemask_epi8(hit);
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    ++p;
  }
  return end;
}

char* write_utf8(char* w, std::uint32_t cp) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

// Maps keys to the ids of a table that parsers on other threads fill too: each parser keeps
// its own table of the keys it has met and takes the lock only for a key new to it.
class SharedKeys {
 public:
  SharedKeys(KeyTable& table, std::mutex& lock) : table_(table), lock_(lock) {
    for (KeyId id = 0; id < local_.size(); ++id) global_.push_back(id);  // both seeded alike
  }
  KeyId intern(std::string_view text) {
    KeyId id = local_.intern(text);
    if (id == global_.size()) {
      std::lock_guard guard(lock_);
      global_.push_back(table_.intern(text));
    }
    return global_[id];
  }

 private:
  KeyTable local_;
  std::vector<KeyId> global_;  // by local id
  KeyTable& table_;
  std::mutex& lock_;
};

template <class Keys>
class Parser {
 public:
  Parser(Keys& keys, Arena& arena) : keys_(keys), arena_(arena) {}

  std::expected<Value, std::string> run(std::span<char> text) {
    p_ = text.data();
    end_ = text.data() + text.size();
    line_start_ = text.data();
    line_ = 1;
    depth_ = 0;
    stack_.clear();
    if (!parse_value()) return std::unexpected(error_text());
    skip_ws();
    if (p_ != end_) {
      fail("trailing characters", p_);
      return std::unexpected(error_text());
    }
    return stack_.back();
  }

 private:
  bool fail(const char* message, const char* at, bool at_eof = false) {
    error_ = message;
    error_at_ = at;
    error_at_eof_ = at_eof;
    return false;
  }
  bool fail_eof(const char* message) { return fail(message, end_, true); }

  // Position as line and column (1-based, in bytes); at the end of input the column is that of
  // the last byte read. Raw line feeds only occur in white space, so skip_ws keeps the count.
  std::string error_text() const {
    std::size_t column = static_cast<std::size_t>(error_at_ - line_start_) + (error_at_eof_ ? 0 : 1);
    return error_ + " at line " + std::to_string(line_) + " column " + std::to_string(column);
  }

  void skip_ws() {
    for (; p_ < end_; ++p_) {
      char c = *p_;
      if (c == '\n') {
        ++line_;
        line_start_ = p_ + 1;
      } else if (c != ' ' && c != '\r' && c != '\t') {
        break;
      }
    }
  }

  bool parse_value() {
    skip_ws();
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    switch (*p_) {
      case '{': return parse_object();
      case '[': return parse_array();
      case '"': {
        std::string_view s;
        if (!parse_string(s)) return false;
        stack_.push_back(Value::string(s, arena_));
        return true;
      }
      case 't': return parse_literal("true", Value::boolean(true));
      case 'f': return parse_literal("false", Value::boolean(false));
      case 'n': return parse_literal("null", Value::null());
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return parse_number();
        return fail("expected value", p_);
    }
  }

  bool parse_literal(std::string_view word, Value value) {
    for (char c : word) {
      if (p_ == end_) return fail_eof("EOF while parsing a value");
      if (*p_ != c) return fail("expected ident", p_);
      ++p_;
    }
    stack_.push_back(value);
    return true;
  }

  bool enter() {
    if (++depth_ >= MAX_JSON_DEPTH) return fail("recursion limit exceeded", p_);
    ++p_;
    return true;
  }

  bool parse_array() {
    if (!enter()) return false;
    std::size_t base = stack_.size();
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
    } else {
      for (;;) {
        if (!parse_value()) return false;
        skip_ws();
        if (p_ == end_) return fail_eof("EOF while parsing a list");
        if (*p_ == ']') {
          ++p_;
          break;
        }
        if (*p_ != ',') return fail("expected `,` or `]`", p_);
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == ']') return fail("trailing comma", p_);
      }
    }
    finish(Kind::Array, base);
    return true;
  }

  bool parse_object() {
    if (!enter()) return false;
    std::size_t base = stack_.size();
    skip_ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        skip_ws();
        if (p_ == end_) return fail_eof("EOF while parsing an object");
        if (*p_ != '"') return fail("key must be a string", p_);
        std::string_view key;
        if (!parse_string(key)) return false;
        KeyId id = keys_.intern(key);
        skip_ws();
        if (p_ == end_) return fail_eof("EOF while parsing an object");
        if (*p_ != ':') return fail("expected `:`", p_);
        ++p_;
        if (!parse_value()) return false;
        stack_.back() = stack_.back().with_key(id);
        skip_ws();
        if (p_ == end_) return fail_eof("EOF while parsing an object");
        if (*p_ == '}') {
          ++p_;
          break;
        }
        if (*p_ != ',') return fail("expected `,` or `}`", p_);
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == '}') return fail("trailing comma", p_);
      }
      drop_repeated_keys(base);
    }
    finish(Kind::Object, base);
    return true;
  }

  // A key given twice keeps its first place and takes the last value.
  void drop_repeated_keys(std::size_t base) {
    std::size_t n = stack_.size() - base;
    if (n < 2) return;
    if (++generation_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      generation_ = 1;
    }
    std::size_t kept = base;
    for (std::size_t i = base; i < stack_.size(); ++i) {
      KeyId k = stack_[i].key();
      if (k >= stamp_.size()) {
        stamp_.resize(std::max<std::size_t>(k + 1, stamp_.size() * 2), 0);
        place_.resize(stamp_.size(), 0);
      }
      if (stamp_[k] == generation_) {
        stack_[place_[k]] = stack_[i];
      } else {
        stamp_[k] = generation_;
        place_[k] = static_cast<std::uint32_t>(kept);
        stack_[kept++] = stack_[i];
      }
    }
    stack_.resize(kept);
  }

  void finish(Kind kind, std::size_t base) {
    --depth_;
    std::size_t n = stack_.size() - base;
    Value* copy = nullptr;
    if (n > 0) {
      copy = static_cast<Value*>(arena_.allocate(n * sizeof(Value), alignof(Value)));
      std::memcpy(static_cast<void*>(copy), stack_.data() + base, n * sizeof(Value));
    }
    stack_.resize(base);
    stack_.push_back(kind == Kind::Array ? Value::array(copy, n, arena_) : Value::object(copy, n, arena_));
  }

  // Escapes are decoded in place: the decoded text is never longer than its source.
  bool parse_string(std::string_view& out) {
    char* start = ++p_;
    char* q = const_cast<char*>(scan_string(p_, end_));
    if (q < end_ && *q == '"') {
      p_ = q + 1;
      out = {start, static_cast<std::size_t>(q - start)};
      return true;
    }
    char* w = q;
    p_ = q;
    for (;;) {
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      char c = *p_;
      if (c == '"') {
        ++p_;
        break;
      }
      if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
      if (!parse_escape(w)) return false;
      char* run_end = const_cast<char*>(scan_string(p_, end_));
      std::memmove(w, p_, static_cast<std::size_t>(run_end - p_));
      w += run_end - p_;
      p_ = run_end;
    }
    out = {start, static_cast<std::size_t>(w - start)};
    return true;
  }

  bool parse_escape(char*& w) {
    ++p_;  // the backslash
    if (p_ == end_) return fail_eof("EOF while parsing a string");
    char c = *p_++;
    switch (c) {
      case '"': *w++ = '"'; return true;
      case '\\': *w++ = '\\'; return true;
      case '/': *w++ = '/'; return true;
      case 'b': *w++ = '\b'; return true;
      case 'f': *w++ = '\f'; return true;
      case 'n': *w++ = '\n'; return true;
      case 'r': *w++ = '\r'; return true;
      case 't': *w++ = '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape", p_ - 1);
    }
    std::uint32_t cp;
    if (!parse_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape", p_ - 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
        return fail("lone leading surrogate in hex escape", p_ < end_ ? p_ : p_ - 1);
      p_ += 2;
      std::uint32_t low;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", p_ - 1);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    w = write_utf8(w, cp);
    return true;
  }

  bool parse_hex4(std::uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      char c = *p_;
      std::uint32_t digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return fail("invalid escape", p_);
      cp = cp * 16 + digit;
      ++p_;
    }
    return true;
  }

  bool parse_number() {
    const char* start = p_;
    bool negative = *p_ == '-';
    if (negative) ++p_;
    auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    if (!digit()) return p_ == end_ ? fail_eof("EOF while parsing a value") : fail("invalid number", p_);
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (*p_ == '0') {
      ++p_;
      if (digit()) return fail("invalid number", p_);
    } else {
      while (digit()) {
        unsigned d = static_cast<unsigned>(*p_ - '0');
        overflow |=
            __builtin_mul_overflow(magnitude, 10u, &magnitude) || __builtin_add_overflow(magnitude, d, &magnitude);
        ++p_;
      }
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (!digit()) return p_ == end_ ? fail_eof("EOF while parsing a value") : fail("invalid number", p_);
      while (digit()) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return p_ == end_ ? fail_eof("EOF while parsing a value") : fail("invalid number", p_);
      while (digit()) ++p_;
    }
    if (integral && !overflow) {
      if (!negative) {
        stack_.push_back(magnitude <= static_cast<std::uint64_t>(INT64_MAX)
                             ? Value::int64(static_cast<std::int64_t>(magnitude))
                             : Value::uint64(magnitude));
        return true;
      }
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        stack_.push_back(Value::int64(static_cast<std::int64_t>(0 - magnitude)));
        return true;
      }
    }
    double d;
    auto [end, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      std::string copy(start, static_cast<const char*>(p_));
      d = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(d)) return fail("number out of range", start);
    } else if (ec != std::errc() || end != p_) {
      return fail("invalid number", start);
    }
    stack_.push_back(Value::number(d));
    return true;
  }

  Keys& keys_;
  Arena& arena_;
  char* p_ = nullptr;
  char* end_ = nullptr;
  const char* line_start_ = nullptr;
  std::size_t line_ = 1;
  int depth_ = 0;
  std::vector<Value> stack_;
  std::vector<std::uint32_t> stamp_, place_;
  std::uint32_t generation_ = 0;
  std::string error_;
  const char* error_at_ = nullptr;
  bool error_at_eof_ = false;
};

}  // namespace

std::expected<Value, std::string> parse_json(std::span<char> text, DocumentStorage& storage, bool validate_utf8) {
  if (validate_utf8 && !simdjson::validate_utf8(text.data(), text.size()))
    return std::unexpected(std::string("invalid UTF-8 in JSON text"));
  return Parser<KeyTable>(storage.keys, storage.arena).run(text);
}

std::expected<Value, TextFailure> parse_json_texts(std::span<char> buffer, std::span<const std::string_view> texts,
                                                   DocumentStorage& storage) {
  struct Worker {
    std::shared_ptr<Arena> arena;
    SharedKeys keys;
    Parser<SharedKeys> parser;
    Worker(KeyTable& table, std::mutex& lock)
        : arena(std::make_shared<Arena>()), keys(table, lock), parser(keys, *arena) {}
  };
  std::mutex keys_lock, failure_lock;
  tbb::enumerable_thread_specific<std::unique_ptr<Worker>> workers(
      [&] { return std::make_unique<Worker>(storage.keys, keys_lock); });
  Value* values = texts.empty()
                      ? nullptr
                      : static_cast<Value*>(storage.arena.allocate(texts.size() * sizeof(Value), alignof(Value)));
  std::atomic<std::size_t> first_failure{SIZE_MAX};
  TextFailure failure;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, texts.size(), 256),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      Worker& worker = *workers.local();
                      for (std::size_t i = range.begin(); i != range.end() && i < first_failure.load(); ++i) {
                        // Strings are decoded in place, so the parser needs the text as part of the writable buffer.
                        std::span<char> text(buffer.data() + (texts[i].data() - buffer.data()), texts[i].size());
                        auto value = worker.parser.run(text);
                        if (value) {
                          values[i] = *value;
                          continue;
                        }
                        std::lock_guard guard(failure_lock);
                        if (i < first_failure.load()) {
                          first_failure = i;
                          failure = {i, std::move(value.error())};
                        }
                        return;
                      }
                    });
  for (auto& worker : workers) storage.buffers.push_back(std::move(worker->arena));
  if (first_failure.load() != SIZE_MAX) return std::unexpected(std::move(failure));
  return Value::array(values, texts.size(), storage.arena);
}

std::expected<Value, std::string> parse_json(std::string_view text, DocumentStorage& storage) {
  auto buffer = std::make_shared<std::string>(text);
  storage.buffers.push_back(buffer);
  return parse_json(std::span<char>(*buffer), storage);
}

std::expected<JsonDocument, std::string> parse_json_document(std::string_view text) {
  auto storage = std::make_shared<DocumentStorage>();
  auto buffer = std::make_shared<std::string>(text);
  storage->backing = buffer;
  auto root = parse_json(std::span<char>(*buffer), *storage);
  if (!root) return std::unexpected(std::move(root.error()));
  return JsonDocument{std::move(storage), *root};
}

// ---------------------------------------------------------------- writer

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run_end = scan_string(p, end);
    out.append(p, run_end);
    if (run_end == end) break;
    auto c = static_cast<unsigned char>(*run_end);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
    p = run_end + 1;
  }
  out.push_back('"');
}

void append_number(std::string& out, const Value& number) {
  char buf[32];
  std::to_chars_result r{};
  switch (number.kind()) {
    case Kind::Int: r = std::to_chars(buf, buf + sizeof buf, number.as_int64()); break;
    case Kind::Uint: r = std::to_chars(buf, buf + sizeof buf, number.as_uint64()); break;
    default: {
      r = std::to_chars(buf, buf + sizeof buf, number.as_double());
      // Keep a double a double when it is read back: 1.0 stays "1.0", not "1".
      if (std::string_view(buf, r.ptr).find_first_of(".eEn") == std::string_view::npos) {
        *r.ptr++ = '.';
        *r.ptr++ = '0';
      }
    }
  }
  out.append(buf, r.ptr);
}

namespace {

void append_indent(std::string& out, int indent) { out.append(static_cast<std::size_t>(indent) * 2, ' '); }

// A value written into a sink, which long arrays are handed to in pieces formatted on all workers.
struct JsonStream {
  TextSink& sink;
  std::string failure;  // a worker's; nothing more is written after it
};

void emit_json(std::string& out, const Value& value, const KeyTable& keys, bool pretty, int indent, JsonStream* stream);

// One element or member of a container, with the separator and line break before it.
void emit_child(std::string& out, const Value& child, bool first, bool object, const KeyTable& keys, bool pretty,
                int indent, JsonStream* stream) {
  if (!first) out.push_back(',');
  if (pretty) {
    out.push_back('\n');
    append_indent(out, indent + 1);
  }
  if (object) {
    append_json_string(out, keys.text(child.key()));
    out += pretty ? ": " : ":";
  }
  emit_json(out, child, keys, pretty, indent + 1, stream);
}

// Arrays at least this long are written in pieces formatted on all workers.
constexpr std::size_t PARALLEL_ITEMS = 4096;
// Formats the items of a long array in pieces on all workers, handed to the sink in order.
void emit_items_in_parallel(JsonStream& stream, std::span<const Value> items, const KeyTable& keys, bool pretty,
                            int indent) {
  auto formatted =
      append_records_in_pieces(items.size(), stream.sink, [&](std::string& piece, const PieceRange& range) {
        return range.each(
            piece, [&](std::size_t i) { emit_child(piece, items[i], i == 0, false, keys, pretty, indent, nullptr); });
      });
  if (!formatted) stream.failure = std::move(formatted.error());
}

void emit_json(std::string& out, const Value& value, const KeyTable& keys, bool pretty, int indent,
               JsonStream* stream) {
  if (stream && !stream->failure.empty()) return;
  switch (value.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Kind::Int:
    case Kind::Uint:
    case Kind::Double: append_number(out, value); return;
    case Kind::String: append_json_string(out, value.as_string()); return;
    case Kind::Array:
    case Kind::Object: break;
  }
  bool object = value.is_object();
  std::span<const Value> children = object ? value.members() : value.items();
  out.push_back(object ? '{' : '[');
  if (children.empty()) {
    out.push_back(object ? '}' : ']');
    return;
  }
  if (stream && !object && children.size() >= PARALLEL_ITEMS) {
    emit_items_in_parallel(*stream, children, keys, pretty, indent);
  } else {
    bool first = true;
    for (const Value& child : children) {
      emit_child(out, child, first, object, keys, pretty, indent, stream);
      first = false;
      if (stream) stream->sink.commit();
    }
  }
  if (pretty) {
    out.push_back('\n');
    append_indent(out, indent);
  }
  out.push_back(object ? '}' : ']');
}

}  // namespace

void append_json(std::string& out, const Value& value, const KeyTable& keys, bool pretty, int indent) {
  emit_json(out, value, keys, pretty, indent, nullptr);
}

std::expected<void, std::string> write_json(TextSink& out, const Value& value, const KeyTable& keys, bool pretty) {
  JsonStream stream{out, {}};
  emit_json(out.text(), value, keys, pretty, 0, &stream);
  if (!stream.failure.empty()) return std::unexpected(std::move(stream.failure));
  return {};
}

std::string to_json(const Value& value, const KeyTable& keys, bool pretty) {
  std::string out;
  append_json(out, value, keys, pretty);
  return out;
}

}  // namespace parlevo
