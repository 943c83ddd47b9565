// Independent readers over the Avro and Parquet outputs the writer tests kept, each compared with
// the table kept beside it (OUTPUT.records.json: column names and rows of texts and nulls):
// avro-c's avrocat and Python's avro read the Avro files; DuckDB and hyparquet read the Parquet
// files, and Apache Arrow decodes the Arrow schema in their footers (npm packages from the lock
// file in this folder).
#include "tests/readers/reader_support.hpp"

using namespace parlevo;
using namespace parlevo::readers;

namespace {

// Compares what a script's read(path) gives (records as lists of dicts) with the table.
constexpr std::string_view COMPARE_AVRO_ROWS = R"(
def check(path, records, cut_at_nul=False):
    table = json.load(open(path + '.records.json', encoding='utf-8'))
    cut = (lambda text: text.split('\0')[0]) if cut_at_nul else (lambda text: text)
    rows = [[None if cell is None else cut(cell) for cell in row] for row in table['rows']]
    got = [[record.get(name, 'missing') for name in table['columns']] for record in records]
    names = [list(record.keys()) for record in records]
    if any(n != table['columns'] for n in names):
        print(path, 'fields', names[0], 'expected', table['columns'])
    if got != rows:
        print(path, 'rows differ:', got[:3], 'expected', rows[:3])

for path in sys.argv[1:]:
    check(path, *read(path))
)";

void expect_node_reads_parquet(const std::string& reader) {
  auto paths = kept_outputs(".parquet");
  ASSERT_FALSE(paths.empty()) << "no .parquet outputs in " << PARLEVO_OUTPUT_DIR;
  std::string script = std::string(PARLEVO_SOURCE_DIR) + "/tests/readers/read_parquet.mjs";
  CommandResult result = run("node " + readers::quoted(script) + " " + reader + quoted_paths(paths));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "");
}

}  // namespace

// avrocat prints each record as JSON with its union branches; it cuts a text at a NUL byte, so
// only the text before one is compared.
TEST(avrocat, reads_every_avro_output) {
  expect_python_reads(".avro", R"(import json, subprocess, sys
def read(path):
    lines = subprocess.run(['avrocat', path], capture_output=True, check=True, text=True).stdout.splitlines()
    records = []
    for line in lines:
        record = json.loads(line)
        records.append({name: None if value is None else value['string'] for name, value in record.items()})
    return records, True
)" + std::string(COMPARE_AVRO_ROWS));
}

TEST(python_avro, reads_every_avro_output_with_its_full_name) {
  expect_python_reads(".avro", R"(import json, sys
import avro.datafile, avro.io, avro.schema
def read(path):
    with avro.datafile.DataFileReader(open(path, 'rb'), avro.io.DatumReader()) as reader:
        schema = avro.schema.parse(reader.schema)
        if schema.fullname != 'com.tollmarch.chat.ChatMessage':
            print(path, 'schema name', schema.fullname)
        for field in schema.fields:
            if [str(branch.type) for branch in field.type.schemas] != ['null', 'string']:
                print(path, 'field', field.name, 'is', field.type)
        return list(reader), False
)" + std::string(COMPARE_AVRO_ROWS));
}

TEST(duckdb, reads_every_parquet_output) { expect_node_reads_parquet("duckdb"); }

TEST(hyparquet, reads_every_parquet_output) { expect_node_reads_parquet("hyparquet"); }

TEST(apache_arrow, decodes_the_arrow_schema_of_every_parquet_output) { expect_node_reads_parquet("arrow"); }
