// The workbook is a small SpreadsheetML package of our own over the package module: the sheet is
// formatted and deflated on all cores as it is written, and never held whole.
#include <algorithm>
#include <optional>

#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/columns.hpp"
#include "writers/documents/office_package.hpp"
#include "writers/export_constants.hpp"
#include "writers/package.hpp"
#include "writers/writers.hpp"
#include "writers/xml_text.hpp"

namespace parlevo {

namespace {

// ---- the sheet's limits and their texts

constexpr std::size_t SHEET_ROWS = 1048576;
constexpr std::size_t SHEET_COLUMNS = 16384;
constexpr std::size_t CELL_CHARACTERS = 32767;
constexpr std::string_view OUT_OF_RANGE_TEXT = "Worksheet row or column index out of range.";
constexpr std::string_view TOO_LONG_TEXT = "String exceeds Excel's limit of 32,767 characters.";

// ---- the package's fixed parts

constexpr std::string_view WORKBOOK_HEAD =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<bookViews><workbookView/></bookViews><sheets><sheet name=")";
constexpr std::string_view WORKBOOK_TAIL = R"(" sheetId="1" r:id="rId1"/></sheets></workbook>)";

constexpr std::string_view SHEET_HEAD =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
constexpr std::string_view SHEET_VIEW = R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>)"
                                        R"(<sheetFormatPr defaultRowHeight="15"/>)";
constexpr std::string_view SHEET_TAIL =
    R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";

// Bytes of formatted rows alive at once. A sheet is at most a million rows, so the default
// budget would be a large share of the peak (a tenth at 100 MB of input) for no measurable speed.
constexpr std::size_t ROWS_IN_FLIGHT = std::size_t{4} << 20;

// Style 0 is the default; style 1, the header's, is the only one set.
constexpr std::string_view HEADER_STYLE = "1";

std::string hex_color(std::uint32_t rgb) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string text = "FF";
  for (int shift = 20; shift >= 0; shift -= 4) text += digits[(rgb >> shift) & 0xF];
  return text;
}

// The first two fills are reserved by spreadsheet applications (none, gray125).
std::string styles() {
  const CellFormat& header = HEADER_CELL_FORMAT;
  std::string text(OFFICE_XML_DECLARATION);
  text += R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
          R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font><font>)";
  if (header.bold) text += "<b/>";
  text += R"(<sz val="11"/><color rgb=")" + hex_color(header.font_color) +
          R"("/><name val="Calibri"/><family val="2"/></font></fonts>)"
          R"(<fills count="3"><fill><patternFill patternType="none"/></fill>)"
          R"(<fill><patternFill patternType="gray125"/></fill>)"
          R"(<fill><patternFill patternType="solid"><fgColor rgb=")" +
          hex_color(header.fill_color) +
          R"("/><bgColor indexed="64"/></patternFill></fill></fills>)"
          R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
          R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
          R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
          R"(<xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/></cellXfs>)"
          R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
          R"(<dxfs count="0"/><tableStyles count="0"/></styleSheet>)";
  return text;
}

std::string workbook() {
  std::string text(OFFICE_XML_DECLARATION);
  text += WORKBOOK_HEAD;
  append_xml_text(text, EXPORT_TITLE);
  text += WORKBOOK_TAIL;
  return text;
}

// ---- cells

// "A", ..., "Z", "AA", ...: the column part of a cell's reference.
std::string column_name(std::size_t column) {
  std::string name;
  for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), char('A' + (n - 1) % 26));
  return name;
}

std::size_t code_points(std::string_view text) {
  return std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

bool too_long(std::string_view text) { return text.size() > CELL_CHARACTERS && code_points(text) > CELL_CHARACTERS; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool starts_escape_sequence(std::string_view text, std::size_t at) {
  return text.size() - at >= 7 && text[at + 1] == 'x' && is_hex_digit(text[at + 2]) && is_hex_digit(text[at + 3]) &&
         is_hex_digit(text[at + 4]) && is_hex_digit(text[at + 5]) && text[at + 6] == '_';
}

// Readers take "_xHHHH_" in a cell's text for the character U+HHHH. A carriage return is
// written so (XML readers would make it a line feed), and the "_" of a text's own such
// sequence as "_x005F_", so that both read back unchanged.
void append_cell_escapes(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r')
      out.append("_x000D_");
    else if (text[i] == '_' && starts_escape_sequence(text, i))
      out.append("_x005F_");
    else
      out.push_back(text[i]);
  }
}

bool is_blank_character(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One inline text cell; `style` empty for none. An empty text gives a cell only with a style.
void append_cell(std::string& out, std::string_view reference, std::size_t row, std::string_view text,
                 std::string_view style, std::string& scratch) {
  if (text.empty() && style.empty()) return;
  out.append("<c r=\"");
  out.append(reference);
  append_integer(out, row);
  if (!style.empty()) {
    out.append("\" s=\"");
    out.append(style);
  }
  if (text.empty()) {
    out.append("\"/>");
    return;
  }
  bool blank_ends = is_blank_character(text.front()) || is_blank_character(text.back());
  out.append(blank_ends ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" : "\" t=\"inlineStr\"><is><t>");
  if (text.find_first_of("_\r") == std::string_view::npos) {
    append_xml_text(out, text);
  } else {
    scratch.clear();
    append_cell_escapes(scratch, text);
    append_xml_text(out, scratch);
  }
  out.append("</t></is></c>");
}

struct SheetLayout {
  const RecordList& records;
  ColumnLayout columns;
  std::vector<std::string> references;  // the column names, "A" on
};

void append_row_start(std::string& out, std::size_t row) {
  out.append("<row r=\"");
  append_integer(out, row);
  out.append("\">");
}

void append_header_row(std::string& out, const SheetLayout& sheet) {
  std::string scratch;
  append_row_start(out, 1);
  for (std::size_t c = 0; c < sheet.references.size(); ++c)
    append_cell(out, sheet.references[c], 1, sheet.records.keys().text(sheet.columns.columns()[c]), HEADER_STYLE,
                scratch);
  out.append("</row>");
}

// The records of the range as rows 2 on; a text past a cell's limit refuses the records.
PieceResult append_rows(std::string& out, const SheetLayout& sheet, const PieceRange& range) {
  std::vector<const Value*> row;
  FieldScratch scratch;
  std::string escaped;
  return range.each(out, [&](std::size_t r) -> std::expected<void, std::string> {
    sheet.columns.fill_row(sheet.records[r], row);
    scratch.clear();
    std::size_t row_number = r + 2;
    append_row_start(out, row_number);
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (!row[c]) continue;
      std::string_view text = value_to_display(*row[c], sheet.records.keys(), scratch);
      if (too_long(text)) return std::unexpected(std::string(TOO_LONG_TEXT));
      append_cell(out, sheet.references[c], row_number, text, {}, escaped);
    }
    out.append("</row>");
    return {};
  });
}

// The range of the cells the sheet may hold: from A1 to the last column of the last row.
std::string dimension(const SheetLayout& sheet) {
  std::string ref = "A1";
  if (!sheet.references.empty()) {
    ref += ":" + sheet.references.back();
    append_integer(ref, sheet.records.size() + 1);
  }
  return "<dimension ref=\"" + ref + "\"/>";
}

std::expected<void, std::string> write_sheet(const SheetLayout& sheet, TextSink& out) {
  out.text().append(OFFICE_XML_DECLARATION);
  out.text().append(SHEET_HEAD);
  out.text().append(dimension(sheet));
  out.text().append(SHEET_VIEW);
  if (sheet.references.empty()) {
    out.text().append("<sheetData/>");
  } else {
    out.text().append("<sheetData>");
    append_header_row(out.text(), sheet);
    auto formatted = append_records_in_pieces(
        sheet.records.size(), out,
        [&](std::string& piece, const PieceRange& range) { return append_rows(piece, sheet, range); },
        PieceLimits{ROWS_IN_FLIGHT});
    if (!formatted) return formatted;
    out.text().append("</sheetData>");
  }
  out.text().append(SHEET_TAIL);
  return {};
}

// Checked before anything is written: rows, columns and the column names.
std::optional<std::string_view> refusal(const RecordList& records, const ColumnLayout& columns) {
  if (records.size() >= SHEET_ROWS || columns.columns().size() > SHEET_COLUMNS) return OUT_OF_RANGE_TEXT;
  for (KeyId column : columns.columns())
    if (too_long(records.keys().text(column))) return TOO_LONG_TEXT;
  return std::nullopt;
}

std::vector<std::string> column_references(std::size_t count) {
  std::vector<std::string> references(count);
  for (std::size_t c = 0; c < count; ++c) references[c] = column_name(c);
  return references;
}

}  // namespace

std::expected<void, std::string> write_xlsx(const RecordList& records, const WriterArgs&, Output& out) {
  ColumnLayout columns(records);
  if (auto refused = refusal(records, columns)) return std::unexpected(std::string(*refused));
  std::size_t column_count = columns.columns().size();
  SheetLayout sheet{records, std::move(columns), column_references(column_count)};
  constexpr EntryMethod deflated = EntryMethod::Deflated;
  return write_package_entries(
      out.package(), {fixed_entry("[Content_Types].xml", deflated,
                                  content_types_part({}, {{"/xl/workbook.xml", "spreadsheetml.sheet.main+xml"},
                                                          {"/xl/worksheets/sheet1.xml", "spreadsheetml.worksheet+xml"},
                                                          {"/xl/styles.xml", "spreadsheetml.styles+xml"}})),
                      fixed_entry("_rels/.rels", deflated, package_relationships("xl/workbook.xml")),
                      fixed_entry("xl/workbook.xml", deflated, workbook()),
                      fixed_entry("xl/_rels/workbook.xml.rels", deflated,
                                  relationships_part({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                                      {"rId2", "styles", "styles.xml"}})),
                      fixed_entry("xl/styles.xml", deflated, styles()),
                      streamed_entry("xl/worksheets/sheet1.xml",
                                     [&](TextSink& sheet_part) { return write_sheet(sheet, sheet_part); })});
}

}  // namespace parlevo
