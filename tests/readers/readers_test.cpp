// Independent readers over every output the writer tests kept (see
// keep_output): xmllint parses the XML, HTML, SVG and Word XML, sqlite3 runs
// the SQL scripts and gives the rows back, a headless Chromium renders the HTML
// pages, rsvg-convert the SVG images, pdflatex compiles the LaTeX, LibreOffice
// opens the RTF and Word XML documents, Python's icalendar reads the calendars,
// sqlite3 the databases, PyYAML and tomllib the YAML and TOML documents, and
// Python's dbfread, msgpack and cbor2 the DBF, MessagePack and CBOR outputs.
#include "tests/readers/reader_support.hpp"

using namespace parlevo;
using namespace parlevo::readers;

// The page the screenshot shows: groups, both sides, a deleted message, the
// icon.
constexpr std::string_view SCREENSHOT_PAGE = "write_html.writes_cards_grouped_by_adjacent_sender.1.html";

TEST(xmllint, parses_every_xml_output) { expect_xmllint_accepts(".xml", "--noout"); }

TEST(sqlite3, runs_every_sql_script_and_gives_the_rows_back) {
  auto paths = kept_outputs(".sql");
  ASSERT_FALSE(paths.empty()) << "no SQL scripts in " << PARLEVO_OUTPUT_DIR;
  fs::path db = artefact_dir() / "readers.db";
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    fs::remove(db);
    CommandResult script = run("sqlite3 -bail " + quoted(db.string()) + " < " + quoted(path.string()));
    ASSERT_EQ(script.status, 0) << script.output;
    EXPECT_EQ(script.output, "");

    auto expected = parse_json_document(read_file(path.string() + ".rows.json"));
    ASSERT_TRUE(expected) << expected.error();
    CommandResult rows = run("sqlite3 -json " + quoted(db.string()) + " 'SELECT * FROM chat_messages ORDER BY row_id'");
    if (expected->root.size() == 0) {
      EXPECT_NE(rows.output.find("no such table"), std::string::npos);
      continue;
    }
    ASSERT_EQ(rows.status, 0) << rows.output;
    auto got = parse_json_document(rows.output);
    ASSERT_TRUE(got) << got.error() << "\n" << rows.output;
    expect_rows(*got, *expected);
    std::string total = "-- Total Records: " + std::to_string(expected->root.size()) + "\n";
    EXPECT_NE(read_file(path).find(total), std::string::npos);
  }
}

TEST(xmllint, parses_every_html_output_as_html) { expect_xmllint_accepts(".html", "--html --noout"); }

TEST(chromium, renders_every_card_of_every_html_output) {
  auto paths = kept_outputs(".html");
  ASSERT_FALSE(paths.empty()) << "no HTML outputs in " << PARLEVO_OUTPUT_DIR;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    CommandResult dom = run(chromium("--dump-dom " + quoted("file://" + path.string())), false);
    ASSERT_EQ(dom.status, 0) << dom.output;
    std::string source = read_file(path);
    EXPECT_EQ(count_of(dom.output, "class=\"msg-card "), count_of(source, "class=\"msg-card "));
    EXPECT_EQ(count_of(dom.output, "class=\"footer\""), 1u);
  }
}

TEST(chromium, takes_a_screenshot_of_a_report) {
  fs::path page = fs::path(PARLEVO_OUTPUT_DIR) / SCREENSHOT_PAGE;
  ASSERT_TRUE(fs::exists(page)) << page;
  fs::path shot = artefact_dir() / "html-report.png";
  fs::remove(shot);
  CommandResult result = run(chromium("--window-size=1000,800 --screenshot=" + quoted(shot.string()) + " " +
                                      quoted("file://" + page.string())));
  ASSERT_EQ(result.status, 0) << result.output;
  std::string png = read_file(shot);
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1A\n"));
  EXPECT_GT(png.size(), 10000u);
}

TEST(xmllint, parses_every_svg_output) { expect_xmllint_accepts(".svg", "--noout"); }

TEST(xmllint, parses_every_word_xml_output) { expect_xmllint_accepts(".doc", "--noout"); }

TEST(rsvg_convert, renders_every_svg_output) {
  auto paths = kept_outputs(".svg");
  ASSERT_FALSE(paths.empty()) << "no SVG outputs in " << PARLEVO_OUTPUT_DIR;
  const std::string dir = temp_dir_for_test("rsvg");
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    fs::path png = converted(dir, path, ".png");
    CommandResult result = run("rsvg-convert -o " + quoted(png.string()) + " " + quoted(path.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(read_file(png).starts_with("\x89PNG\r\n\x1A\n"));
  }
}

TEST(pdflatex, compiles_every_latex_output) {
  auto paths = kept_outputs(".tex");
  ASSERT_FALSE(paths.empty()) << "no LaTeX outputs in " << PARLEVO_OUTPUT_DIR;
  const std::string dir = temp_dir_for_test("pdflatex");
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    CommandResult result =
        run("cd " + quoted(dir) + " && timeout 120 pdflatex -interaction=nonstopmode -halt-on-error " +
            quoted(path.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(read_file(converted(dir, path, ".pdf")).starts_with("%PDF-"));
  }
}

TEST(libreoffice, opens_every_rtf_and_word_xml_output_as_pdf) {
  auto paths = kept_outputs(".rtf");
  auto docs = kept_outputs(".doc");
  ASSERT_FALSE(paths.empty() || docs.empty()) << "no RTF or Word XML outputs in " << PARLEVO_OUTPUT_DIR;
  paths.insert(paths.end(), docs.begin(), docs.end());
  const std::string dir = temp_dir_for_test("soffice");
  CommandResult result = soffice_convert(paths, "pdf", dir);
  ASSERT_EQ(result.status, 0) << result.output;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    EXPECT_TRUE(read_file(converted(dir, path, ".pdf")).starts_with("%PDF-"));
  }
}

// As plain text, every record's header shows once: in RTF with its status dot
// (a dot whose fallback swallowed the next control word, or undecoded escapes,
// would show here).
TEST(libreoffice, reads_the_records_of_every_rtf_and_word_xml_output) {
  auto paths = kept_outputs(".rtf");
  auto docs = kept_outputs(".doc");
  paths.insert(paths.end(), docs.begin(), docs.end());
  const std::string dir = temp_dir_for_test("soffice");
  CommandResult result = soffice_convert(paths, "txt:Text", dir);
  ASSERT_EQ(result.status, 0) << result.output;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    std::string source = read_file(path);
    std::string text = read_file(converted(dir, path, ".txt"));
    if (path.extension() == ".rtf") {
      EXPECT_EQ(count_of(text, "\u25CF ["), count_of(source, "\\u9679?"));
      EXPECT_EQ(text.find("\\"), std::string::npos);
    } else {
      EXPECT_EQ(count_of(text, " (ID: "), count_of(source, " (ID: "));
    }
    EXPECT_EQ(text.find("\xC3\x83"),
              std::string::npos);  // UTF-8 read as Latin-1
  }
  std::string unicode = read_file(fs::path(dir) / "write_rtf.characters_outside_ascii_become_unicode_escapes.1.txt");
  EXPECT_NE(unicode.find("Jos\u00e9 ID: N/A \u25CF []"), std::string::npos) << unicode;
  EXPECT_NE(unicode.find("\u20ac \uffee \U0001F600"), std::string::npos) << unicode;
}

TEST(icalendar, reads_every_calendar_output) {
  auto paths = kept_outputs(".ics");
  ASSERT_FALSE(paths.empty()) << "no calendar outputs in " << PARLEVO_OUTPUT_DIR;
  fs::path script = fs::path(temp_dir_for_test("icalendar")) / "read_calendars.py";
  std::ofstream(script) << R"(import json, sys
import icalendar

for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    events = list(icalendar.Calendar.from_ical(data).walk('VEVENT'))
    assert len(events) == data.count(b'BEGIN:VEVENT'), path
    for event in events:
        for name in ('DTSTAMP', 'DTSTART', 'DTEND'):
            assert event.decoded(name).utcoffset().total_seconds() == 0, (path, name)
    print(json.dumps([[event.decoded('DTSTART').strftime('%Y%m%dT%H%M%SZ'), str(event['SUMMARY']),
                       str(event['DESCRIPTION']), str(event['ORGANIZER'].params.get('CN'))] for event in events]))
)";
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    CommandResult result = run("/usr/bin/python3 " + quoted(script.string()) + " " + quoted(path.string()));
    ASSERT_EQ(result.status, 0) << result.output;
    if (path.filename() == "write_ics.writes_one_event_per_record.1.ics") {
      EXPECT_EQ(result.output, R"([["20240131T154500Z", "Ann \u2014 Message", "a,b\nc;d\\e", "Ann"], )"
                               R"(["20240501T123005Z", "Unknown \u2014 Message", "no sender, no time", "Unknown"], )"
                               R"(["20240131T154500Z", "Bob \u2014 Message", "x", "Bob"]])"
                               "\n");
    }
  }
}

TEST(sqlite3, gives_back_the_rows_of_every_database_output) {
  auto paths = kept_outputs(".sqlite");
  ASSERT_FALSE(paths.empty()) << "no databases in " << PARLEVO_OUTPUT_DIR;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    auto expected = parse_json_document(read_file(path.string() + ".rows.json"));
    ASSERT_TRUE(expected) << expected.error();
    CommandResult rows =
        run("sqlite3 -json " + quoted(path.string()) + " 'SELECT * FROM chat_messages ORDER BY row_id'", false);
    ASSERT_EQ(rows.status, 0) << rows.output;
    auto got = parse_json_document(rows.output);
    ASSERT_TRUE(got) << got.error() << "\n" << rows.output;
    expect_rows(*got, *expected);
  }
}

// Python reads every YAML (PyYAML) and TOML (tomllib) output and compares its
// records with the records it was written from; TOML leaves null members out.
TEST(python, reads_the_records_of_every_yaml_and_toml_output) {
  auto paths = kept_outputs(".yaml");
  auto tomls = kept_outputs(".toml");
  ASSERT_FALSE(paths.empty() || tomls.empty()) << "no YAML or TOML outputs in " << PARLEVO_OUTPUT_DIR;
  paths.insert(paths.end(), tomls.begin(), tomls.end());
  fs::path script = fs::path(temp_dir_for_test("python")) / "read_documents.py";
  std::ofstream(script) << R"(import json, sys, tomllib
import yaml

def without_null_members(value):
    if isinstance(value, dict):
        return {k: without_null_members(v) for k, v in value.items() if v is not None}
    if isinstance(value, list):
        return [without_null_members(v) for v in value]
    return value

path = sys.argv[1]
with open(path + '.records.json', encoding='utf-8') as f:
    expected = json.load(f)
with open(path, 'rb') as f:
    data = f.read()
if path.endswith('.toml'):
    document = tomllib.loads(data.decode('utf-8'))
    expected = without_null_members(expected)
else:
    document = yaml.safe_load(data.decode('utf-8'))
metadata = document['metadata']
assert metadata['generator'] == 'Chat Conversion Engine v3.0.0', metadata
assert isinstance(metadata['generated'], str), metadata
assert metadata['total_records'] == len(expected), metadata
assert document['records'] == expected, (document['records'], expected)
print('ok', len(expected))
)";
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    CommandResult result = run("/usr/bin/python3 " + quoted(script.string()) + " " + quoted(path.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(result.output.starts_with("ok ")) << result.output;
  }
}

// dbfread gives back every field name and every value (as bytes: a cut may
// split a character; without the trailing blanks it strips).
TEST(dbfread, reads_every_dbf_output) {
  expect_python_reads(".dbf", R"(import json, sys
from dbfread import DBF

def as_hex(text):
    return text.encode('utf-8', 'surrogateescape').hex()

for path in sys.argv[1:]:
    expected = json.load(open(path + '.expected.json'))
    table = DBF(path, encoding='utf-8', char_decode_errors='surrogateescape', recfactory=list)
    assert all(f.type == 'C' and f.length == 100 for f in table.fields), path
    names = [as_hex(f.name) for f in table.fields]
    assert names == expected['names'], (path, names, expected['names'])
    assert len(table) == len(expected['records']), (path, len(table))
    records = [[as_hex(value) for _, value in record] for record in table]
    assert records == expected['records'], (path, records, expected['records'])
)");
}

// Python's msgpack and cbor2 give back the records: the same keys in the same
// order, and values of the same kind (integer or float, -0.0 included) and
// value.
constexpr std::string_view SAME_RECORDS_PY = R"(import io, json, math, sys

def same(a, b):
    if b is None or isinstance(b, bool):
        return a is b
    if isinstance(b, float):
        return type(a) is float and a == b and math.copysign(1, a) == math.copysign(1, b)
    if isinstance(b, (int, str)):
        return type(a) is type(b) and a == b
    if isinstance(b, list):
        return type(a) is list and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(b, dict):
        return type(a) is dict and list(a) == list(b) and all(same(a[k], b[k]) for k in b)
    return False

def check(path, got):
    want = json.load(open(path + '.records.json', encoding='utf-8'))
    assert same(got, want), (path, got, want)
)";

TEST(msgpack, reads_every_msgpack_output) {
  expect_python_reads(".msgpack", std::string(SAME_RECORDS_PY) + R"(
import msgpack
for path in sys.argv[1:]:
    check(path, msgpack.unpackb(open(path, 'rb').read(), raw=False, strict_map_key=False))
)");
}

TEST(cbor2, reads_every_cbor_output) {
  expect_python_reads(".cbor", std::string(SAME_RECORDS_PY) + R"(
import cbor2
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    stream = io.BytesIO(data)
    check(path, cbor2.CBORDecoder(stream).decode())
    assert stream.tell() == len(data), (path, 'bytes after the array')
)");
}

namespace {

// Reads each output back and compares it, value by value and key order
// included, with the JSON array of records kept beside it; JSON values must
// come back with their type (an integer stays an integer), BSON values as the
// writer maps them.
constexpr std::string_view READ_RECORDS_PY = R"(import json, math, struct, sys
import bson
from bson.int64 import Int64

def same_json(got, want):
    if type(got) is not type(want):
        return False
    if isinstance(want, dict):
        return list(got) == list(want) and all(same_json(got[k], want[k]) for k in want)
    if isinstance(want, list):
        return len(got) == len(want) and all(same_json(g, w) for g, w in zip(got, want))
    if isinstance(want, float):
        return got == want and math.copysign(1, got) == math.copysign(1, want)
    return got == want

def same_bson(got, want):
    if want is None or isinstance(want, (bool, str)):
        return type(got) is type(want) and got == want
    if isinstance(want, int):
        if -2**63 <= want < 2**63:
            return type(got) is Int64 and got == want
        return type(got) is float and got == float(want)
    if isinstance(want, float):
        return same_json(got, want)
    return isinstance(got, str) and same_json(json.loads(got), want)

def read_jsonl(data):
    text = data.decode('utf-8')
    assert '\r' not in text and not text.endswith('\n')
    return [json.loads(line) for line in text.split('\n')] if text else []

def read_container(data):
    assert data[:13] == b'TOLLMARCH_PB\x01', data[:13]
    (count,) = struct.unpack_from('<I', data, 13)
    at, records = 17, []
    for _ in range(count):
        (length,) = struct.unpack_from('<I', data, at)
        at += 4
        assert at + length <= len(data)
        records.append(json.loads(data[at:at + length].decode('utf-8')))
        at += length
    assert at == len(data), (at, len(data))
    return records

def read_bson(data):
    documents = bson.decode_all(data)
    assert len(documents) == 1 and list(documents[0]) == ['records'], list(documents[0])
    return documents[0]['records']

kind, path = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
want = json.loads(open(path + '.records.json', 'rb').read())
got = {'jsonl': read_jsonl, 'pb': read_container, 'bson': read_bson}[kind](data)
assert len(got) == len(want), (len(got), len(want))
same = same_bson if kind == 'bson' else same_json
for index, (record, expected) in enumerate(zip(got, want)):
    assert list(record) == list(expected), (index, list(record), list(expected))
    for key in expected:
        assert same(record[key], expected[key]), (index, key, record[key], expected[key])
print(len(got))
)";

void expect_records_read_back(std::string_view kind) {
  auto paths = kept_outputs("." + std::string(kind));
  ASSERT_FALSE(paths.empty()) << "no ." << kind << " outputs in " << PARLEVO_OUTPUT_DIR;
  fs::path script = fs::path(temp_dir_for_test(kind)) / "read_records.py";
  std::ofstream(script) << READ_RECORDS_PY;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    CommandResult result =
        run("/usr/bin/python3 " + quoted(script.string()) + " " + std::string(kind) + " " + quoted(path.string()));
    EXPECT_EQ(result.status, 0) << result.output;
  }
}

}  // namespace

TEST(python_json, reads_every_json_lines_output_back) { expect_records_read_back("jsonl"); }

TEST(python_json, reads_every_record_container_output_back) { expect_records_read_back("pb"); }

TEST(python_bson, reads_every_bson_output_back) { expect_records_read_back("bson"); }
