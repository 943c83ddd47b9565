#include "writers/data/parquet/arrow_schema.hpp"

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <vector>

namespace parlevo::parquet {

namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using flatbuffers::Table;

// Slots of the tables of Arrow's Schema.fbs and Message.fbs that are written here; a union
// takes two slots, its type and its value.
constexpr flatbuffers::voffset_t slot(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }
enum FieldSlot { FIELD_NAME = 0, FIELD_NULLABLE = 1, FIELD_TYPE_TYPE = 2, FIELD_TYPE = 3, FIELD_CHILDREN = 5 };
enum SchemaSlot { SCHEMA_FIELDS = 1 };
enum MessageSlot { MESSAGE_VERSION = 0, MESSAGE_HEADER_TYPE = 1, MESSAGE_HEADER = 2 };
constexpr std::uint8_t TYPE_UTF8 = 5;              // Type union member
constexpr std::uint8_t MESSAGE_HEADER_SCHEMA = 1;  // MessageHeader union member
constexpr std::int16_t METADATA_V5 = 4;
constexpr std::uint32_t CONTINUATION = 0xFFFFFFFF;

Offset<Table> empty_table(FlatBufferBuilder& builder) { return Offset<Table>(builder.EndTable(builder.StartTable())); }

Offset<Table> utf8_field(FlatBufferBuilder& builder, const ParquetField& field) {
  auto name = builder.CreateString(field.name);
  auto type = empty_table(builder);
  // Readers expect the children vector of a primitive field to be present, and empty.
  auto children = builder.CreateVector(std::vector<Offset<Table>>());
  auto start = builder.StartTable();
  builder.AddOffset(slot(FIELD_NAME), name);
  builder.AddElement<std::uint8_t>(slot(FIELD_NULLABLE), field.nullable, 0);
  builder.AddElement<std::uint8_t>(slot(FIELD_TYPE_TYPE), TYPE_UTF8, 0);
  builder.AddOffset(slot(FIELD_TYPE), type);
  builder.AddOffset(slot(FIELD_CHILDREN), children);
  return Offset<Table>(builder.EndTable(start));
}

Offset<Table> schema_message(FlatBufferBuilder& builder, std::span<const ParquetField> fields) {
  std::vector<Offset<Table>> field_tables;
  field_tables.reserve(fields.size());
  for (const ParquetField& field : fields) field_tables.push_back(utf8_field(builder, field));
  auto field_vector = builder.CreateVector(field_tables);
  auto start = builder.StartTable();
  builder.AddOffset(slot(SCHEMA_FIELDS), field_vector);
  auto schema = Offset<Table>(builder.EndTable(start));
  start = builder.StartTable();
  builder.AddElement<std::int16_t>(slot(MESSAGE_VERSION), METADATA_V5, 0);
  builder.AddElement<std::uint8_t>(slot(MESSAGE_HEADER_TYPE), MESSAGE_HEADER_SCHEMA, 0);
  builder.AddOffset(slot(MESSAGE_HEADER), schema);
  return Offset<Table>(builder.EndTable(start));
}

void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i) group = (group << 8) | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    for (std::size_t i = 0; i < 4; ++i) out.push_back(i <= n ? ALPHABET[(group >> (18 - 6 * i)) & 0x3F] : '=');
  }
  return out;
}

std::string arrow_schema_base64(std::span<const ParquetField> fields) {
  FlatBufferBuilder builder;
  builder.Finish(schema_message(builder, fields));
  std::string_view flatbuffer(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
  // The length counts the padding that brings the whole message to a multiple of 8 bytes.
  std::size_t padded = (flatbuffer.size() + 7) / 8 * 8;
  std::string message;
  append_u32(message, CONTINUATION);
  append_u32(message, static_cast<std::uint32_t>(padded));
  message.append(flatbuffer);
  message.append(padded - flatbuffer.size(), '\0');
  return base64_encode(message);
}

}  // namespace parlevo::parquet
