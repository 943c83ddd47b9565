#include <fmt/format.h>

#include <tbb/parallel_for.h>

#include "engine/fields.hpp"
#include "engine/memory.hpp"
#include "engine/pieces.hpp"
#include "writers/export_constants.hpp"
#include "writers/wrapping.hpp"
#include "writers/writers.hpp"
#include "writers/xml_text.hpp"

namespace parlevo {

namespace {

constexpr std::int64_t FIRST_BUBBLE_TOP = 60;
constexpr std::int64_t OWN_BUBBLE_LEFT = 420;
constexpr std::int64_t OTHER_BUBBLE_LEFT = 20;
constexpr std::size_t WRAP_WIDTH = 45;
constexpr std::int64_t LINE_HEIGHT = 18;
constexpr std::int64_t BUBBLE_PADDING = 35;
constexpr std::int64_t BUBBLE_GAP = 15;
constexpr std::int64_t CANVAS_MARGIN = 50;

constexpr std::int64_t bubble_height(std::int64_t lines) { return LINE_HEIGHT * lines + BUBBLE_PADDING; }

// How far a bubble of so many lines moves the next bubble down: its height and the gap.
std::int64_t advance(std::int64_t lines) { return bubble_height(lines) + BUBBLE_GAP; }

// Where the bubbles go: the number of text lines of every record, and the top of the first
// bubble of every block of RECORDS_PER_PIECE records (after the last block, the canvas's bubble
// end). The canvas height stands before the bubbles, so the heights are summed first.
struct Layout {
  PageVector<std::uint32_t> lines;
  std::vector<std::int64_t> tops;

  explicit Layout(const RecordList& records) : lines(records.size()) {
    std::size_t blocks = (records.size() + RECORDS_PER_PIECE - 1) / RECORDS_PER_PIECE;
    tops.assign(blocks + 1, 0);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      FieldScratch scratch;
      std::size_t end = std::min(records.size(), (b + 1) * RECORDS_PER_PIECE);
      for (std::size_t r = b * RECORDS_PER_PIECE; r < end; ++r) {
        scratch.clear();
        lines[r] = static_cast<std::uint32_t>(count_wrapped_lines(message_text(records[r], scratch), WRAP_WIDTH));
        tops[b + 1] += advance(lines[r]);
      }
    });
    tops[0] = FIRST_BUBBLE_TOP;
    for (std::size_t b = 0; b < blocks; ++b) tops[b + 1] += tops[b];
  }

  std::int64_t top_of(std::size_t index) const {
    std::size_t block = index / RECORDS_PER_PIECE;
    std::int64_t y = tops[block];
    for (std::size_t r = block * RECORDS_PER_PIECE; r < index; ++r) y += advance(lines[r]);
    return y;
  }
};

struct Scratch {
  FieldScratch fields;
  std::string line;
};

void append_text_element(std::string& out, std::int64_t x, std::int64_t y, std::string_view style,
                         std::string_view prefix, std::string_view text) {
  out.append("  <text x=\"");
  append_integer(out, x);
  out.append("\" y=\"");
  append_integer(out, y);
  out.append("\" ");
  out.append(style);
  out.push_back('>');
  out.append(prefix);
  append_xml_text(out, text);
  out.append("</text>\n");
}

// One bubble of so many text lines; gives the top of the next.
std::int64_t append_bubble(std::string& out, const ChatRecord& record, std::int64_t lines, std::int64_t y,
                           Scratch& scratch) {
  scratch.fields.clear();
  bool own = !is_received(record);
  std::int64_t x = own ? OWN_BUBBLE_LEFT : OTHER_BUBBLE_LEFT;
  std::string_view text = message_text(record, scratch.fields);
  std::int64_t height = bubble_height(lines);
  // Appended piece by piece: this runs for every record of outputs that are gigabytes long.
  out.append("  <rect x=\"");
  append_integer(out, x);
  out.append("\" y=\"");
  append_integer(out, y);
  out.append("\" width=\"360\" height=\"");
  append_integer(out, height);
  out.append("\" rx=\"8\" fill=\"");
  out.append(own ? OWN_BUBBLE_COLOR : std::string_view("#ffffff"));
  out.append("\" stroke=\"#ddd\" />\n");
  append_text_element(out, x + 10, y + 20,
                      "font-family=\"sans-serif\" font-size=\"12\" font-weight=\"bold\" fill=\"#1c1e21\"", "",
                      sender_name(record, scratch.fields));
  append_text_element(out, x + 120, y + 20, "font-family=\"monospace\" font-size=\"10\" fill=\"#65676b\"",
                      "ID: ", sender_id(record, scratch.fields));
  out.append("  <circle cx=\"");
  append_integer(out, x + 220);
  out.append("\" cy=\"");
  append_integer(out, y + 16);
  out.append("\" r=\"4\" fill=\"");
  out.append(is_online_status(sender_status(record, scratch.fields)) ? ONLINE_COLOR : OFFLINE_COLOR);
  out.append("\" />\n");
  append_text_element(out, x + 235, y + 20, "font-family=\"sans-serif\" font-size=\"10\" fill=\"#8a8d91\"", "",
                      first_field(record, TIMESTAMP_KEYS, scratch.fields));
  std::int64_t line_top = y + 42;
  for_each_wrapped_line(text, WRAP_WIDTH, scratch.line, [&](std::string_view line) {
    append_text_element(out, x + 10, line_top, "font-family=\"sans-serif\" font-size=\"12\" fill=\"#050505\"", "",
                        line);
    line_top += 16;
  });
  return y + height + BUBBLE_GAP;
}

}  // namespace

std::expected<void, std::string> write_svg(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  const Layout layout(records);
  fmt::format_to(std::back_inserter(out.text()),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                 "<svg width=\"800\" height=\"{}\" xmlns=\"http://www.w3.org/2000/svg\">\n"
                 "  <rect width=\"100%\" height=\"100%\" fill=\"#f0f2f5\" />\n"
                 "  <text x=\"20\" y=\"30\" font-family=\"sans-serif\" font-size=\"18\" font-weight=\"bold\" "
                 "fill=\"#1c1e21\">{}</text>\n",
                 layout.tops.back() + CANVAS_MARGIN, EXPORT_TITLE);
  // Every element line ends in a line feed; without any, the element block is one empty line.
  if (records.empty()) out.text().push_back('\n');
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    Scratch scratch;
    std::int64_t y = layout.top_of(range.begin);
    return range.each(piece, [&](std::size_t r) { y = append_bubble(piece, records[r], layout.lines[r], y, scratch); });
  });
  if (!formatted) return formatted;
  out.text().append("</svg>");
  return {};
}

}  // namespace parlevo
