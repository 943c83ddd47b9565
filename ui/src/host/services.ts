// The shell's services: native dialogs, files, paths, the window and its drag events.
import { invoke, listen } from "./channel";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export type DialogKind = "info" | "warning" | "error";

export const dialog = {
  // The chosen files, or null when the dialog was cancelled.
  openFiles: (options: { title?: string; filters?: FileFilter[]; multiple?: boolean; defaultPath?: string } = {}) =>
    invoke<string[] | null>("host.dialog_open", { ...options, directory: false }),
  // The chosen folder, or null.
  chooseFolder: async (options: { title?: string; defaultPath?: string } = {}) => {
    const chosen = await invoke<string[] | null>("host.dialog_open", { ...options, directory: true });
    return chosen ? chosen[0] : null;
  },
  // The chosen destination, or null.
  save: (options: { title?: string; filters?: FileFilter[]; defaultPath?: string } = {}) =>
    invoke<string | null>("host.dialog_save", options),
  // True for yes.
  ask: (message: string, options: { title?: string; kind?: DialogKind } = {}) =>
    invoke<boolean>("host.dialog_ask", { message, ...options }),
  message: (message: string, options: { title?: string; kind?: DialogKind } = {}) =>
    invoke<null>("host.dialog_message", { message, ...options }),
};

export interface FolderEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

// Paths must lie in the user's folders or have been picked or dropped during this run.
export const fs = {
  readTextFile: (path: string) => invoke<string>("host.fs_read_text", { path }),
  // The size in bytes.
  size: (path: string) => invoke<number>("host.fs_size", { path }),
  writeTextFile: (path: string, contents: string) => invoke<null>("host.fs_write_text", { path, contents }),
  exists: (path: string) => invoke<boolean>("host.fs_exists", { path }),
  mkdir: (path: string) => invoke<null>("host.fs_mkdir", { path }),
  readDir: (path: string) => invoke<FolderEntry[]>("host.fs_read_dir", { path }),
};

// An export read, parsed and indented by the native side, which keeps the text; the page asks
// for the lines it shows. `textUnits` is the length of the decoded text.
export interface ExportSummary {
  parsed: boolean;
  records: number;
  lines: number;
  textUnits: number;
}

export const exportPreview = {
  open: (path: string) => invoke<ExportSummary>("host.preview_open", { path }),
  lines: (path: string, from: number, count: number) => invoke<string[]>("host.preview_lines", { path, from, count }),
  close: (path: string) => invoke<null>("host.preview_close", { path }),
};

// A conversion of the application as the native side tells it: the file read (empty when the
// page sent the data), the destination, and once ended its result or error text.
export interface ConversionInfo {
  filePath: string;
  destPath: string;
  result?: string;
  error?: string;
}

export interface ConversionStatus {
  running: ConversionInfo | null;
  waiting: number;
  last: ConversionInfo | null;
}

// One conversion runs at a time in the application, whichever page asked for it.
export const conversions = {
  status: () => invoke<ConversionStatus>("host.conversion_status"),
  onEnded: (handler: (ended: ConversionInfo) => void) => listen("conversion-ended", handler),
};

export const path = {
  desktopDir: () => invoke<string>("host.path_desktop"),
  join: (...parts: string[]) => invoke<string>("host.path_join", { parts }),
};

export const appWindow = {
  minimize: () => invoke<null>("host.window_minimize"),
  toggleMaximize: () => invoke<null>("host.window_toggle_maximize"),
  isMaximized: () => invoke<boolean>("host.window_is_maximized"),
  // Moves the window with the pointer; call from the mousedown of a drag region.
  startDragging: () => invoke<null>("host.window_start_dragging"),
  onResized: (handler: (size: { width: number; height: number }) => void) => listen("window-resized", handler),
};

// Events of files dragged onto the window from outside.
export const DRAG_OVER = "drag-over";
export const DRAG_DROP = "drag-drop";
export const DRAG_LEAVE = "drag-leave";
export const DRAG_CANCELLED = "drag-cancelled";

export interface DragDropPayload {
  paths: string[];
}

// The page's alert: a native message box under the application's name.
export const alert = (message: string, kind?: DialogKind) =>
  dialog.message(message, { title: "TollMarch Parlevo", ...(kind && { kind }) }).catch((error) => console.error(error));

// An alert that something failed or was refused, with the error icon so it is not taken for a notice.
export const errorAlert = (message: string) => alert(message, "error");
