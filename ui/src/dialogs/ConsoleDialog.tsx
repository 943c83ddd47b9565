import { CircleAlert, CircleCheck, Clock, Download, SquareTerminal } from "lucide-react";
import { useEffect, useRef, useSyncExternalStore } from "react";
import { dialog, fs } from "../host";
import {
  current_activity_log,
  clear_activity_log,
  log_download_text,
  subscribe_activity_log,
  type LogEntry,
  type LogType,
} from "../lib/activityLog";
import { ModalFrame } from "./ModalFrame";

const LOOK: Record<LogType, { Glyph: typeof Clock; glyph: string; text: string }> = {
  info: { Glyph: SquareTerminal, glyph: "text-blue-500", text: "text-gray-300" },
  success: { Glyph: CircleCheck, glyph: "text-green-500", text: "text-green-400" },
  warn: { Glyph: CircleAlert, glyph: "text-amber-500", text: "text-amber-400" },
  error: { Glyph: CircleAlert, glyph: "text-red-500", text: "text-red-400" },
};

export const useActivityLog = () => useSyncExternalStore(subscribe_activity_log, current_activity_log);

export async function download_log(entries: readonly LogEntry[]) {
  try {
    const target = await dialog.save({ filters: [{ name: "Text", extensions: ["txt"] }], defaultPath: "conversion_logs.txt" });
    if (target) await fs.writeTextFile(target, log_download_text(entries));
  } catch (error) {
    console.error("Failed to download log:", error);
  }
}

function LogLine({ entry }: { entry: LogEntry }) {
  const { Glyph, glyph, text } = LOOK[entry.type];
  return (
    <div data-log-line className="flex items-start gap-1.5">
      <Clock className="mt-0.5 h-3 w-3 shrink-0 text-gray-600" />
      <span className="shrink-0 font-semibold text-gray-500">[{entry.timestamp}]</span>
      <Glyph className={`mt-0.5 h-3 w-3 shrink-0 ${glyph}`} />
      <span className={`break-all whitespace-pre-wrap ${text}`}>{entry.message}</span>
    </div>
  );
}

export function ConsoleDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const entries = useActivityLog();
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (panel.current) panel.current.scrollTop = panel.current.scrollHeight;
  }, [entries, open]);
  const empty = entries.length === 0;
  return (
    <ModalFrame open={open} onClose={onClose} title="Process Console Logs" maxWidth={576}>
      <div ref={panel} id="console-panel" className="h-64 overflow-auto rounded border border-gray-800 bg-gray-950 p-3 font-mono text-[10px]">
        {entries.map((entry) => (
          <LogLine key={entry.id} entry={entry} />
        ))}
        <div className="mt-1 flex items-center gap-1.5 text-gray-500">
          <span className="h-3 w-1.5 animate-pulse bg-blue-500" /> Awaiting new events...
        </div>
      </div>
      <div className="mt-3 flex items-center justify-between text-[11px]">
        <span id="total-events" className="font-semibold text-gray-500">
          Total Events: {entries.length}
        </span>
        <div className="flex gap-3">
          <button type="button" disabled={empty} onClick={() => download_log(entries)} className="flex items-center gap-1 font-bold text-blue-600 disabled:opacity-40">
            <Download className="h-3.5 w-3.5" /> Download Log
          </button>
          <button type="button" disabled={empty} onClick={clear_activity_log} className="font-bold text-red-600 disabled:opacity-40">
            Clear Console
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
