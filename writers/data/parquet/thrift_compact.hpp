#pragma once
// The few parts of Thrift's compact protocol that the Parquet footer and page headers use:
// structs of integers, binaries, lists and nested structs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::parquet {

enum class ThriftType : std::uint8_t { I32 = 5, I64 = 6, BINARY = 8, LIST = 9, STRUCT = 12 };

// Appends one struct (the outermost) to `out`; fields must come in increasing id order, as
// the compact protocol stores each id as the difference to the one before.
class ThriftWriter {
 public:
  explicit ThriftWriter(std::string& out) : out_(out) { last_ids_.push_back(0); }

  void i32(std::int16_t id, std::int32_t value);
  void i64(std::int16_t id, std::int64_t value);
  void binary(std::int16_t id, std::string_view bytes);
  // A struct field: its fields follow, then end_struct().
  void begin_struct(std::int16_t id);
  void end_struct();
  // A list field of `size` elements of `element` type, which follow.
  void begin_list(std::int16_t id, ThriftType element, std::size_t size);
  void list_i32(std::int32_t value) { varint(zigzag(value)); }
  void list_binary(std::string_view bytes);
  // A struct element of a list: its fields follow, then end_struct().
  void begin_list_struct() { last_ids_.push_back(0); }
  // Ends the outermost struct.
  void finish() { out_.push_back('\0'); }

 private:
  static std::uint64_t zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
  }
  void varint(std::uint64_t value);
  void field_header(std::int16_t id, std::uint8_t type);

  std::string& out_;
  std::vector<std::int16_t> last_ids_;  // the last field id of each open struct
};

}  // namespace parlevo::parquet
