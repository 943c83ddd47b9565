#include <cstdint>
#include <string>

#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

void put_u32_le(char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void append_u32_le(std::string& out, std::uint32_t value) {
  char bytes[4];
  put_u32_le(bytes, value);
  out.append(bytes, 4);
}

// The record's length field, then its text; the length is filled in once the text is written.
std::expected<void, std::string> append_framed_record(std::string& out, const RecordList& records, std::size_t r,
                                                      std::uint64_t field_max) {
  std::size_t at = out.size();
  out.append(4, '\0');
  append_record_json(out, records[r]);
  std::uint64_t length = out.size() - at - 4;
  if (length > field_max)
    return std::unexpected("PROTOBUF container cannot hold record " + std::to_string(r + 1) +
                           ": its JSON text is longer than a 32-bit length field holds (at most " +
                           std::to_string(field_max) + " bytes)");
  put_u32_le(out.data() + at, static_cast<std::uint32_t>(length));
  return {};
}

}  // namespace

std::expected<void, std::string> write_protobuf_capped(const RecordList& records, const WriterArgs&, Output& output,
                                                       std::uint64_t field_max) {
  if (records.size() > field_max)
    return std::unexpected("PROTOBUF container cannot hold " + std::to_string(records.size()) +
                           " records: its record count is a 32-bit field (at most " + std::to_string(field_max) + ")");
  TextSink& out = output.stream();
  out.text().append(PROTOBUF_MAGIC);
  append_u32_le(out.text(), static_cast<std::uint32_t>(records.size()));
  return append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return range.each(piece, [&](std::size_t r) { return append_framed_record(piece, records, r, field_max); });
  });
}

std::expected<void, std::string> write_protobuf_container(const RecordList& records, const WriterArgs& args,
                                                          Output& out) {
  return write_protobuf_capped(records, args, out, CONTAINER_FIELD_MAX);
}

}  // namespace parlevo
