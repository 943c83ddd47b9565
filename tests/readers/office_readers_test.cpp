// Independent readers over the office documents the writer tests kept: Python's openpyxl reads
// the workbooks back cell by cell and python-docx the Word documents paragraph by paragraph, and
// LibreOffice opens both (as PDF, and the workbook of special texts as CSV).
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

// python-docx finds the layout the records call for: the head, then per record an empty
// paragraph when its sender differs from the one before, the header (picture, sender, ID and
// status, time), the message and a spacer; own messages on the right, continued groups
// indented; the pictures all at one PNG part.
TEST(python_docx, reads_every_word_document_back) {
  expect_python_reads(".docx", R"(import json, re, sys
import docx
from docx.enum.text import WD_ALIGN_PARAGRAPH
from docx.shared import Pt, Twips

FORBIDDEN = re.compile('[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]')
NS = {'wp': 'http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing',
      'a': 'http://schemas.openxmlformats.org/drawingml/2006/main',
      'r': 'http://schemas.openxmlformats.org/officeDocument/2006/relationships',
      'w': 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'}

def stored(text):
    # XML reads a carriage return as a line feed.
    return FORBIDDEN.sub('\ufffd', text).replace('\r\n', '\n').replace('\r', '\n')

def extents(run):
    return [int(e.get('cx')) for e in run._r.iterfind('.//wp:extent', NS)]

def check_run(where, run, text, size, bold=None, color=None):
    assert run.text == stored(text), (where, run.text, text)
    assert run.font.size == Pt(size), (where, run.font.size)
    assert run.bold == bold, (where, run.bold)
    got = str(run.font.color.rgb) if run.font.color.type is not None else None
    assert got == color, (where, got, color)

def check_empty(where, paragraph):
    assert paragraph.text == '' and not paragraph.runs, (where, paragraph.text)

for path in sys.argv[1:]:
    want = json.load(open(path + '.expected.json', encoding='utf-8'))
    records, pictures = want['records'], want['pictures']
    document = docx.Document(path)
    ps = document.paragraphs
    title = ps[0].runs
    check_run((path, 'title'), title[0], 'Chat Export', 16, bold=True)
    if pictures:
        assert len(title) == 2 and title[1].text == '  ' and extents(title[1]) == [240000], path
    else:
        assert len(title) == 1, path
    generated = ps[1].runs
    assert len(generated) == 1, path
    assert re.fullmatch(r'Generated: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| Total Records: ' + str(len(records)),
                        generated[0].text), (path, generated[0].text)
    check_run((path, 'generated'), generated[0], generated[0].text, 9, color='888888')
    check_empty((path, 'head'), ps[2])
    at, previous = 3, ''
    for n, record in enumerate(records):
        where = (path, 'record', n)
        continued = record['sender'] == previous
        if not continued:
            check_empty(where, ps[at])
            at += 1
            previous = record['sender']
        header, message, spacer = ps[at], ps[at + 1], ps[at + 2]
        at += 3
        for paragraph in (header, message):
            alignment = WD_ALIGN_PARAGRAPH.RIGHT if record['own'] else WD_ALIGN_PARAGRAPH.LEFT
            assert paragraph.alignment == alignment, (where, paragraph.alignment)
            indent = paragraph.paragraph_format
            if continued:
                assert indent.left_indent == Twips(420) and indent.right_indent == 0, where
            else:
                assert indent.left_indent is None and indent.right_indent is None, where
        runs = header.runs
        if pictures:
            assert runs[0].text == ' ' and extents(runs[0]) == [100000], where
            runs = runs[1:]
        assert len(runs) == 3, (where, len(runs))
        check_run(where, runs[0], record['sender'] + ' ', 8, bold=True)
        check_run(where, runs[1], 'ID: ' + record['id'] + ' | ' + record['status'] + ' ', 7, color='666666')
        check_run(where, runs[2], '[' + record['time'] + ']', 6, color='888888')
        assert len(message.runs) == 1, where
        check_run(where, message.runs[0], record['text'], 9)
        check_empty(where, spacer)
        mark = spacer._p.xpath('./w:pPr/w:rPr/w:sz/@w:val')
        assert mark == ['4'], (where, mark)
    assert at == len(ps), (path, 'paragraphs after the records', len(ps) - at)
    shapes = document.inline_shapes
    assert len(shapes) == (len(records) + 1 if pictures else 0), (path, len(shapes))
    embeds = {blip.get('{%s}embed' % NS['r']) for blip in document.element.body.iterfind('.//a:blip', NS)}
    images = [part for part in document.part.related_parts.values() if part.content_type.startswith('image/')]
    if pictures:
        assert len(embeds) == 1 and len(images) == 1 and images[0].content_type == 'image/png', (path, embeds)
        assert images[0].image.px_width > 0, path
    else:
        assert not embeds and not images, path
)");
}

TEST(libreoffice, opens_every_word_document_as_pdf) {
  auto paths = kept_outputs(".docx");
  ASSERT_FALSE(paths.empty()) << "no Word documents in " << PARLEVO_OUTPUT_DIR;
  const std::string dir = temp_dir_for_test("soffice");
  CommandResult result = soffice_convert(paths, "pdf", dir);
  ASSERT_EQ(result.status, 0) << result.output;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    EXPECT_TRUE(read_file(converted(dir, path, ".pdf")).starts_with("%PDF-"));
  }
}
