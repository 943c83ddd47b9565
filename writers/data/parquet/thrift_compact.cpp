#include "writers/data/parquet/thrift_compact.hpp"

namespace parlevo::parquet {

void ThriftWriter::varint(std::uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<char>(value));
}

// A small step from the previous id shares the type's byte; a larger one spells the id out.
void ThriftWriter::field_header(std::int16_t id, std::uint8_t type) {
  std::int16_t& last = last_ids_.back();
  int delta = id - last;
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<char>((delta << 4) | type));
  } else {
    out_.push_back(static_cast<char>(type));
    varint(zigzag(id));
  }
  last = id;
}

void ThriftWriter::i32(std::int16_t id, std::int32_t value) {
  field_header(id, static_cast<std::uint8_t>(ThriftType::I32));
  varint(zigzag(value));
}

void ThriftWriter::i64(std::int16_t id, std::int64_t value) {
  field_header(id, static_cast<std::uint8_t>(ThriftType::I64));
  varint(zigzag(value));
}

void ThriftWriter::binary(std::int16_t id, std::string_view bytes) {
  field_header(id, static_cast<std::uint8_t>(ThriftType::BINARY));
  list_binary(bytes);
}

void ThriftWriter::begin_struct(std::int16_t id) {
  field_header(id, static_cast<std::uint8_t>(ThriftType::STRUCT));
  last_ids_.push_back(0);
}

void ThriftWriter::end_struct() {
  out_.push_back('\0');
  last_ids_.pop_back();
}

void ThriftWriter::begin_list(std::int16_t id, ThriftType element, std::size_t size) {
  field_header(id, static_cast<std::uint8_t>(ThriftType::LIST));
  auto type = static_cast<std::uint8_t>(element);
  if (size < 15) {
    out_.push_back(static_cast<char>((size << 4) | type));
  } else {
    out_.push_back(static_cast<char>(0xF0 | type));
    varint(size);
  }
}

void ThriftWriter::list_binary(std::string_view bytes) {
  varint(bytes.size());
  out_.append(bytes);
}

}  // namespace parlevo::parquet
