// Reading, parsing and queueing chat exports.
import { exportPreview, fs, path as hostPath } from "../host";
import { add_log_entry, random_id } from "./activityLog";
import type { ImportItem } from "./settings";

export type SetQueue = (update: (queue: ImportItem[]) => ImportItem[]) => void;

export interface ReadingFile {
  path: string;
  name: string;
}

export interface InFlightState {
  // The paths of the imports still running, until their items are queued.
  claimed: readonly string[];
  // The files being read now, one per running import.
  reading: readonly ReadingFile[];
}

// The queue's imports still running. They belong to the queue, not to the step that started
// them: they show on every visit of step 1, and a path one of them holds is not read again.
export function create_in_flight_imports() {
  let state: InFlightState = { claimed: [], reading: [] };
  const listeners = new Set<() => void>();
  const set = (next: InFlightState) => {
    state = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    // False when a running import holds the path already.
    claim(path: string): boolean {
      if (state.claimed.includes(path)) return false;
      set({ ...state, claimed: [...state.claimed, path] });
      return true;
    },
    release(paths: readonly string[]) {
      if (paths.length > 0) set({ ...state, claimed: state.claimed.filter((path) => !paths.includes(path)) });
    },
    start_reading(path: string) {
      set({ ...state, reading: [...state.reading, { path, name: last_path_component(path) }] });
    },
    done_reading(path: string) {
      set({ ...state, reading: state.reading.filter((file) => file.path !== path) });
    },
    // Replaced on every change, so it serves as a React snapshot.
    current: (): InFlightState => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export type InFlightImports = ReturnType<typeof create_in_flight_imports>;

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

// A path that a running import holds (this one included) is dropped at once, as the duplicate
// it would be; it is held until the import's items are in the queue.
export async function import_paths(paths: string[], setQueue: SetQueue, inFlight: InFlightImports) {
  add_log_entry(`Detected ${paths.length} potential items to import.`);
  const items: ImportItem[] = [];
  const claimed: string[] = [];
  try {
    for (const path of paths) {
      if (!is_chat_export(path)) {
        add_log_entry(`Skipping non-JSON/JSONL file: ${last_path_component(path)}`, "warn");
        continue;
      }
      if (!inFlight.claim(path)) continue;
      claimed.push(path);
      inFlight.start_reading(path);
      try {
        const item = await read_export(path);
        if (item) items.push(item);
      } finally {
        inFlight.done_reading(path);
      }
    }
    if (items.length > 0)
      setQueue((queue) => [...queue, ...items.filter((item) => !queue.some((queued) => queued.path === item.path))]);
  } finally {
    inFlight.release(claimed);
  }
}

// Only the folder's own files: sub-folders are left alone.
export async function import_folder(folder: string, setQueue: SetQueue, inFlight: InFlightImports) {
  const entries = await fs.readDir(folder);
  const names = entries.filter((entry) => !entry.isDirectory && is_chat_export(entry.name)).map((entry) => entry.name);
  const paths = await Promise.all(names.map((name) => hostPath.join(folder, name)));
  await import_paths(paths, setQueue, inFlight);
}

// The parsed value of a small export queued before its view was restarted, read again without
// a word in the log; null when it cannot be read or parsed.
export async function reread_data(path: string): Promise<unknown> {
  try {
    const data = parse_export(path, await fs.readTextFile(path));
    return data === undefined ? null : data;
  } catch {
    return null;
  }
}
