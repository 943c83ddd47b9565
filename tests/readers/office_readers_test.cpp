// Independent readers over the office documents the writer tests kept: Python's openpyxl reads
// the workbooks back cell by cell, and LibreOffice opens them (as PDF, and the workbook of
// special texts as CSV).
#include "tests/readers/reader_support.hpp"

using namespace parlevo;
using namespace parlevo::readers;

namespace {

// What a reader must get back from a cell: the display text with the characters XML forbids
// as U+FFFD. openpyxl leaves the sheet's "_xHHHH_" escapes of inline texts undecoded, so the
// script decodes them as spreadsheet applications do.
constexpr std::string_view WORKBOOK_TEXTS_PY = R"(import json, re, sys

FORBIDDEN = re.compile('[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]')
ESCAPE = re.compile('_x([0-9A-Fa-f]{4})_')

def stored(text):
    return FORBIDDEN.sub('\ufffd', text)

def as_applications_read(text):
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)

def expected(path):
    return json.load(open(path + '.expected.json', encoding='utf-8'))
)";

}  // namespace

// The one sheet "Chat Export"; the header row bold white on #2563EB; every other cell a text
// cell without format holding the record's display text; no cell beyond the records.
TEST(openpyxl, reads_every_workbook_back) {
  std::string script = std::string(WORKBOOK_TEXTS_PY) + R"(
import io, openpyxl

def check_cell(path, cell, text, header):
    where = (path, cell.coordinate)
    if text == '':
        assert cell.value is None, (where, cell.value)
    else:
        assert cell.data_type == 's', (where, cell.data_type)
        got = as_applications_read(cell.value)
        assert got == stored(text), (where, got, text)
    if header:
        assert cell.font.b, where
        assert cell.font.color.rgb == 'FFFFFFFF', (where, cell.font.color.rgb)
        assert cell.fill.fill_type == 'solid' and cell.fill.fgColor.rgb == 'FF2563EB', where
    elif cell.value is not None:
        assert not cell.font.b and cell.fill.fill_type is None, where

for path in sys.argv[1:]:
    want = expected(path)
    # Opened from memory: openpyxl refuses the name ".xls", not the content.
    book = openpyxl.load_workbook(io.BytesIO(open(path, 'rb').read()))
    assert book.sheetnames == ['Chat Export'], (path, book.sheetnames)
    sheet = book['Chat Export']
    columns, rows = want['columns'], want['rows']
    for (r, c) in list(sheet._cells):
        assert r <= len(rows) + 1 and c <= len(columns), (path, 'cell beyond the records', r, c)
    for c, name in enumerate(columns):
        check_cell(path, sheet.cell(row=1, column=c + 1), name, True)
    for r, row in enumerate(rows):
        for c, text in enumerate(row):
            check_cell(path, sheet.cell(row=r + 2, column=c + 1), text, False)
)";
  expect_python_reads(".xlsx", script);
  expect_python_reads(".xls", script);
}

TEST(libreoffice, opens_every_workbook_as_pdf) {
  auto paths = kept_outputs(".xlsx");
  auto xls = kept_outputs(".xls");
  ASSERT_FALSE(paths.empty() || xls.empty()) << "no workbooks in " << PARLEVO_OUTPUT_DIR;
  paths.insert(paths.end(), xls.begin(), xls.end());
  const std::string dir = temp_dir_for_test("soffice");
  CommandResult result = soffice_convert(paths, "pdf", dir);
  ASSERT_EQ(result.status, 0) << result.output;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    EXPECT_TRUE(read_file(converted(dir, path, ".pdf")).starts_with("%PDF-"));
  }
}

// LibreOffice decodes the sheet's escapes itself: the texts come back as the records hold them
// (line ends aside, which its CSV export writes as line feeds).
TEST(libreoffice, reads_the_special_texts_of_a_workbook_back) {
  fs::path path = fs::path(PARLEVO_OUTPUT_DIR) / "write_xlsx.texts_read_back_as_they_are.1.xlsx";
  ASSERT_TRUE(fs::exists(path)) << path;
  const std::string dir = temp_dir_for_test("soffice");
  CommandResult result = soffice_convert({path}, quoted("csv:Text - txt - csv (StarCalc):44,34,76,1"), dir);
  ASSERT_EQ(result.status, 0) << result.output;
  fs::path script = fs::path(dir) / "read.py";
  std::ofstream(script) << WORKBOOK_TEXTS_PY << R"(
import csv
path, csv_path = sys.argv[1], sys.argv[2]
want = expected(path)
lines = lambda text: text.replace('\r\n', '\n').replace('\r', '\n')
got = list(csv.reader(open(csv_path, encoding='utf-8', newline='')))
for r, row in enumerate([want['columns']] + want['rows']):
    for c, text in enumerate(row):
        cell = got[r][c] if r < len(got) and c < len(got[r]) else ''
        assert lines(cell) == lines(stored(text)), (r, c, cell, text)
)";
  CommandResult read = run("/usr/bin/python3 " + quoted(script.string()) + " " + quoted(path.string()) + " " +
                           quoted(converted(dir, path, ".csv").string()));
  EXPECT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.output, "");
}
