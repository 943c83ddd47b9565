// DuckDB's JSON reader to CSV, for comparison in bench/run:
//   node bench/duckdb.mjs json|jsonl INPUT OUTPUT.csv
// "json" is one nested document: its messages become the rows.
import { statSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const [shape, input, output] = process.argv.slice(2);
if (!['json', 'jsonl'].includes(shape) || !input || !output) {
  console.error('usage: node duckdb.mjs json|jsonl INPUT OUTPUT.csv');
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
await connection.run(`COPY (${query}) TO ${lit(output)} (FORMAT csv, HEADER true)`);
connection.closeSync?.();
