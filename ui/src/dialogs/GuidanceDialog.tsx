import {
  CircleCheck,
  Cog,
  FileInput,
  Globe,
  HelpCircle,
  History,
  Rocket,
  Shield,
  SquareTerminal,
} from "lucide-react";
import { FormatIcon } from "../components/FormatIcon";
import { hostSettings, openUrl } from "../host";
import { output_formats } from "../lib/formats";
import { ModalFrame } from "./ModalFrame";

export type GuideTab = "guide" | "config" | "formats";

const TABS: { id: GuideTab; label: string }[] = [
  { id: "guide", label: "User Guide" },
  { id: "config", label: "Config Details" },
  { id: "formats", label: "Formats" },
];

const CARDS = [
  { Glyph: FileInput, title: "1. Data Import", text: "Load JSON files or entire directories. The app uses high-performance memory mapping (mmap) to handle files of any size." },
  { Glyph: SquareTerminal, title: "2. Structure Preview", text: "Use the built-in JSON Viewer to verify your data structure before conversion. Ensure your fields (sender, msg, etc.) are correctly mapped." },
  { Glyph: Cog, title: "3. Format & Filters", text: "Choose from 36+ industrial formats. Apply date filters or scope filters (Media Only/Messages Only) to truncate large logs." },
  { Glyph: Shield, title: "4. Forensic Vault", text: "Enable PII Masking to redact sensitive info, or EXIF Extraction to pull GPS data from image attachments automatically." },
  { Glyph: CircleCheck, title: "5. Batch Export", text: "Select a destination and click 'Start Conversion'. Our native TollmarchEngine processes multiple files in parallel for maximum speed." },
  { Glyph: History, title: "6. Audit Log", text: "Each export generates a forensic audit report (*.audit.txt) with SHA-256 hashes for chain-of-custody verification." },
];

const SCOPING = [
  { title: "MESSAGES ONLY", text: "Filters out media and system logs, focusing strictly on textual communication events." },
  { title: "MEDIA ONLY", text: "Isolates attachments (images/videos) and their associated metadata and file paths." },
  { title: "DATE FILTERS", text: "Restrict conversions to 'Last 30 Days' or verify specific 'Custom Ranges' for focused analysis." },
  { title: "DEDUPLICATION", text: "Automatically detects and removes identical records based on full-object hashing." },
];

const VAULT = [
  { title: "PII MASKING", text: "Redacts emails and phone numbers across all fields using proprietary regex engines." },
  { title: "EXIF EXTRACTION", text: "Deep-probes linked images on your local disk to recover GPS, Make, and Model data." },
  { title: "SHA-256 HASHING", text: "Generates cryptographic fingerprints for the source and output to verify data integrity." },
  { title: "AUDIT LOGGING", text: "Creates a detailed forensic timeline (*.audit.txt) documenting every step of the conversion." },
  { title: "HIGHLIGHT DELETED", text: "Detects deleted message flags and renders them with high-visibility strikethrough styling." },
  { title: "UTC NORMALIZATION", text: "Converts diverse regional timestamps into a standardized UTC ISO-8601 format." },
];

const box = "rounded border border-gray-200 bg-gray-50 p-3 dark:border-gray-700 dark:bg-gray-800";

function UserGuide() {
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-start gap-2 border-l-4 border-blue-600 bg-blue-50 p-3 dark:bg-blue-900/10">
        <Rocket className="h-5 w-5 shrink-0 text-blue-600" />
        <div>
          <p className="text-[12px] font-bold">Proprietary Performance Engine</p>
          <p className="text-[10px] text-gray-500">TollMarch leverages TollmarchEngine memory management for sub-second processing.</p>
        </div>
      </div>
      <div className="grid grid-cols-1 gap-2 md:grid-cols-2">
        {CARDS.map(({ Glyph, title, text }) => (
          <div key={title} className={`${box} flex gap-2`}>
            <Glyph className="h-4 w-4 shrink-0 text-blue-600" />
            <div>
              <p className="text-[11px] font-bold italic">{title}</p>
              <p className="text-[10px] text-gray-500">{text}</p>
            </div>
          </div>
        ))}
      </div>
      <p className="text-[12px] font-bold">Forensic Intelligence</p>
      <p className="flex items-center gap-1 text-[10px] italic">
        <CircleCheck className="h-3 w-3 text-blue-600" /> <span className="text-blue-600">PII MASKING:</span> Redacts Emails/Phones for privacy.
      </p>
      <p className="flex items-center gap-1 text-[10px] italic">
        <CircleCheck className="h-3 w-3 text-blue-600" /> <span className="text-blue-600">EXIF:</span> Recovers GPS &amp; metadata from media.
      </p>
    </div>
  );
}

function ConfigHeading({ Glyph, text }: { Glyph: typeof Globe; text: string }) {
  return (
    <h3 className="flex items-center text-[11px] font-bold text-blue-600">
      <Glyph className="h-3.5 w-3.5" />
      {/* A flex item's leading space collapses unless spaces are kept. */}
      <span className="whitespace-pre-wrap">{text}</span>
    </h3>
  );
}

function ConfigDetails() {
  return (
    <div className="flex flex-col gap-4">
      <section className="flex flex-col gap-2">
        <ConfigHeading Glyph={Globe} text=" Source & Visual Branding" />
        <div className={box}>
          <p className="text-[10px] font-bold">PLATFORM ICON SELECTION</p>
          <p className="text-[10px] text-gray-500">
            Choosing the source icon (WhatsApp, Telegram, etc.) automatically applies themed branding to high-fidelity exports like PDF, HTML, and XPS. This ensures the output reflects the original platform's aesthetic and identity.
          </p>
        </div>
      </section>
      <section className="flex flex-col gap-2">
        <ConfigHeading Glyph={Cog} text=" Data Scoping & Filtering" />
        <div className="grid grid-cols-2 gap-2">
          {SCOPING.map(({ title, text }) => (
            <div key={title} className={box}>
              <p className="text-[10px] font-bold">{title}</p>
              <p className="text-[10px] text-gray-500">{text}</p>
            </div>
          ))}
        </div>
      </section>
      <section className="flex flex-col gap-2">
        <ConfigHeading Glyph={Shield} text=" Forensic Intelligence Vault" />
        {VAULT.map(({ title, text }) => (
          <div key={title} className="flex items-start gap-2 text-[10px]">
            <span className="mt-1.5 h-1.5 w-1.5 shrink-0 rounded-full bg-blue-600" />
            <p>
              <span className="font-bold">{title}</span> <span className="text-gray-500 italic">{text}</span>
            </p>
          </div>
        ))}
      </section>
    </div>
  );
}

function Formats() {
  return (
    <div className="grid grid-cols-2 gap-2">
      {output_formats.map((format) => (
        <div key={format.id} className={`${box} flex items-start gap-2`}>
          <FormatIcon format={format} />
          <div>
            <p className="text-[10px] font-bold italic">{format.id}</p>
            <p className="text-[9px] font-semibold text-gray-500">{format.info}</p>
          </div>
        </div>
      ))}
    </div>
  );
}

interface Props {
  open: boolean;
  onClose: () => void;
  tab: GuideTab;
  setTab: (tab: GuideTab) => void;
}

export function GuidanceDialog({ open, onClose, tab, setTab }: Props) {
  const visit = (url: string) => openUrl(url).catch(() => {});
  return (
    <ModalFrame open={open} onClose={onClose} title="Advanced User Guidance" maxWidth={672}>
      <div className="flex gap-1">
        {TABS.map(({ id, label }) => (
          <button key={id} type="button" onClick={() => setTab(id)} className={`flex-1 rounded py-1.5 text-[11px] font-bold ${tab === id ? "bg-blue-600 text-white" : "bg-gray-100 dark:bg-gray-800"}`}>
            {label}
          </button>
        ))}
      </div>
      <div className="mt-3 h-[350px] overflow-y-auto pr-1">
        {tab === "guide" && <UserGuide />}
        {tab === "config" && <ConfigDetails />}
        {tab === "formats" && <Formats />}
      </div>
      <div className="mt-3 flex gap-2">
        <button type="button" onClick={() => visit(hostSettings().portal_page_url)} className="flex flex-1 items-center justify-center gap-1 rounded border border-gray-300 py-1.5 text-[11px] font-bold dark:border-gray-700">
          <Globe className="h-3.5 w-3.5" /> Portal
        </button>
        <button type="button" onClick={() => visit(hostSettings().help_center_page_url)} className="flex flex-1 items-center justify-center gap-1 rounded bg-gray-900 py-1.5 text-[11px] font-bold text-white dark:bg-gray-700">
          <HelpCircle className="h-3.5 w-3.5" /> Help Center
        </button>
      </div>
    </ModalFrame>
  );
}
