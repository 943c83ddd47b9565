// Reading, parsing and queueing chat exports.
import { fs, path as hostPath } from "../host";
import { add_log_entry, random_id } from "./activityLog";
import type { ImportItem } from "./settings";

export type SetQueue = (update: (queue: ImportItem[]) => ImportItem[]) => void;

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

async function read_export(path: string): Promise<ImportItem | null> {
  const name = last_path_component(path);
  let text: string;
  try {
    text = await fs.readTextFile(path);
  } catch {
    add_log_entry(`Error reading file: ${name}`, "error");
    return null;
  }
  const data = parse_export(path, text);
  if (data === undefined) {
    add_log_entry(`Invalid JSON/JSONL structure in file: ${name}`, "error");
  } else if (path.toLowerCase().endsWith(".jsonl")) {
    add_log_entry(`Successfully parsed JSONL: ${name}`, "success");
  } else {
    add_log_entry(`Successfully parsed: ${name}`, "success");
  }
  const size = `${(text.length / 1024).toFixed(1)} KB`;
  return { id: random_id(), name, type: "File", size, path, data: data === undefined ? null : data };
}

export async function import_paths(paths: string[], setQueue: SetQueue) {
  add_log_entry(`Detected ${paths.length} potential items to import.`);
  const items: ImportItem[] = [];
  for (const path of paths) {
    if (!is_chat_export(path)) {
      add_log_entry(`Skipping non-JSON/JSONL file: ${last_path_component(path)}`, "warn");
      continue;
    }
    const item = await read_export(path);
    if (item) items.push(item);
  }
  if (items.length === 0) return;
  setQueue((queue) => [...queue, ...items.filter((item) => !queue.some((queued) => queued.path === item.path))]);
}

// Only the folder's own files: sub-folders are left alone.
export async function import_folder(folder: string, setQueue: SetQueue) {
  const entries = await fs.readDir(folder);
  const names = entries.filter((entry) => !entry.isDirectory && is_chat_export(entry.name)).map((entry) => entry.name);
  const paths = await Promise.all(names.map((name) => hostPath.join(folder, name)));
  await import_paths(paths, setQueue);
}
