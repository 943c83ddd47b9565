#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/writers.hpp"

namespace parlevo {

void write_jsonl(const RecordList& records, bool /*minify: the lines are compact either way*/, TextSink& out) {
  append_records_in_pieces(records.size(), out, [&](std::string& piece, std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      if (r > 0) piece.push_back('\n');
      append_record_json(piece, records[r]);
    }
  });
}

std::string write_jsonl(const RecordList& records, bool minify) {
  return collect_text([&](TextSink& sink) { write_jsonl(records, minify, sink); });
}

}  // namespace parlevo
