// The page's one activity log: every action writes here; ConsoleDialog shows it.
export type LogType = "info" | "success" | "warn" | "error";

export interface LogEntry {
  id: string;
  timestamp: string;
  message: string;
  type: LogType;
}

type Listener = () => void;

let entries: LogEntry[] = [];
const listeners = new Set<Listener>();

export function random_id(): string {
  return Math.random().toString(36).slice(2, 11);
}

const pad = (value: number, width: number) => String(value).padStart(width, "0");

export function log_timestamp(now: Date = new Date()): string {
  return `${pad(now.getHours(), 2)}:${pad(now.getMinutes(), 2)}:${pad(now.getSeconds(), 2)}.${pad(now.getMilliseconds(), 3)}`;
}

function notify() {
  for (const listener of [...listeners]) listener();
}

export function add_log_entry(message: string, type: LogType = "info") {
  entries = [...entries, { id: random_id(), timestamp: log_timestamp(), message, type }];
  notify();
}

export function clear_activity_log() {
  entries = [];
  notify();
}

export function activity_log_snapshot(): LogEntry[] {
  return [...entries];
}

export function subscribe_activity_log(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// The text "Download Log" saves: one line per entry, no line feed after the last.
export function log_download_text(log: readonly LogEntry[]): string {
  return log.map((entry) => `[${entry.timestamp}] [${entry.type.toUpperCase()}] ${entry.message}`).join("\n");
}

// The current list itself: replaced, never changed, on every write, so it serves as a React snapshot.
export const current_activity_log = (): readonly LogEntry[] => entries;
