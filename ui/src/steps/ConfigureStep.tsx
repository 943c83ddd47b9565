import { Check } from "lucide-react";
import { useEffect } from "react";
import { DateField } from "../components/DateField";
import { Panel, SectionHeading } from "../components/Section";
import { checkAccessEngine, dialog, hostSettings, openUrl } from "../host";
import { SCOPES, type UiSettings, type UpdateSettings } from "../lib/settings";
import { FormatGrid } from "./FormatGrid";

interface Props {
  settings: UiSettings;
  update: UpdateSettings;
}

type ToggleKey = "PIIMasking" | "deduplicate" | "utcNormalized" | "minify";

const TOGGLES: { key: ToggleKey; label: string; description: string }[] = [
  { key: "PIIMasking", label: "Security & Privacy", description: "Mask emails and phone numbers" },
  { key: "deduplicate", label: "Deduplication", description: "Skip identical system messages" },
  { key: "utcNormalized", label: "UTC Normalization", description: "Force standard UTC timestamps" },
  { key: "minify", label: "Minify Export", description: "Remove whitespaces (smaller file)" },
];

function AccessNote({ format }: { format: string }) {
  if (format !== "ACCDB" && format !== "MDB") return null;
  const download = () => openUrl(hostSettings().access_engine_download_url).catch(() => {});
  return (
    <p className="mb-2 text-[10px] font-semibold text-red-700 dark:text-gray-300">
      Note: To export to {format} format, you must install the Microsoft Access Database Engine (64-bit).{" "}
      <button type="button" onClick={download} className="text-[10px] font-bold text-blue-600 hover:underline">
        Click here to download
      </button>
    </p>
  );
}

function Toggle({ on, label, description, flip }: { on: boolean; label: string; description: string; flip: () => void }) {
  const box = on ? "border-blue-600 bg-blue-600" : "border-gray-300 bg-gray-50 dark:border-gray-600 dark:bg-gray-950";
  return (
    <button type="button" role="checkbox" aria-checked={on} onClick={flip} className="flex items-start gap-2 text-left">
      <span className={`mt-0.5 flex h-3.5 w-3.5 shrink-0 items-center justify-center rounded-sm border ${box}`}>
        {on && <Check className="h-3 w-3 text-white" strokeWidth={3} />}
      </span>
      <span>
        <span className={`block text-[11px] font-bold ${on ? "text-blue-600" : ""}`}>{label}</span>
        <span className="block text-[9px] font-semibold text-gray-600 dark:text-gray-400">{description}</span>
      </span>
    </button>
  );
}

function ScopeSelect({ settings, update }: Props) {
  return (
    <section className="flex-1">
      <SectionHeading>Select Scope</SectionHeading>
      <Panel className="flex flex-col gap-2 p-3">
        <div className="relative">
          <select
            aria-label="Select Scope"
            value={settings.filter}
            onChange={(event) => update({ filter: event.target.value })}
            className="w-full appearance-none rounded border border-gray-300 bg-white px-2 py-1 text-[11px] font-semibold dark:border-gray-700 dark:bg-gray-950"
          >
            {SCOPES.map((scope) => (
              <option key={scope}>{scope}</option>
            ))}
          </select>
          <span className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2 text-[9px] text-gray-500">▼</span>
        </div>
        {settings.filter === "Custom Range..." && (
          <div className="flex items-center gap-2">
            <DateField label="Start Date" value={settings.startDate} onChange={(startDate) => update({ startDate })} />
            <span className="text-gray-400">—</span>
            <DateField label="End Date" value={settings.endDate} onChange={(endDate) => update({ endDate })} />
          </div>
        )}
      </Panel>
    </section>
  );
}

function OutputPath({ settings, update }: Props) {
  const browse = async () => {
    const folder = await dialog.chooseFolder({ defaultPath: settings.destination });
    if (folder) update({ destination: folder });
  };
  return (
    <section className="flex-1">
      <SectionHeading muted>Output Path</SectionHeading>
      <Panel className="flex flex-col gap-1 p-3">
        <span className="text-[10px] font-bold text-gray-500">Select Destination</span>
        <div className="flex gap-2">
          <input
            id="destination"
            readOnly
            value={settings.destination}
            placeholder="Select folder..."
            className="min-w-0 flex-1 rounded border border-gray-300 bg-gray-50 px-2 py-1 text-[9px] font-semibold dark:border-gray-700 dark:bg-gray-950"
          />
          <button
            type="button"
            onClick={() => browse().catch((error) => console.error(error))}
            className="rounded bg-gray-900 px-3 text-[11px] font-bold text-white hover:bg-black dark:bg-gray-800 dark:text-gray-200"
          >
            Browse
          </button>
        </div>
      </Panel>
    </section>
  );
}

export function ConfigureStep({ settings, update }: Props) {
  useEffect(() => {
    checkAccessEngine().then(
      (found) => console.log("Access Engine Check:", found ? "Found" : "Not Found"),
      (error) => console.error("Access Engine Check failed:", error),
    );
  }, []);
  return (
    <div className="flex flex-col gap-3">
      <div>
        <AccessNote format={settings.format} />
        <FormatGrid format={settings.format} choose={(format) => update({ format })} />
      </div>
      <section>
        <SectionHeading>Configuration</SectionHeading>
        <Panel className="grid grid-cols-2 gap-6 p-3 md:grid-cols-4">
          {TOGGLES.map(({ key, label, description }) => (
            <Toggle key={key} on={settings[key]} label={label} description={description} flip={() => update({ [key]: !settings[key] })} />
          ))}
        </Panel>
      </section>
      <div className="flex flex-col gap-6 md:flex-row">
        <ScopeSelect settings={settings} update={update} />
        <OutputPath settings={settings} update={update} />
      </div>
    </div>
  );
}
