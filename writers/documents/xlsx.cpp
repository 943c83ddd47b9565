#include <xlsxwriter.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "writers/columns.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"
#include "writers/xml_text.hpp"

namespace parlevo {

namespace {

// A workbook given up on is freed without being written.
struct FreeWorkbook {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using Workbook = std::unique_ptr<lxw_workbook, FreeWorkbook>;

std::string library_error(lxw_error error) { return lxw_strerror(error); }

std::expected<void, std::string> checked(lxw_error error) {
  if (error != LXW_NO_ERROR) return std::unexpected(library_error(error));
  return {};
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Readers take "_xHHHH_" in a cell's text for the character U+HHHH (the library writes a
// carriage return so), so a text that holds such a sequence itself has its "_" written as
// "_x005F_" and reads back unchanged.
bool starts_escape_sequence(std::string_view text, std::size_t at) {
  return text.size() - at >= 7 && text[at + 1] == 'x' && is_hex_digit(text[at + 2]) && is_hex_digit(text[at + 3]) &&
         is_hex_digit(text[at + 4]) && is_hex_digit(text[at + 5]) && text[at + 6] == '_';
}

void append_escape_sequences_kept(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t at = text.find('_'); at != std::string_view::npos; at = text.find('_', at + 1)) {
    if (!starts_escape_sequence(text, at)) continue;
    out.append(text.substr(run, at - run));
    out.append("_x005F");
    run = at;
  }
  out.append(text.substr(run));
}

// Cells reach the library as C strings. The characters XML forbids (NUL among them, which would
// cut the string short) are replaced first, so each cell keeps its whole text and the sheet parses.
class CellText {
 public:
  const char* operator()(std::string_view text) {
    allowed_.clear();
    append_xml_allowed_text(allowed_, text);
    buffer_.clear();
    append_escape_sequences_kept(buffer_, allowed_);
    return buffer_.c_str();
  }

 private:
  std::string allowed_, buffer_;
};

// Checked before anything is written: a row without text never reaches the library, which
// would then pass a sheet that is too long without a word.
std::optional<std::string> refusal(std::size_t records, std::size_t columns) {
  if (records >= LXW_ROW_MAX || columns > LXW_COL_MAX)
    return library_error(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
  return std::nullopt;
}

// The sheet's rows wait in a temporary file beside the output rather than in the system's
// temporary folder, which may be held in memory.
std::string temporary_folder(const std::string& destPath) {
  std::string folder = std::filesystem::path(destPath).parent_path().string();
  return folder.empty() ? "." : folder;
}

lxw_format* add_header_format(lxw_workbook* workbook) {
  lxw_format* format = workbook_add_format(workbook);
  if (HEADER_CELL_FORMAT.bold) format_set_bold(format);
  format_set_font_color(format, HEADER_CELL_FORMAT.font_color);
  format_set_bg_color(format, HEADER_CELL_FORMAT.fill_color);
  return format;
}

// Created at the engine's clock (the library's default is the same time), so that equal
// records give equal files.
std::expected<void, std::string> set_creation_time(lxw_workbook* workbook) {
  lxw_doc_properties properties{};
  properties.created = std::chrono::system_clock::to_time_t(clock_now());
  return checked(workbook_set_properties(workbook, &properties));
}

std::expected<lxw_worksheet*, std::string> add_sheet(lxw_workbook* workbook) {
  const std::string name(EXPORT_TITLE);
  if (auto valid = checked(workbook_validate_sheet_name(workbook, name.c_str())); !valid)
    return std::unexpected(std::move(valid.error()));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.c_str());
  if (!sheet) return std::unexpected(library_error(LXW_ERROR_CREATING_TMPFILE));
  return sheet;
}

std::expected<void, std::string> write_header(lxw_worksheet* sheet, lxw_format* format,
                                              const ColumnLayout& layout, const KeyTable& keys) {
  CellText cell;
  for (std::size_t c = 0; c < layout.columns().size(); ++c) {
    std::string_view name = keys.text(layout.columns()[c]);
    if (auto written = checked(worksheet_write_string(sheet, 0, lxw_col_t(c), cell(name), format)); !written)
      return written;
  }
  return {};
}

// In constant-memory mode the library writes each row out once the next one begins, so the
// rows go in order; an empty text needs no cell.
std::expected<void, std::string> write_rows(lxw_worksheet* sheet, const RecordList& records,
                                            const ColumnLayout& layout) {
  CellText cell;
  FieldScratch scratch;
  std::vector<const Value*> row;
  for (std::size_t r = 0; r < records.size(); ++r) {
    layout.fill_row(records[r], row);
    scratch.clear();
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (!row[c]) continue;
      std::string_view text = value_to_display(*row[c], records.keys(), scratch);
      if (text.empty()) continue;
      lxw_error error = worksheet_write_string(sheet, lxw_row_t(r + 1), lxw_col_t(c), cell(text), nullptr);
      if (error != LXW_NO_ERROR) return std::unexpected(library_error(error));
    }
  }
  return {};
}

std::expected<void, std::string> fill_workbook(lxw_workbook* workbook, const RecordList& records,
                                               const ColumnLayout& layout) {
  if (auto set = set_creation_time(workbook); !set) return set;
  auto sheet = add_sheet(workbook);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  lxw_format* header = add_header_format(workbook);
  if (auto written = write_header(*sheet, header, layout, records.keys()); !written) return written;
  return write_rows(*sheet, records, layout);
}

}  // namespace

std::expected<void, std::string> write_xlsx(const RecordList& records, const std::string& destPath) {
  ColumnLayout layout(records);
  if (auto refused = refusal(records.size(), layout.columns().size())) return std::unexpected(std::move(*refused));
  std::string folder = temporary_folder(destPath);
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = folder.data();
  Workbook workbook(workbook_new_opt(destPath.c_str(), &options));
  if (!workbook) return std::unexpected(library_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
  if (auto filled = fill_workbook(workbook.get(), records, layout); !filled) return filled;
  // workbook_close frees the workbook whatever it gives back.
  return checked(workbook_close(workbook.release()));
}

}  // namespace parlevo
