// Reading, parsing and queueing chat exports.
import { exportPreview, fs, path as hostPath } from "../host";
import { add_log_entry, random_id } from "./activityLog";
import type { ImportItem } from "./settings";

export type SetQueue = (update: (queue: ImportItem[]) => ImportItem[]) => void;
// Told the name of each file as its reading starts, and null when the import is done.
export type ReadingListener = (name: string | null) => void;

// Exports from this size on are read, parsed and indented by the native side, which keeps the
// text: a page that parses one holds it many times over and stalls while it does.
export const LARGE_EXPORT_BYTES = 4 * 1024 * 1024;

export function last_path_component(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? "";
  return name === "" ? "Unknown" : name;
}

export const is_chat_export = (path: string) => /\.jsonl?$/.test(path.toLowerCase());

// The parsed value, or undefined when any part fails to parse.
function parse_export(path: string, text: string): unknown {
  try {
    if (path.toLowerCase().endsWith(".jsonl")) {
      return text
        .split("\n")
        .filter((line) => line.trim() !== "")
        .map((line) => JSON.parse(line));
    }
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function log_parsed(path: string, name: string, parsed: boolean) {
  if (!parsed) add_log_entry(`Invalid JSON/JSONL structure in file: ${name}`, "error");
  else if (path.toLowerCase().endsWith(".jsonl")) add_log_entry(`Successfully parsed JSONL: ${name}`, "success");
  else add_log_entry(`Successfully parsed: ${name}`, "success");
}

const size_text = (textLength: number) => `${(textLength / 1024).toFixed(1)} KB`;

async function read_small_export(path: string, name: string): Promise<ImportItem | null> {
  let text: string;
  try {
    text = await fs.readTextFile(path);
  } catch {
    add_log_entry(`Error reading file: ${name}`, "error");
    return null;
  }
  const data = parse_export(path, text);
  log_parsed(path, name, data !== undefined);
  return { id: random_id(), name, type: "File", size: size_text(text.length), path, data: data === undefined ? null : data };
}

async function read_large_export(path: string, name: string): Promise<ImportItem | null> {
  let summary;
  try {
    summary = await exportPreview.open(path);
  } catch {
    add_log_entry(`Error reading file: ${name}`, "error");
    return null;
  }
  log_parsed(path, name, summary.parsed);
  const preview = { records: summary.records, lines: summary.lines };
  return { id: random_id(), name, type: "File", size: size_text(summary.textUnits), path, data: null, preview };
}

async function read_export(path: string): Promise<ImportItem | null> {
  const name = last_path_component(path);
  let bytes: number;
  try {
    bytes = await fs.size(path);
  } catch {
    add_log_entry(`Error reading file: ${name}`, "error");
    return null;
  }
  return bytes >= LARGE_EXPORT_BYTES ? read_large_export(path, name) : read_small_export(path, name);
}

// Lets the native side drop the text it keeps for the previews of these items.
export function release_previews(items: ImportItem[]) {
  for (const item of items) if (item.preview) exportPreview.close(item.path).catch((error) => console.error(error));
}

export async function import_paths(paths: string[], setQueue: SetQueue, reading: ReadingListener = () => {}) {
  add_log_entry(`Detected ${paths.length} potential items to import.`);
  const items: ImportItem[] = [];
  try {
    for (const path of paths) {
      if (!is_chat_export(path)) {
        add_log_entry(`Skipping non-JSON/JSONL file: ${last_path_component(path)}`, "warn");
        continue;
      }
      reading(last_path_component(path));
      const item = await read_export(path);
      if (item) items.push(item);
    }
  } finally {
    reading(null);
  }
  if (items.length === 0) return;
  setQueue((queue) => [...queue, ...items.filter((item) => !queue.some((queued) => queued.path === item.path))]);
}

// Only the folder's own files: sub-folders are left alone.
export async function import_folder(folder: string, setQueue: SetQueue, reading?: ReadingListener) {
  const entries = await fs.readDir(folder);
  const names = entries.filter((entry) => !entry.isDirectory && is_chat_export(entry.name)).map((entry) => entry.name);
  const paths = await Promise.all(names.map((name) => hostPath.join(folder, name)));
  await import_paths(paths, setQueue, reading);
}
