// DuckDB's JSON reader to CSV, or to Parquet (every column as text, uncompressed, as our PARQUET
// writes them), for comparison in bench/run:
//   node bench/duckdb.mjs json|jsonl INPUT OUTPUT [csv|parquet]
// "json" is one nested document: its messages become the rows.
import { statSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const [shape, input, output, format = 'csv'] = process.argv.slice(2);
if (!['json', 'jsonl'].includes(shape) || !input || !output || !['csv', 'parquet'].includes(format)) {
  console.error('usage: node duckdb.mjs json|jsonl INPUT OUTPUT [csv|parquet]');
  process.exit(2);
}
const lit = (s) => `'${s.replaceAll("'", "''")}'`;
// A whole document is one JSON object to DuckDB, so the object limit must cover the file.
const maxObject = Math.min(2 ** 32 - 1, Math.max(16 << 20, statSync(input).size + 1));
const query = shape === 'jsonl'
  ? `SELECT * FROM read_json(${lit(input)}, format = 'newline_delimited')`
  : `SELECT unnest(m, recursive := true) FROM (
       SELECT unnest(export.chat.messages) AS m
       FROM read_json(${lit(input)}, format = 'unstructured', maximum_object_size = ${maxObject}))`;

const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
if (format === 'csv') {
  await connection.run(`COPY (${query}) TO ${lit(output)} (FORMAT csv, HEADER true)`);
} else {
  await connection.run(`COPY (SELECT COLUMNS(*)::VARCHAR FROM (${query})) TO ${lit(output)}
                        (FORMAT parquet, COMPRESSION uncompressed)`);
}
connection.closeSync?.();
