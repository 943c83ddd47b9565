#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <cbor.h>

#include "engine/pieces.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

// Appends what one of libcbor's encoders writes; the longest item head is 9 bytes.
template <class Encode>
void put(std::string& out, Encode&& encode) {
  unsigned char head[9];
  std::size_t size = encode(head, sizeof head);
  out.append(reinterpret_cast<const char*>(head), size);
}

void put_text(std::string& out, std::string_view text) {
  put(out, [&](unsigned char* b, std::size_t n) { return cbor_encode_string_start(text.size(), b, n); });
  out.append(text);
}

void put_int(std::string& out, std::int64_t value) {
  if (value >= 0)
    put(out,
        [&](unsigned char* b, std::size_t n) { return cbor_encode_uint(static_cast<std::uint64_t>(value), b, n); });
  else  // major type 1 carries -1 - value
    put(out, [&](unsigned char* b, std::size_t n) {
      return cbor_encode_negint(static_cast<std::uint64_t>(-(value + 1)), b, n);
    });
}

}  // namespace

// The half-precision bits of `value` when it has that form exactly.
std::optional<std::uint16_t> exact_half_bits(double value) {
  std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  double magnitude = std::fabs(value);
  if (magnitude == 0) return sign;
  if (!(magnitude <= 65504.0)) return std::nullopt;  // the largest half, and no NaN
  if (magnitude < 0x1p-14) {                         // subnormal: a multiple of 2^-24
    double units = magnitude * 0x1p24;
    if (units != std::floor(units)) return std::nullopt;
    return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(units));
  }
  int exponent = 0;
  double fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
  double mantissa = (fraction * 2 - 1) * 1024;
  if (mantissa != std::floor(mantissa)) return std::nullopt;
  return static_cast<std::uint16_t>(sign | (exponent - 1 + 15) << 10 | static_cast<std::uint16_t>(mantissa));
}

namespace {

// The shortest float that gives the value back exactly. Halves are written here: libcbor's
// half encoder keeps only the magnitude of half subnormals.
void put_float(std::string& out, double value) {
  if (auto half = exact_half_bits(value)) {
    out.push_back(static_cast<char>(0xF9));
    out.push_back(static_cast<char>(*half >> 8));
    out.push_back(static_cast<char>(*half & 0xFF));
  } else if (std::fabs(value) <= std::numeric_limits<float>::max() &&
             static_cast<double>(static_cast<float>(value)) == value) {
    put(out, [&](unsigned char* b, std::size_t n) { return cbor_encode_single(static_cast<float>(value), b, n); });
  } else {
    put(out, [&](unsigned char* b, std::size_t n) { return cbor_encode_double(value, b, n); });
  }
}

void put_value(std::string& out, const Value& value, const KeyTable& keys) {
  switch (value.kind()) {
    case Kind::Null: put(out, [](unsigned char* b, std::size_t n) { return cbor_encode_null(b, n); }); return;
    case Kind::Bool:
      put(out, [&](unsigned char* b, std::size_t n) { return cbor_encode_bool(value.as_bool(), b, n); });
      return;
    case Kind::Int: put_int(out, value.as_int64()); return;
    case Kind::Uint:
      put(out, [&](unsigned char* b, std::size_t n) { return cbor_encode_uint(value.as_uint64(), b, n); });
      return;
    case Kind::Double: put_float(out, value.as_double()); return;
    case Kind::String: put_text(out, value.as_string()); return;
    case Kind::Array:
      put(out, [&](unsigned char* b, std::size_t n) { return cbor_encode_array_start(value.size(), b, n); });
      for (const Value& item : value.items()) put_value(out, item, keys);
      return;
    case Kind::Object:
      put(out, [&](unsigned char* b, std::size_t n) { return cbor_encode_map_start(value.size(), b, n); });
      for (const Value& member : value.members()) {
        put_text(out, keys.text(member.key()));
        put_value(out, member, keys);
      }
      return;
  }
}

void put_record(std::string& out, const ChatRecord& record) {
  put(out, [&](unsigned char* b, std::size_t n) { return cbor_encode_map_start(record.size(), b, n); });
  for (const Value& field : record.fields()) {
    put_text(out, record.key_text(field));
    put_value(out, field, record.keys());
  }
}

}  // namespace

std::expected<void, std::string> write_cbor(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  put(out.text(), [&](unsigned char* b, std::size_t n) { return cbor_encode_array_start(records.size(), b, n); });
  return append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return range.each(piece, [&](std::size_t r) { put_record(piece, records[r]); });
  });
}

}  // namespace parlevo
