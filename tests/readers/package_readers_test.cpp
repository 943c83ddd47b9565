// Independent readers over the ZIP packages the writer tests kept: unzip tests every archive,
// LibreOffice opens the OpenDocument text templates and spreadsheets, Python's odf reads the
// spreadsheet cells back, epubcheck validates the books, and xpstopdf and mutool render every
// page of the XPS documents, read their text back and find no missing glyph in them.
#include <future>

#include "engine/fields.hpp"
#include "tests/readers/reader_support.hpp"
#include "tests/support/records.hpp"
#include "writers/wrapping.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::readers;

namespace {

std::vector<fs::path> kept_packages() {
  std::vector<fs::path> paths;
  for (std::string_view extension : {".ott", ".ods", ".epub", ".xps"}) {
    auto some = kept_outputs(extension);
    EXPECT_FALSE(some.empty()) << "no " << extension << " outputs in " << PARLEVO_OUTPUT_DIR;
    paths.insert(paths.end(), some.begin(), some.end());
  }
  return paths;
}

std::size_t xps_pages(const fs::path& path) {
  return count_of(run("unzip -p " + quoted(path.string()) + " Documents/1/FixedDocument.fdoc").output, "<PageContent ");
}

std::vector<fs::path> kept_xps_of_test(std::string_view test) {
  std::vector<fs::path> paths;
  for (const auto& path : kept_outputs(".xps"))
    if (path.filename().string().find(test) != std::string::npos) paths.push_back(path);
  return paths;
}

// The PDF that xpstopdf makes of an XPS document, in the test's own folder.
std::string xps_as_pdf(const fs::path& path) {
  std::string pdf = (fs::path(temp_dir_for_test("xpstopdf")) / path.filename().replace_extension(".pdf")).string();
  CommandResult result = run("timeout 120 xpstopdf " + quoted(path.string()) + " " + readers::quoted(pdf));
  EXPECT_EQ(result.status, 0) << result.output;
  return pdf;
}

// The text without white space, page breaks and the direction marks text readers put around
// right-to-left runs.
std::string without_spacing(std::string_view text) {
  static const std::string_view marks[] = {"\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E"};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (std::string_view(" \t\n\r\f").find(text[i]) != std::string_view::npos) {
      ++i;
      continue;
    }
    bool mark = false;
    for (std::string_view m : marks)
      if (text.substr(i).starts_with(m)) {
        i += m.size();
        mark = true;
      }
    if (!mark) out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

TEST(unzip, tests_every_package) {
  for (const auto& path : kept_packages()) {
    SCOPED_TRACE(path.string());
    CommandResult result = run("unzip -t " + quoted(path.string()));
    EXPECT_EQ(result.status, 0) << result.output;
  }
}

TEST(libreoffice, opens_every_text_template_and_spreadsheet_as_pdf) {
  auto paths = kept_outputs(".ott");
  auto sheets = kept_outputs(".ods");
  ASSERT_FALSE(paths.empty() || sheets.empty()) << "no OTT or ODS outputs in " << PARLEVO_OUTPUT_DIR;
  paths.insert(paths.end(), sheets.begin(), sheets.end());
  const std::string dir = temp_dir_for_test("soffice");
  // Converted one extension at a time: a template and a sheet of the same name would share a PDF.
  for (std::string_view extension : {".ott", ".ods"}) {
    CommandResult result = soffice_convert(kept_outputs(extension), "pdf", dir + std::string(extension));
    ASSERT_EQ(result.status, 0) << result.output;
  }
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    EXPECT_TRUE(read_file(converted(dir + path.extension().string(), path, ".pdf")).starts_with("%PDF-"));
  }
}

// Every text the document holds reads back as LibreOffice shows it, paragraph by paragraph.
TEST(libreoffice, reads_every_paragraph_of_every_text_template) {
  auto paths = kept_outputs(".ott");
  ASSERT_FALSE(paths.empty());
  const std::string dir = temp_dir_for_test("soffice");
  CommandResult result = soffice_convert(paths, "txt:Text", dir);
  ASSERT_EQ(result.status, 0) << result.output;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    std::string content = run("unzip -p " + quoted(path.string()) + " content.xml").output;
    std::string text = read_file(converted(dir, path, ".txt"));
    EXPECT_EQ(count_of(text, ": "), count_of(content, ": ")) << text;
  }
}

// The header names the columns of the records kept beside the sheet, in order; every text value
// is its cell (whitespace collapsed as OpenDocument readers do; forbidden characters as U+FFFD).
TEST(python_odf, reads_the_cells_of_every_spreadsheet) {
  expect_python_reads(".ods", R"(
import json, re, sys
from odf import teletype
from odf.opendocument import load
from odf.table import Table, TableCell, TableRow

def norm(text):
    text = re.sub('[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]', '\ufffd', text)
    return ' '.join(text.split())

for path in sys.argv[1:]:
    records = json.load(open(path + '.records.json', encoding='utf-8'))
    doc = load(path)
    tables = doc.spreadsheet.getElementsByType(Table)
    if len(tables) != 1 or tables[0].getAttribute('name') != 'Chat Export':
        print(path, 'table', [t.getAttribute('name') for t in tables]); continue
    rows = [[teletype.extractText(c) for c in row.getElementsByType(TableCell)]
            for row in tables[0].getElementsByType(TableRow)]
    columns = []
    for record in records:
        for key in record:
            if key not in columns:
                columns.append(key)
    if len(rows) != len(records) + 1 or [norm(c) for c in rows[0]] != [norm(c) for c in columns]:
        print(path, 'rows', len(rows), 'header', rows[0] if rows else None); continue
    for record, row in zip(records, rows[1:]):
        if len(row) != len(columns):
            print(path, 'cells', row); break
        for key, cell in zip(columns, row):
            value = record.get(key)
            expected = value if isinstance(value, str) else '' if value is None else None
            if expected is not None and norm(cell) != norm(expected):
                print(path, key, repr(cell), repr(expected)); break
)");
}

TEST(epubcheck, finds_no_error_in_any_book) {
  auto paths = kept_outputs(".epub");
  ASSERT_FALSE(paths.empty()) << "no EPUB outputs in " << PARLEVO_OUTPUT_DIR;
  // A Java start a book: four at a time.
  for (std::size_t first = 0; first < paths.size(); first += 4) {
    std::vector<std::future<CommandResult>> checks;
    for (std::size_t i = first; i < std::min(paths.size(), first + 4); ++i)
      checks.push_back(std::async(std::launch::async, [&path = paths[i]] {
        return run("timeout 300 java -jar /usr/share/java/epubcheck.jar " + quoted(path.string()));
      }));
    for (std::size_t i = first; i < std::min(paths.size(), first + 4); ++i) {
      SCOPED_TRACE(paths[i].string());
      CommandResult result = checks[i - first].get();
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_NE(result.output.find("No errors or warnings detected."), std::string::npos) << result.output;
    }
  }
}

TEST(xpstopdf, renders_every_page_of_every_xps_document) {
  auto paths = kept_outputs(".xps");
  ASSERT_FALSE(paths.empty()) << "no XPS outputs in " << PARLEVO_OUTPUT_DIR;
  const std::string dir = temp_dir_for_test("xpstopdf");
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    std::string pdf = (fs::path(dir) / path.filename().replace_extension(".pdf")).string();
    CommandResult result = run("timeout 120 xpstopdf " + quoted(path.string()) + " " + readers::quoted(pdf));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    CommandResult count = run("mutool show " + readers::quoted(pdf) + " trailer/Root/Pages/Count", false);
    EXPECT_EQ(count.output, std::to_string(xps_pages(path)) + "\n");
  }
}

TEST(mutool, draws_every_page_of_every_xps_document) {
  auto paths = kept_outputs(".xps");
  ASSERT_FALSE(paths.empty()) << "no XPS outputs in " << PARLEVO_OUTPUT_DIR;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    const std::string dir = temp_dir_for_test("mutool");
    CommandResult result =
        run("timeout 120 mutool draw -q -r 24 -o " + quoted(dir + "/page%d.png") + " " + quoted(path.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    // The build's own note on colour management is no fault of the document.
    std::string output = result.output;
    if (auto note = output.find("warning: ICC support is not available\n"); note != std::string::npos)
      output.erase(note, std::string_view("warning: ICC support is not available\n").size());
    EXPECT_EQ(output, "");
    std::size_t pages = 0;
    for (const auto& entry : fs::directory_iterator(dir)) pages += entry.path().extension() == ".png";
    EXPECT_EQ(pages, xps_pages(path));
  }
}

// What the pages show, read back through xpstopdf and pdftotext, is every record's head and
// lines, in record order, across all pages.
TEST(xpstopdf, gives_back_every_record_in_order) {
  auto paths = kept_xps_of_test("pages_hold_every_record_in_order");
  ASSERT_FALSE(paths.empty()) << "no paginated XPS outputs in " << PARLEVO_OUTPUT_DIR;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    RecordList records = parlevo::testing::records_with_members(read_file(path.string() + ".records.json"));
    std::string expected;
    for (const ChatRecord& record : records) {
      expected += sender_name(record) + " (ID: " + sender_id(record) + ")[OFFLINE]";
      for (const std::string& line : wrap_text(message_text(record), XPS_WRAP_WIDTH)) expected += line;
    }
    CommandResult text = run("pdftotext -raw " + quoted(xps_as_pdf(path)) + " -", false);
    EXPECT_EQ(without_spacing(text.output), without_spacing(expected));
  }
}

// Every script's line of the many-scripts message comes back from xpstopdf's rendering.
TEST(xpstopdf, gives_back_the_text_of_every_script) {
  auto paths = kept_xps_of_test("draws_every_script");
  ASSERT_FALSE(paths.empty()) << "no XPS outputs of many scripts in " << PARLEVO_OUTPUT_DIR;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    RecordList records = parlevo::testing::records_with_members(read_file(path.string() + ".records.json"));
    ASSERT_FALSE(records.empty());
    std::string text = without_spacing(run("pdftotext " + quoted(xps_as_pdf(path)) + " -", false).output);
    std::string message = message_text(records[0]);
    for (std::size_t begin = 0; begin <= message.size();) {
      std::size_t end = std::min(message.find('\n', begin), message.size());
      std::string line = message.substr(begin, end - begin);
      EXPECT_NE(text.find(without_spacing(line)), std::string::npos) << line;
      begin = end + 1;
    }
  }
}

// The text without Arabic vowel marks, which text readers put before or after their letter as they
// please.
std::string without_vowel_marks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (i + 1 < text.size() && (lead == 0xD9 || lead == 0xD8)) {
      unsigned c = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      if ((c >= 0x064B && c <= 0x065F) || c == 0x0670) {
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The Urdu, Persian and Arabic messages, shaped into joining forms a word a run, come back word
// for word from xpstopdf's rendering: the runs' cluster maps tie each glyph to its letters.
TEST(xpstopdf, gives_back_every_word_of_arabic_script_messages) {
  auto paths = kept_xps_of_test("draws_each_word_of_arabic_script");
  ASSERT_FALSE(paths.empty()) << "no XPS outputs of Arabic script in " << PARLEVO_OUTPUT_DIR;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    RecordList records = parlevo::testing::records_with_members(read_file(path.string() + ".records.json"));
    ASSERT_FALSE(records.empty());
    std::string text =
        without_vowel_marks(without_spacing(run("pdftotext " + quoted(xps_as_pdf(path)) + " -", false).output));
    std::string message = without_vowel_marks(message_text(records[0]));
    for (std::size_t begin = 0; begin <= message.size();) {
      std::size_t end = std::min(message.find(' ', begin), message.size());
      std::string word = message.substr(begin, end - begin);
      EXPECT_NE(text.find(without_spacing(word)), std::string::npos) << word;
      begin = end + 1;
    }
  }
}

// No glyph of any XPS document is the missing glyph, as MuPDF draws it and as the PDF that
// xpstopdf makes of it holds it.
TEST(mutool, finds_no_missing_glyph_in_any_xps_document) {
  auto paths = kept_outputs(".xps");
  ASSERT_FALSE(paths.empty()) << "no XPS outputs in " << PARLEVO_OUTPUT_DIR;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    for (const std::string& document : {path.string(), xps_as_pdf(path)}) {
      CommandResult trace = run("timeout 120 mutool trace " + readers::quoted(document), false);
      EXPECT_EQ(trace.status, 0);
      EXPECT_EQ(count_of(trace.output, "glyph=\".notdef\""), 0u) << document;
      EXPECT_EQ(count_of(trace.output, "glyph=\"0\""), 0u) << document;
    }
  }
}
