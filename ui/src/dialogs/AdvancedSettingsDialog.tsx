import { Camera, FileText, MessageSquareDashed, ShieldCheck, X } from "lucide-react";
import type { UiSettings, UpdateSettings } from "../lib/settings";
import { OverlayBox } from "./OverlayBox";

type ForensicKey = "hashing" | "auditLogging" | "exifExtraction" | "highlightDeleted";

const SWITCHES: { key: ForensicKey; Glyph: typeof Camera; title: string; description: string }[] = [
  { key: "hashing", Glyph: ShieldCheck, title: "SHA-256 Hashing", description: "Generates a cryptographic hash to prove data integrity." },
  { key: "auditLogging", Glyph: FileText, title: "Audit Logging", description: "Creates a side-car audit trace for chain-of-custody." },
  { key: "exifExtraction", Glyph: Camera, title: "Metadata Extraction", description: "Scans linked media to extract hidden EXIF metadata." },
  { key: "highlightDeleted", Glyph: MessageSquareDashed, title: "Delete Highlighting", description: "Visually emphasizes deleted records in the timeline." },
];

function SwitchRow({ on, flip, Glyph, title, description }: { on: boolean; flip: () => void; Glyph: typeof Camera; title: string; description: string }) {
  const row = on ? "border-blue-600 bg-blue-600/5" : "border-gray-200 bg-white dark:border-gray-800 dark:bg-gray-900";
  const heading = on ? "text-blue-700 dark:text-blue-400" : "text-gray-700 dark:text-gray-300";
  return (
    <div className={`flex items-center gap-3 rounded border p-3 ${row}`}>
      <Glyph className={`h-6 w-6 shrink-0 ${on ? "text-blue-600" : "text-gray-400"}`} />
      <div className="min-w-0 flex-1">
        <p className={`text-[12px] font-bold ${heading}`}>{title}</p>
        <p className="text-[10px] opacity-70">{description}</p>
      </div>
      <button type="button" role="switch" aria-checked={on} aria-label={title} onClick={flip} className={`relative h-5 w-9 shrink-0 rounded-full transition-colors ${on ? "bg-blue-600" : "bg-gray-300 dark:bg-gray-700"}`}>
        <span className={`absolute top-0.5 left-0.5 h-4 w-4 rounded-full bg-white shadow transition-transform ${on ? "translate-x-4" : ""}`} />
      </button>
    </div>
  );
}

export function AdvancedSettingsDialog({ open, onClose, settings, update }: { open: boolean; onClose: () => void; settings: UiSettings; update: UpdateSettings }) {
  if (!open) return null;
  const active = SWITCHES.filter(({ key }) => settings[key]).length;
  return (
    <OverlayBox onClose={onClose} maxWidth={512} maxHeight="80%" label="Advance Settings" animation="animate-[zoom-in_200ms_ease-out]">
      <div className="flex items-center justify-between border-b border-gray-200 bg-gray-50 px-4 py-2.5 dark:border-[#3d3d3d] dark:bg-[#1a1a1a]">
        <div className="flex items-center gap-2">
          <ShieldCheck className="h-4 w-4 text-blue-600" />
          <span className="text-[11px] font-bold text-[#25306a] dark:text-blue-400">Advance Settings</span>
        </div>
        <button type="button" aria-label="Close" onClick={onClose} className="text-gray-400 hover:text-red-600">
          <X className="h-4 w-4" />
        </button>
      </div>
      <div className="no-scrollbar flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto p-4">
        {SWITCHES.map(({ key, ...row }) => (
          <SwitchRow key={key} on={settings[key]} flip={() => update({ [key]: !settings[key] })} {...row} />
        ))}
      </div>
      <div className="flex items-center justify-between border-t border-gray-200 px-4 py-2.5 dark:border-[#3d3d3d]">
        <span id="integrity-level" className="text-[10px] font-semibold text-gray-500">
          Forensic Integrity Level: {active}/4 Active
        </span>
        <button type="button" onClick={onClose} className="rounded bg-blue-600 px-4 py-1.5 text-[11px] font-bold text-white hover:bg-blue-700">
          Apply &amp; Close
        </button>
      </div>
    </OverlayBox>
  );
}
