#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/writers.hpp"

namespace parlevo {

std::expected<void, std::string> write_jsonl(const RecordList& records, const WriterArgs&, Output& output) {
  return append_records_in_pieces(records.size(), output.stream(), [&](std::string& piece, const PieceRange& range) {
    return range.each(piece, [&](std::size_t r) {
      if (r > 0) piece.push_back('\n');
      append_record_json(piece, records[r]);
    });
  });
}

}  // namespace parlevo
