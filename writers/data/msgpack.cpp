#include <bit>
#include <cstdint>

#include <msgpack/adaptor/check_container_size.hpp>
#include <msgpack/pack.hpp>

#include "engine/pieces.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

struct StringStream {
  std::string& out;
  void write(const char* data, std::size_t size) { out.append(data, size); }
};
using Packer = msgpack::packer<StringStream>;

// Container and text lengths are 32 bits in MessagePack; a longer one throws the packer's
// container_size_overflow.
std::uint32_t checked_size(std::size_t size) { return msgpack::checked_get_container_size(size); }

void pack_text(Packer& packer, std::string_view text) {
  std::uint32_t size = checked_size(text.size());
  packer.pack_str(size);
  packer.pack_str_body(text.data(), size);
}

// Written here rather than by pack_double, which packs doubles without a fraction as integers
// (and -0.0 as 0): a JSON number with a fraction or exponent stays a float 64.
void pack_float64(std::string& out, double value) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  out.push_back(static_cast<char>(0xCB));
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

void pack_value(Packer& packer, std::string& out, const Value& value, const KeyTable& keys) {
  switch (value.kind()) {
    case Kind::Null: packer.pack_nil(); return;
    case Kind::Bool: value.as_bool() ? packer.pack_true() : packer.pack_false(); return;
    case Kind::Int: packer.pack_int64(value.as_int64()); return;
    case Kind::Uint: packer.pack_uint64(value.as_uint64()); return;
    case Kind::Double: pack_float64(out, value.as_double()); return;
    case Kind::String: pack_text(packer, value.as_string()); return;
    case Kind::Array:
      packer.pack_array(checked_size(value.size()));
      for (const Value& item : value.items()) pack_value(packer, out, item, keys);
      return;
    case Kind::Object:
      packer.pack_map(checked_size(value.size()));
      for (const Value& member : value.members()) {
        pack_text(packer, keys.text(member.key()));
        pack_value(packer, out, member, keys);
      }
      return;
  }
}

void pack_record(Packer& packer, std::string& out, const ChatRecord& record) {
  packer.pack_map(checked_size(record.size()));
  for (const Value& field : record.fields()) {
    pack_text(packer, record.key_text(field));
    pack_value(packer, out, field, record.keys());
  }
}

std::string error_text(std::string_view message) { return "MessagePack error: " + std::string(message); }

PieceResult pack_records(std::string& out, const RecordList& records, const PieceRange& range) {
  StringStream stream{out};
  Packer packer(stream);
  try {
    return range.each(out, [&](std::size_t r) { pack_record(packer, out, records[r]); });
  } catch (const msgpack::container_size_overflow& overflow) {
    return std::unexpected(error_text(overflow.what()));
  }
}

}  // namespace

std::expected<void, std::string> write_msgpack(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  try {
    StringStream stream{out.text()};
    Packer(stream).pack_array(checked_size(records.size()));
  } catch (const msgpack::container_size_overflow& overflow) {
    return std::unexpected(error_text(overflow.what()));
  }
  return append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return pack_records(piece, records, range);
  });
}

}  // namespace parlevo
