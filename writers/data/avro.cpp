#include <avro.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <unordered_set>

#include "engine/failures.hpp"
#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/columns.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

namespace parlevo {

// avro-c parses and checks the schema; the container itself is written here: the library's
// file writer seeds its sync marker from the clock in seconds (two files of one second share
// it), refuses a record larger than its block and a schema text over 64 KiB, and encodes on
// one thread.
namespace {

constexpr std::string_view MAGIC{"Obj\x01", 4};
constexpr std::size_t SYNC_BYTES = 16;
using SyncMarker = std::array<char, SYNC_BYTES>;

// Avro's long: zig-zag, then 7 bits a byte, least significant first.
void append_long(std::string& out, std::int64_t value) {
  auto bits = (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
  while (bits >= 0x80) {
    out.push_back(static_cast<char>((bits & 0x7F) | 0x80));
    bits >>= 7;
  }
  out.push_back(static_cast<char>(bits));
}

void append_bytes(std::string& out, std::string_view bytes) {
  append_long(out, static_cast<std::int64_t>(bytes.size()));
  out.append(bytes);
}

std::string schema_text(std::span<const std::string> field_schemas) {
  std::string text = R"({"type": "record", "name": "ChatMessage", "namespace": "com.tollmarch.chat", "fields": [)";
  for (std::size_t f = 0; f < field_schemas.size(); ++f) {
    if (f) text.append(", ");
    text.append(field_schemas[f]);
  }
  return text + "]}";
}

bool is_avro_name(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Avro's name rule and distinct field names, checked here because the library's parser neither
// names the field it refuses nor refuses a repeated one (readers do).
std::optional<std::string> refused_field_name(std::span<const KeyId> columns, const KeyTable& keys) {
  std::unordered_set<std::string> seen;
  for (KeyId column : columns) {
    std::string name = sanitize_identifier(keys.text(column));
    if (!is_avro_name(name)) return "Invalid field name " + name;
    if (!seen.insert(name).second) return "Duplicate field name " + name;
  }
  return std::nullopt;
}

// avro-c reads through a null pointer when an allocation fails while it builds a schema. Its
// default allocator is realloc and free too, so memory from before stays compatible.
void use_checked_allocations() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    avro_set_allocator(
        [](void*, void* memory, std::size_t, std::size_t bytes) -> void* {
          if (bytes == 0) {
            std::free(memory);
            return nullptr;
          }
          return checked_allocation(std::realloc(memory, bytes));
        },
        nullptr);
  });
}

std::expected<void, std::string> parse_schema(std::span<const KeyId> columns, const KeyTable& keys,
                                              const std::string& text) {
  if (auto refused = refused_field_name(columns, keys)) return std::unexpected("Avro schema error: " + *refused);
  use_checked_allocations();
  avro_schema_t schema = nullptr;
  errno = 0;
  if (avro_schema_from_json_length(text.data(), text.size(), &schema) != 0) {
    // Its JSON reader allocates with malloc, not through the allocator above, and says only
    // that it could not read the text.
    if (errno == ENOMEM) throw std::bad_alloc();
    return std::unexpected(std::string("Avro schema error: ") + avro_strerror());
  }
  avro_schema_decref(schema);
  return {};
}

// Drawn from the system's random source, so that no two files share a marker.
SyncMarker random_sync_marker() {
  std::random_device device;
  SyncMarker marker;
  for (std::size_t at = 0; at < marker.size(); at += sizeof(std::uint32_t)) {
    std::uint32_t bits = device();
    std::memcpy(marker.data() + at, &bits, sizeof bits);
  }
  return marker;
}

// The container header: magic, the metadata map (schema and codec), the sync marker.
void append_header(std::string& out, const std::string& schema, const SyncMarker& sync) {
  out.append(MAGIC);
  append_long(out, 2);
  append_bytes(out, "avro.schema");
  append_bytes(out, schema);
  append_bytes(out, "avro.codec");
  append_bytes(out, "null");
  append_long(out, 0);
  out.append(sync.data(), sync.size());
}

// Each field is the union ["null", "string"]: branch 0 alone, or branch 1 and the text.
void append_record(std::string& out, const std::vector<const Value*>& row, const KeyTable& keys,
                   FieldScratch& scratch) {
  for (const Value* value : row) {
    append_long(out, value ? 1 : 0);
    if (value) append_bytes(out, value_to_display(*value, keys, scratch));
  }
}

void append_block(std::string& out, std::string_view data, std::size_t count, const SyncMarker& sync) {
  append_long(out, static_cast<std::int64_t>(count));
  append_long(out, static_cast<std::int64_t>(data.size()));
  out.append(data);
  out.append(sync.data(), sync.size());
}

// Blocks of the records in [begin, end): a block takes records while they fit in
// AVRO_BLOCK_SIZE bytes; a record larger than that gets a block of its own.
void append_blocks(std::string& out, const RecordList& records, std::size_t begin, std::size_t end,
                   const ColumnLayout& layout, const SyncMarker& sync) {
  std::string block;
  std::size_t count = 0;
  std::vector<const Value*> row;
  FieldScratch scratch;
  for (std::size_t r = begin; r < end; ++r) {
    std::size_t start = block.size();
    layout.fill_row(records[r], row);
    scratch.clear();
    append_record(block, row, records.keys(), scratch);
    if (block.size() > AVRO_BLOCK_SIZE && count > 0) {
      append_block(out, std::string_view(block).substr(0, start), count, sync);
      block.erase(0, start);
      count = 0;
    }
    ++count;
    if (block.size() >= AVRO_BLOCK_SIZE) {
      append_block(out, block, count, sync);
      block.clear();
      count = 0;
    }
  }
  if (count > 0) append_block(out, block, count, sync);
}

}  // namespace

std::vector<std::string> build_avro_field_schemas(std::span<const KeyId> columns, const KeyTable& keys) {
  std::vector<std::string> schemas;
  schemas.reserve(columns.size());
  for (KeyId column : columns)
    schemas.push_back(R"({"name": ")" + sanitize_identifier(keys.text(column)) +
                      R"(", "type": ["null", "string"], "default": null})");
  return schemas;
}

std::expected<void, std::string> write_avro(const RecordList& records, const WriterArgs&, Output& output) {
  // No header until there is a record to follow it: an empty list gives an empty file.
  if (records.empty()) return {};
  ColumnLayout layout(records);
  std::string schema = schema_text(build_avro_field_schemas(layout.columns(), records.keys()));
  if (auto parsed = parse_schema(layout.columns(), records.keys(), schema); !parsed) return parsed;
  TextSink& out = output.stream();
  SyncMarker sync = random_sync_marker();
  append_header(out.text(), schema, sync);
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    append_blocks(piece, records, range.begin, range.end, layout, sync);
    return PieceResult(range.end);
  });
  if (!formatted) return formatted;
  // Finished here, so that a failed write carries the container's own prefix.
  if (auto finished = out.finish(); !finished) return std::unexpected("Avro write error: " + finished.error());
  return {};
}

}  // namespace parlevo
