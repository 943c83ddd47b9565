// The user's choices for the next batch.
export interface UiSettings {
  icon: string;
  iconBase64: string;
  format: string;
  filter: string;
  startDate: string;
  endDate: string;
  destination: string;
  PIIMasking: boolean;
  deduplicate: boolean;
  utcNormalized: boolean;
  minify: boolean;
  hashing: boolean;
  auditLogging: boolean;
  exifExtraction: boolean;
  highlightDeleted: boolean;
}

export const DEFAULT_SETTINGS: UiSettings = {
  icon: "assistant",
  iconBase64: "",
  format: "PDF",
  filter: "All Data",
  startDate: "",
  endDate: "",
  destination: "",
  PIIMasking: false,
  deduplicate: false,
  utcNormalized: false,
  minify: false,
  hashing: false,
  auditLogging: false,
  exifExtraction: false,
  highlightDeleted: false,
};

// Changes only the named keys; the updater form keeps what another async step set meanwhile.
export type UpdateSettings = (changes: Partial<UiSettings>) => void;

export type ModalId = "none" | "confirmClose" | "help" | "log" | "progress" | "success" | "about" | "forensic";

export interface BatchResult {
  fileCount: number;
  timeTaken: string;
}

// The counts of a large export whose text the native side keeps (its `data` is then null: the
// engine reads the file itself).
export interface NativePreview {
  records: number;
  lines: number;
}

export interface ImportItem {
  id: string;
  name: string;
  type: "File";
  size: string;
  path: string;
  data: unknown;
  preview?: NativePreview;
}

export const SCOPES = ["All Data", "Messages Only", "Media Only", "Last 30 Days", "Custom Range..."] as const;
