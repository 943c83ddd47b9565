#include <bson/bson.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "engine/failures.hpp"
#include "engine/fields.hpp"
#include "engine/memory.hpp"
#include "engine/pieces.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

// The output is one document, whose size comes first, so the writer works in two passes: the
// sizes of the record elements (plain arithmetic over the BSON layout), then the elements
// themselves, encoded by libbson piece by piece and streamed out behind the outer document's
// head. Each piece is checked against the sizes, so the head never disagrees with the body.

namespace parlevo {

namespace {

constexpr std::string_view RECORDS_KEY{"records", 7};
constexpr char TYPE_ARRAY = 0x04;
// Outer document: its size, the array element's type and key, the array's size; after the
// array elements, the array's end and the document's end.
constexpr std::uint64_t FRAME_SIZE = 4 + 1 + RECORDS_KEY.size() + 1 + 4 + 1 + 1;

bool is_int64(const Value& value) {
  return value.kind() == Kind::Int || (value.kind() == Kind::Uint && value.as_uint64() <= INT64_MAX);
}

// The element key of record `index` in the array.
std::string_view index_key(std::size_t index, char (&buffer)[24]) {
  auto end = std::to_chars(buffer, buffer + sizeof buffer, index).ptr;
  return {buffer, static_cast<std::size_t>(end - buffer)};
}

std::size_t decimal_digits(std::size_t index) {
  char buffer[24];
  return index_key(index, buffer).size();
}

std::string nul_key_error(std::string_view key) { return "cstrings cannot contain null bytes: " + quoted_literal(key); }

bool holds_nul_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// ---- sizes

std::uint64_t payload_size(const Value& value, const KeyTable& keys, std::string& scratch) {
  switch (value.kind()) {
    case Kind::Null: return 0;
    case Kind::Bool: return 1;
    case Kind::Int:
    case Kind::Uint:
    case Kind::Double: return 8;
    case Kind::String: return 4 + value.as_string().size() + 1;
    case Kind::Array:
    case Kind::Object:
      scratch.clear();
      append_json(scratch, value, keys, false);
      return 4 + scratch.size() + 1;
  }
  return 0;
}

std::uint64_t document_size(const ChatRecord& record, std::string& scratch) {
  std::uint64_t size = 4 + 1;
  for (const Value& field : record.fields())
    size += 1 + record.key_text(field).size() + 1 + payload_size(field, record.keys(), scratch);
  return size;
}

// The record's element in the array: type, decimal key, its document.
std::uint64_t element_size(std::size_t index, const ChatRecord& record, std::string& scratch) {
  return 1 + decimal_digits(index) + 1 + document_size(record, scratch);
}

// ---- encoding

bool append_field(bson_t* document, const Value& field, const KeyTable& keys, std::string& scratch) {
  std::string_view key = keys.text(field.key());
  const char* k = key.data();
  const int n = static_cast<int>(key.size());
  switch (field.kind()) {
    case Kind::Null: return bson_append_null(document, k, n);
    case Kind::Bool: return bson_append_bool(document, k, n, field.as_bool());
    case Kind::Int:
    case Kind::Uint:
      if (is_int64(field)) return bson_append_int64(document, k, n, field.as_int64());
      return bson_append_double(document, k, n, static_cast<double>(field.as_uint64()));
    case Kind::Double: return bson_append_double(document, k, n, field.as_double());
    case Kind::String: {
      std::string_view text = field.as_string();
      return bson_append_utf8(document, k, n, text.data(), static_cast<int>(text.size()));
    }
    case Kind::Array:
    case Kind::Object:
      scratch.clear();
      append_json(scratch, field, keys, false);
      return bson_append_utf8(document, k, n, scratch.data(), static_cast<int>(scratch.size()));
  }
  return false;
}

bool append_fields(bson_t* document, const ChatRecord& record, std::string& scratch) {
  for (const Value& field : record.fields())
    if (!append_field(document, field, record.keys(), scratch)) return false;
  return true;
}

// A document libbson allocated, destroyed with it (bson_t is over-aligned, which a
// unique_ptr's template argument would not keep).
class OwnedBson {
 public:
  explicit OwnedBson(bson_t* document) : document_(document) {}
  OwnedBson(const OwnedBson&) = delete;
  OwnedBson& operator=(const OwnedBson&) = delete;
  ~OwnedBson() { bson_destroy(document_); }
  bson_t* get() const { return document_; }

 private:
  bson_t* document_;
};

// libbson ends the process when an allocation fails. These are the C library's own allocator, so
// memory allocated before they were installed is freed the same way.
void use_checked_allocations() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    static bson_mem_vtable_t vtable{};
    vtable.malloc = [](std::size_t bytes) { return checked_allocation(std::malloc(bytes)); };
    vtable.calloc = [](std::size_t count, std::size_t bytes) { return checked_allocation(std::calloc(count, bytes)); };
    vtable.realloc = [](void* memory, std::size_t bytes) { return checked_allocation(std::realloc(memory, bytes)); };
    vtable.free = [](void* memory) { std::free(memory); };
    vtable.aligned_alloc = [](std::size_t alignment, std::size_t bytes) {
      return checked_allocation(std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment));
    };
    bson_mem_set_vtable(&vtable);
  });
}

std::string_view bytes_of(const bson_t* document) {
  return {reinterpret_cast<const char*>(bson_get_data(document)), document->len};
}

// Encodes records [begin, end) as array elements and appends them; false when libbson refuses
// one or the bytes differ from the sizes the head was made from.
bool append_elements(std::string& out, const RecordList& records, std::size_t begin, std::size_t end,
                     std::uint64_t expected_size) {
  // The elements are built inside a document of their own, whose frame is left out.
  OwnedBson elements(bson_sized_new(expected_size + 5));
  std::string scratch;
  for (std::size_t r = begin; r < end; ++r) {
    char buffer[24];
    std::string_view key = index_key(r, buffer);
    bson_t child;
    if (!bson_append_document_begin(elements.get(), key.data(), static_cast<int>(key.size()), &child)) return false;
    bool appended = append_fields(&child, records[r], scratch);
    if (!bson_append_document_end(elements.get(), &child) || !appended) return false;
  }
  std::string_view bytes = bytes_of(elements.get());
  if (bytes.size() != expected_size + 5) return false;
  out.append(bytes.substr(4, expected_size));
  return true;
}

void append_i32_le(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The first key, in list and record order, that BSON cannot hold; only searched when one exists.
std::optional<std::string_view> first_nul_key(const RecordList& records) {
  const KeyTable& keys = records.keys();
  std::vector<bool> has_nul(keys.size());
  bool any = false;
  for (KeyId id = 0; id < keys.size(); ++id) {
    has_nul[id] = holds_nul_byte(keys.text(id));
    any = any || has_nul[id];
  }
  if (!any) return std::nullopt;
  for (const ChatRecord& record : records)
    for (const Value& field : record.fields())
      if (has_nul[field.key()]) return record.key_text(field);
  return std::nullopt;
}

PageVector<std::uint64_t> element_sizes(const RecordList& records) {
  PageVector<std::uint64_t> sizes(records.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.size(), RECORDS_PER_PIECE),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      std::string scratch;
                      for (std::size_t r = range.begin(); r < range.end(); ++r)
                        sizes[r] = element_size(r, records[r], scratch);
                    });
  return sizes;
}

}  // namespace

std::expected<std::string, std::string> record_to_bson(const ChatRecord& record) {
  use_checked_allocations();
  for (const Value& field : record.fields())
    if (holds_nul_byte(record.key_text(field))) return std::unexpected(nul_key_error(record.key_text(field)));
  OwnedBson document(bson_new());
  std::string scratch;
  if (!append_fields(document.get(), record, scratch)) return std::unexpected(std::string("BSON encoding failed"));
  return std::string(bytes_of(document.get()));
}

std::expected<void, std::string> write_bson_capped(const RecordList& records, const WriterArgs&, Output& output,
                                                   std::uint64_t max_size) {
  use_checked_allocations();
  if (auto key = first_nul_key(records)) return std::unexpected(nul_key_error(*key));
  PageVector<std::uint64_t> sizes = element_sizes(records);
  const std::uint64_t elements = std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0});
  const std::uint64_t total = FRAME_SIZE + elements;
  if (total > max_size)
    return std::unexpected("BSON cannot hold this export: its document would be " + std::to_string(total) +
                           " bytes, more than the " + std::to_string(max_size) + " bytes a BSON document can hold");

  TextSink& out = output.stream();
  std::string& head = out.text();
  append_i32_le(head, total);
  head.push_back(TYPE_ARRAY);
  head.append(RECORDS_KEY);
  head.push_back('\0');
  append_i32_le(head, 4 + elements + 1);
  auto formatted =
      append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) -> PieceResult {
        std::uint64_t expected =
            std::accumulate(sizes.begin() + range.begin, sizes.begin() + range.end, std::uint64_t{0});
        if (!append_elements(piece, records, range.begin, range.end, expected))
          return std::unexpected(std::string("BSON encoding failed"));
        return range.end;
      });
  if (!formatted) return formatted;
  out.text().append(2, '\0');  // the array's end, the document's end
  return {};
}

std::expected<void, std::string> write_bson(const RecordList& records, const WriterArgs& args, Output& out) {
  return write_bson_capped(records, args, out, BSON_MAX_DOCUMENT_SIZE);
}

}  // namespace parlevo
