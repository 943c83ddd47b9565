#include <atomic>
#include <cstdint>
#include <string>

#include "engine/fields.hpp"
#include "engine/pieces.hpp"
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

// The first record, in list order, whose text did not fit its length field. Pieces are
// formatted in parallel; one that starts after a known failure is skipped.
class FirstOverlong {
 public:
  void note(std::size_t index) {
    std::size_t seen = first_.load();
    while (index < seen && !first_.compare_exchange_weak(seen, index)) {
    }
  }
  bool precedes(std::size_t index) const { return first_.load() < index; }
  bool any() const { return first_.load() != NONE; }
  std::size_t index() const { return first_.load(); }

 private:
  static constexpr std::size_t NONE = SIZE_MAX;
  std::atomic<std::size_t> first_{NONE};
};

// Each record's length field, then its text; the length is filled in once the text is written.
void append_framed_records(std::string& out, const RecordList& records, std::size_t begin, std::size_t end,
                           std::uint64_t field_max, FirstOverlong& overlong) {
  if (overlong.precedes(begin)) return;
  for (std::size_t r = begin; r < end; ++r) {
    std::size_t at = out.size();
    out.append(4, '\0');
    append_record_json(out, records[r]);
    std::uint64_t length = out.size() - at - 4;
    if (length > field_max) {
      overlong.note(r);
      return;
    }
    put_u32_le(out.data() + at, static_cast<std::uint32_t>(length));
  }
}

}  // namespace

std::expected<void, std::string> write_protobuf_container(const RecordList& records, TextSink& out,
                                                          std::uint64_t field_max) {
  if (records.size() > field_max)
    return std::unexpected("PROTOBUF container cannot hold " + std::to_string(records.size()) +
                           " records: its record count is a 32-bit field (at most " + std::to_string(field_max) + ")");
  out.text().append(PROTOBUF_MAGIC);
  append_u32_le(out.text(), static_cast<std::uint32_t>(records.size()));
  FirstOverlong overlong;
  append_records_in_pieces(records.size(), out, [&](std::string& piece, std::size_t begin, std::size_t end) {
    append_framed_records(piece, records, begin, end, field_max, overlong);
  });
  if (overlong.any())
    return std::unexpected("PROTOBUF container cannot hold record " + std::to_string(overlong.index() + 1) +
                           ": its JSON text is longer than a 32-bit length field holds (at most " +
                           std::to_string(field_max) + " bytes)");
  return {};
}

std::expected<std::string, std::string> write_protobuf_container(const RecordList& records) {
  return collect_checked_text([&](TextSink& sink) { return write_protobuf_container(records, sink); });
}

}  // namespace parlevo
