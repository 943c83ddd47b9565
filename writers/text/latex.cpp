#include <fmt/format.h>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "engine/unicode.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

// Month names in English whatever the process locale is.
constexpr std::string_view MONTH_NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

constexpr std::string_view PREAMBLE =
    "\\documentclass[11pt,a4paper]{article}\n"
    "\\usepackage[utf8]{inputenc}\n"
    "\\usepackage[T1]{fontenc}\n"
    "\\usepackage{longtable}\n"
    "\\usepackage{geometry}\n"
    "\\usepackage{booktabs}\n"
    "\\usepackage{hyperref}\n"
    "\\geometry{margin=1in}\n"
    "\n";

constexpr std::string_view TABLE_HEAD =
    "\\begin{longtable}{p{4cm}p{3cm}p{8cm}}\n"
    "\\toprule\n"
    "\\textbf{Sender (ID) [Status]} & \\textbf{Timestamp} & \\textbf{Message} \\\\\n"
    "\\midrule\n"
    "\\endhead\n";

// The ten characters LaTeX reads as commands; each becomes its literal form.
std::string_view latex_replacement(char c) {
  switch (c) {
    case '\\': return "\\textbackslash{}";
    case '{': return "\\{";
    case '}': return "\\}";
    case '&': return "\\&";
    case '%': return "\\%";
    case '$': return "\\$";
    case '#': return "\\#";
    case '_': return "\\_";
    case '~': return "\\textasciitilde{}";
    case '^': return "\\textasciicircum{}";
    default: return {};
  }
}

void latex_escape(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement = latex_replacement(text[i]);
    if (replacement.empty()) continue;
    out.append(text.substr(run, i - run));
    out.append(replacement);
    run = i + 1;
  }
  out.append(text.substr(run));
}

// "May 01, 2024" in the machine's time zone.
std::string date_line_text(ClockTime now) {
  int month = std::stoi(local_time_text(now, "%m"));
  return std::string(MONTH_NAMES[month - 1]) + local_time_text(now, " %d, %Y");
}

void append_head_cell(std::string& out, const ChatRecord& record, FieldScratch& scratch) {
  out.append("\\textbf{");
  latex_escape(out, sender_name(record, scratch));
  out.append("} (ID: ");
  latex_escape(out, sender_id(record, scratch));
  out.append(") [");
  latex_escape(out, to_upper(sender_status(record, scratch)));
  out.append("]");
}

void append_time_cell(std::string& out, const ChatRecord& record, FieldScratch& scratch) {
  out.append("\\textit{");
  latex_escape(out, first_field(record, TIMESTAMP_KEYS, scratch));
  out.append("}");
}

// Another party's head stands in the first column, the user's own in the third.
void append_record(std::string& out, const ChatRecord& record, FieldScratch& scratch) {
  scratch.clear();
  if (is_received(record)) {
    append_head_cell(out, record, scratch);
    out.append(" & ");
    append_time_cell(out, record, scratch);
    out.append(" & \\\\\n");
  } else {
    out.append(" & ");
    append_time_cell(out, record, scratch);
    out.append(" & ");
    append_head_cell(out, record, scratch);
    out.append(" \\\\\n");
  }
  out.append(" & & ");
  latex_escape(out, message_text(record, scratch));
  out.append(" \\\\\n\\midrule\n");
}

}  // namespace

std::expected<void, std::string> write_latex(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  std::string& head = out.text();
  head.append(PREAMBLE);
  head.append("\\title{");
  latex_escape(head, EXPORT_TITLE);
  fmt::format_to(std::back_inserter(head),
                 "}}\n\\author{{{}}}\n\\date{{{}}}\n\n\\begin{{document}}\n\\maketitle\n\n\\section*{{Summary}}\n"
                 "This document contains \\textbf{{{}}} chat records exported.\n\n\\section*{{Chat Log}}\n\n",
                 ENGINE_VERSION_LINE, date_line_text(clock_now()), records.size());
  head.append(TABLE_HEAD);
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    FieldScratch scratch;
    return range.each(piece, [&](std::size_t r) { append_record(piece, records[r], scratch); });
  });
  if (!formatted) return formatted;
  fmt::format_to(std::back_inserter(out.text()),
                 "\\bottomrule\n\\end{{longtable}}\n\n\\vspace{{1cm}}\\noindent\\textit{{End of export. {} records "
                 "processed.}}\n\\end{{document}}",
                 records.size());
  return {};
}

}  // namespace parlevo
