// Reads Parquet outputs with one independent reader and compares each with the table kept beside
// it (FILE.records.json: {"columns": [names], "rows": [[text or null, ...], ...]}):
//   node read_parquet.mjs duckdb|hyparquet|arrow FILE...
// Prints one line per difference and exits 1 when there is any.
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';
import { parquetMetadata, parquetReadObjects } from 'hyparquet';
import { MessageReader, Type } from 'apache-arrow';

const [reader, ...files] = process.argv.slice(2);
let failures = 0;
const fail = (file, what) => {
  failures += 1;
  console.log(`${file}: ${what}`);
};
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

function expectRows(file, got, want) {
  if (got.length !== want.length) return fail(file, `${got.length} rows, expected ${want.length}`);
  got.forEach((row, r) => {
    if (!same(row, want[r])) fail(file, `row ${r + 1} is ${JSON.stringify(row)}, expected ${JSON.stringify(want[r])}`);
  });
}

function footer(file) {
  const bytes = readFileSync(file);
  return parquetMetadata(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
}

async function readWithDuckdb(file, table, connection) {
  const path = `'${file.replaceAll("'", "''")}'`;
  const schema = (await connection.runAndReadAll(
    `SELECT name, type, repetition_type, converted_type FROM parquet_schema(${path})`)).getRows().slice(1);
  const wantSchema = table.columns.map((name) => [name, 'BYTE_ARRAY', 'OPTIONAL', 'UTF8']);
  if (!same(schema, wantSchema)) fail(file, `schema ${JSON.stringify(schema)}`);
  const described = (await connection.runAndReadAll(`DESCRIBE SELECT * FROM read_parquet(${path})`)).getRows();
  const columns = described.map(([name, type]) => [name, type]);
  if (!same(columns, table.columns.map((name) => [name, 'VARCHAR']))) fail(file, `columns ${JSON.stringify(columns)}`);
  const rows = (await connection.runAndReadAll(`SELECT * FROM read_parquet(${path})`)).getRows();
  expectRows(file, rows, table.rows);
  // A filter that the column statistics may answer must find every row holding the value.
  for (const [c, name] of table.columns.entries()) {
    const value = table.rows.findLast((row) => row[c] !== null)?.[c];
    const want = table.rows.filter((row) => row[c] === value).length;
    const quotedName = `"${name.replaceAll('"', '""')}"`;
    const [[count]] = (await connection.runAndReadAll(
      `SELECT count(*) FROM read_parquet(${path}) WHERE ${quotedName} = $1`, [value])).getRows();
    if (Number(count) !== want) fail(file, `${count} rows where ${name} is ${JSON.stringify(value)}, expected ${want}`);
  }
}

async function readWithHyparquet(file, table) {
  const bytes = readFileSync(file);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const metadata = parquetMetadata(buffer);
  const fields = metadata.schema.slice(1).map((e) => [e.name, e.type, e.repetition_type, e.converted_type,
    e.logical_type?.type]);
  const wantFields = table.columns.map((name) => [name, 'BYTE_ARRAY', 'OPTIONAL', 'UTF8', 'STRING']);
  if (!same(fields, wantFields)) fail(file, `schema ${JSON.stringify(fields)}`);
  if (Number(metadata.num_rows) !== table.rows.length) fail(file, `num_rows ${metadata.num_rows}`);
  const objects = await parquetReadObjects({ file: buffer });
  expectRows(file, objects.map((o) => table.columns.map((name) => o[name])), table.rows);
}

function readWithArrow(file, table) {
  const entry = (footer(file).key_value_metadata ?? []).find((kv) => kv.key === 'ARROW:schema');
  if (!entry) return fail(file, 'no ARROW:schema entry');
  const schema = new MessageReader(Buffer.from(entry.value, 'base64')).readSchema();
  if (!schema) return fail(file, 'ARROW:schema holds no schema message');
  const fields = schema.fields.map((f) => [f.name, f.nullable, Type[f.typeId]]);
  const wantFields = table.columns.map((name) => [name, true, 'Utf8']);
  if (!same(fields, wantFields)) fail(file, `Arrow schema ${JSON.stringify(fields)}`);
}

const instance = reader === 'duckdb' ? await DuckDBInstance.create(':memory:') : null;
const connection = instance ? await instance.connect() : null;
for (const file of files) {
  const table = JSON.parse(readFileSync(`${file}.records.json`, 'utf8'));
  try {
    if (reader === 'duckdb') await readWithDuckdb(file, table, connection);
    else if (reader === 'hyparquet') await readWithHyparquet(file, table);
    else if (reader === 'arrow') readWithArrow(file, table);
    else throw new Error(`unknown reader ${reader}`);
  } catch (error) {
    fail(file, `${reader} failed: ${error.message}`);
  }
}
process.exit(failures ? 1 : 0);
