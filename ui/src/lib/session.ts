// The page's state kept with the shell (host keepSessionPart), and read back when the view is
// loaded again after its web process ended: the settings, the queue's files, the imports still
// running, the step, the theme and the file a batch converts. Dialogs and the log start anew.
import type { ConversionInfo, KeptSession } from "../host";
import { reread_data, type SetQueue } from "./importing";
import { DEFAULT_SETTINGS, type ImportItem, type UiSettings } from "./settings";

export const RESTART_NOTICE = "The view stopped unexpectedly and was restarted; your queue and settings were kept.";

// One part per piece that changes on its own: the icon image can be large, and a change of
// one setting does not send it again.
export type SessionPart = "settings" | "icon" | "queue" | "imports" | "view" | "batch";

// The file a batch converts now, kept so that a view loaded again meanwhile can show it.
export interface RunningFile {
  file: string;
  destPath: string;
  left: number; // the queue's files after it
  cancelled: boolean;
}

export interface RestoredState {
  restarted: boolean;
  settings?: UiSettings;
  queue?: ImportItem[];
  imports: string[];
  step?: number;
  darkMode?: boolean;
  batch?: RunningFile;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// The settings as kept, each key only with the type of its default; the icon image apart.
export const settings_for_keeping = ({ iconBase64: _, ...rest }: UiSettings) => rest;

function restored_settings(kept: unknown, icon: unknown): UiSettings | undefined {
  if (!isRecord(kept)) return undefined;
  const settings: Record<string, unknown> = { ...DEFAULT_SETTINGS };
  for (const [key, fallback] of Object.entries(DEFAULT_SETTINGS))
    if (typeof kept[key] === typeof fallback) settings[key] = kept[key];
  if (typeof icon === "string") settings.iconBase64 = icon;
  return settings as unknown as UiSettings;
}

// The queue without the parsed data, which the files give again.
export const queue_for_keeping = (queue: ImportItem[]) => queue.map((item) => ({ ...item, data: null }));

function restored_item(kept: unknown): ImportItem | null {
  if (!isRecord(kept)) return null;
  const { id, name, size, path, preview } = kept;
  if (![id, name, size, path].every((field) => typeof field === "string")) return null;
  const item: ImportItem = { id: id as string, name: name as string, type: "File", size: size as string, path: path as string, data: null };
  if (isRecord(preview) && typeof preview.records === "number" && typeof preview.lines === "number")
    item.preview = { records: preview.records, lines: preview.lines };
  return item;
}

function restored_batch(kept: unknown): RunningFile | undefined {
  if (!isRecord(kept)) return undefined;
  const { file, destPath, left, cancelled } = kept;
  if (typeof file !== "string" || typeof destPath !== "string") return undefined;
  return { file, destPath, left: typeof left === "number" ? left : 0, cancelled: cancelled === true };
}

export function restored_state({ restarted, parts }: KeptSession): RestoredState {
  const view = isRecord(parts.view) ? parts.view : {};
  const queue = Array.isArray(parts.queue) ? parts.queue.map(restored_item) : undefined;
  const imports = Array.isArray(parts.imports) ? parts.imports.filter((path) => typeof path === "string") : [];
  return {
    restarted,
    settings: restored_settings(parts.settings, parts.icon),
    queue: queue?.filter((item) => item !== null),
    imports,
    step: [1, 2, 3].includes(view.step as number) ? (view.step as number) : undefined,
    darkMode: typeof view.darkMode === "boolean" ? view.darkMode : undefined,
    batch: restored_batch(parts.batch),
  };
}

// Gives the restored small exports their parsed data again, for the preview; the large ones
// keep theirs on the native side.
export async function refill_queue_data(queue: ImportItem[], setQueue: SetQueue) {
  for (const item of queue) {
    if (item.preview) continue;
    const data = await reread_data(item.path);
    setQueue((current) => current.map((queued) => (queued.id === item.id ? { ...queued, data } : queued)));
  }
}

// What the page says when the conversion a batch of its predecessor had running has ended.
export function interrupted_batch_text(kept: RunningFile, ended: ConversionInfo | null): string {
  const rest =
    kept.left > 0 && !kept.cancelled ? ` The ${kept.left} file(s) after it were not converted; press Convert to run the batch again.` : "";
  if (ended?.error !== undefined) return `The batch running when the view was restarted has ended: ${kept.file} failed: ${ended.error}.${rest}`;
  if (ended) return `The batch running when the view was restarted has ended: ${kept.file} was written to ${ended.destPath}.${rest}`;
  return `The batch running when the view was restarted has ended before ${kept.file} was written.${rest}`;
}
