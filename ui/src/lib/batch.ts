// Converting the whole queue, one file after the other.
import { convertChatData, fs, path, type ConvertOptions } from "../host";
import { add_log_entry } from "./activityLog";
import { field_to_engine_date } from "./dateField";
import { output_extension } from "./formats";
import { platform_display_name } from "./platforms";
import type { BatchResult, ImportItem, ModalId, UiSettings } from "./settings";

const RESERVED = /[<>:"/\\|?*]+/g;

export function output_file_name(platform: string, itemName: string, extension: string): string {
  const dot = itemName.lastIndexOf(".");
  const base = dot > 0 ? itemName.slice(0, dot) : itemName;
  const safePlatform = (platform || "unknown").replace(RESERVED, "_");
  return `converted_${safePlatform}_${base.replace(RESERVED, "_")}.${extension}`;
}

export function options_record(settings: UiSettings): ConvertOptions {
  return {
    format: settings.format,
    icon: settings.iconBase64,
    minify: settings.minify,
    PIIMasking: settings.PIIMasking,
    deduplicate: settings.deduplicate,
    utcNormalized: settings.utcNormalized,
    filter: settings.filter,
    startDate: field_to_engine_date(settings.startDate),
    endDate: field_to_engine_date(settings.endDate),
    hashing: settings.hashing,
    auditLogging: settings.auditLogging,
    exifExtraction: settings.exifExtraction,
    highlightDeleted: settings.highlightDeleted,
  };
}

export function convert_item(data: unknown, options: ConvertOptions, destPath: string, inputPath: string) {
  return convertChatData({ filePath: inputPath || null, data: data ?? null, options, destPath });
}

export interface BatchContext {
  queue: ImportItem[];
  settings: UiSettings;
  setModal: (modal: ModalId) => void;
  setCurrentFile: (text: string) => void;
  // The file being converted, its destination and how many files follow it.
  setRunning: (file: string, destPath: string, left: number) => void;
  setResult: (result: BatchResult) => void;
  cancelRequested: () => boolean;
  resetCancel: () => void;
  alert: (message: string) => void;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
}

export const error_text = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Makes sure the output folder exists; false (after telling the user) when it cannot.
async function prepare_destination(folder: string, ctx: BatchContext): Promise<boolean> {
  if (folder.trim() === "") {
    add_log_entry("Export failed: No destination folder selected.", "error");
    ctx.alert("Please select a destination folder first!");
    ctx.setModal("none");
    return false;
  }
  try {
    if (!(await fs.exists(folder))) {
      await fs.mkdir(folder);
      add_log_entry(`Created output directory: ${folder}`);
    }
    return true;
  } catch (error) {
    add_log_entry(`Filesystem permission error: ${error_text(error)}`, "error");
    ctx.alert(`Storage access denied: ${error_text(error)}. Try selecting a different folder.`);
    ctx.setModal("none");
    return false;
  }
}

// Converts each item in order; false when the batch stopped before its end.
async function convert_queue(ctx: BatchContext, options: ConvertOptions, extension: string): Promise<boolean> {
  const { queue, settings } = ctx;
  for (const [index, item] of queue.entries()) {
    if (ctx.cancelRequested()) {
      add_log_entry("Batch conversion aborted by user.", "warn");
      return false;
    }
    ctx.setCurrentFile(item.name);
    const fileName = output_file_name(settings.icon, item.name, extension);
    const destPath = await path.join(settings.destination, fileName);
    ctx.setRunning(item.name, destPath, queue.length - index - 1);
    const result = await convert_item(item.data, options, destPath, item.path);
    if (ctx.cancelRequested()) {
      add_log_entry("Batch conversion stopped. Last file was completed to avoid corruption.", "warn");
      return false;
    }
    add_log_entry(`Successfully exported: ${fileName} (${result})`, "success");
    if (queue.length > 1) await ctx.sleep(100);
  }
  return !ctx.cancelRequested();
}

export async function run_batch_conversion(ctx: BatchContext) {
  const { queue, settings } = ctx;
  if (queue.length === 0) {
    ctx.alert("No files imported! Please go back and import files first.");
    return;
  }
  const started = ctx.now();
  add_log_entry(`Starting batch conversion to ${settings.format} format...`);
  add_log_entry(
    `Configuration: Platform=${platform_display_name(settings.icon)}, PII Masking=${settings.PIIMasking}, Minify=${settings.minify}`,
  );
  if (settings.iconBase64.trim() === "") {
    add_log_entry(`Warning: Icon base64 is empty for platform ${settings.icon}. Conversion may fail.`, "warn");
    ctx.alert("Icon failed to load. Please select a different platform icon or try again.");
    return;
  }
  try {
    ctx.resetCancel();
    ctx.setCurrentFile("Initializing Engine...");
    ctx.setModal("progress");
    const options = options_record(settings);
    const extension = output_extension(settings.format);
    if (!(await prepare_destination(settings.destination, ctx))) return;
    if (!(await convert_queue(ctx, options, extension))) return;
    const seconds = ((ctx.now() - started) / 1000).toFixed(1);
    add_log_entry(`Batch conversion completed successfully in ${seconds}s.`, "success");
    ctx.setResult({ fileCount: queue.length, timeTaken: `${seconds}s` });
    await ctx.sleep(500);
    ctx.setModal("success");
  } catch (error) {
    ctx.setModal("none");
    add_log_entry(`Major error during export: ${error_text(error)}`, "error");
    ctx.alert(`Error during export: ${error_text(error)}`);
  }
}

// Logged when a cancelled batch has ended: its running file was let finish.
export const CANCELLED_BATCH_DONE = "The cancelled batch has finished its last file; Convert is available again.";

export function cancel_batch(requestCancel: () => void, setModal: (modal: ModalId) => void) {
  requestCancel();
  setModal("none");
  add_log_entry("Conversion cancellation initiated...");
}
