// The application's commands, with the argument keys the native side reads.
import { invoke } from "./channel";

export interface ConvertOptions {
  format: string;
  icon: string;
  minify: boolean;
  PIIMasking: boolean;
  deduplicate: boolean;
  utcNormalized: boolean;
  filter: string;
  startDate?: string | null;
  endDate?: string | null;
  hashing?: boolean | null;
  auditLogging?: boolean | null;
  exifExtraction?: boolean | null;
  highlightDeleted?: boolean | null;
}

export interface ConvertChatDataArgs {
  filePath: string | null;
  data: unknown;
  options: ConvertOptions;
  destPath: string;
}

export const convertChatData = (args: ConvertChatDataArgs) =>
  invoke<string>("convert_chat_data", { ...args });
export const getFileExtension = (format: string) => invoke<string>("get_file_extension", { format });
export const checkAccessEngine = () => invoke<boolean>("check_access_engine");
export const openUrl = (url: string) => invoke<null>("open_url", { url });
export const openFolder = (path: string) => invoke<null>("open_folder", { path });
export const closeApp = () => invoke<null>("close_app");
