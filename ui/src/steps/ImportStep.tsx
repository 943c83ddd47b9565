import { Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { Panel, SectionHeading } from "../components/Section";
import { alert, dialog, DRAG_CANCELLED, DRAG_DROP, DRAG_LEAVE, DRAG_OVER, listen, type DragDropPayload } from "../host";
import { import_folder, import_paths, release_previews, type InFlightImports, type ReadingFile, type SetQueue } from "../lib/importing";
import type { ImportItem, UiSettings, UpdateSettings } from "../lib/settings";
import { PlatformIconPicker } from "./PlatformIconPicker";

interface Props {
  queue: ImportItem[];
  setQueue: SetQueue;
  inFlight: InFlightImports;
  reading: readonly ReadingFile[];
  settings: UiSettings;
  update: UpdateSettings;
}

function useFileDrop(setQueue: SetQueue, inFlight: InFlightImports) {
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    const stops = [
      listen(DRAG_OVER, () => setDragging(true)),
      listen<DragDropPayload>(DRAG_DROP, (payload) => {
        setDragging(false);
        if (Array.isArray(payload?.paths)) import_paths(payload.paths, setQueue, inFlight).catch((e) => console.error(e));
      }),
      listen(DRAG_LEAVE, () => setDragging(false)),
      listen(DRAG_CANCELLED, () => setDragging(false)),
    ];
    return () => stops.forEach((stop) => stop());
  }, [setQueue, inFlight]);
  return dragging;
}

async function addFiles(setQueue: SetQueue, inFlight: InFlightImports) {
  const paths = await dialog.openFiles({ multiple: true, filters: [{ name: "JSON Files", extensions: ["json", "jsonl"] }] });
  if (paths && paths.length > 0) await import_paths(paths, setQueue, inFlight);
}

async function addFolder(setQueue: SetQueue, inFlight: InFlightImports) {
  const folder = await dialog.chooseFolder();
  if (!folder) return;
  await alert(`Selected folder: ${folder}. For automated folder processing, all valid .json and .jsonl files within will be added.`);
  await import_folder(folder, setQueue, inFlight);
}

function ImportButton({ id, image, label, hover, onClick }: { id: string; image: string; label: string; hover: string; onClick: () => void }) {
  return (
    <button
      id={id}
      type="button"
      onClick={onClick}
      className={`flex h-20 w-full flex-col items-center justify-center gap-1 rounded border border-gray-200 bg-gray-50 dark:border-gray-800 dark:bg-gray-950 ${hover}`}
    >
      <img src={image} alt="" className="h-8 w-8" draggable={false} />
      <span className="text-[11px] font-bold">{label}</span>
    </button>
  );
}

function DropOverlay() {
  return (
    <div className="pointer-events-none fixed inset-0 z-[100] bg-blue-600/10 backdrop-blur-[2px]">
      <div className="absolute inset-12 flex flex-col items-center justify-center gap-2 rounded-lg border-4 border-dashed border-blue-600">
        <img src="/upload.svg" alt="" className="h-12 w-12" />
        <h3 className="text-[24px] font-bold text-blue-700">Drop to Import</h3>
        <p className="text-[12px] font-semibold">Release your files to add them to the queue</p>
      </div>
    </div>
  );
}

function EmptyQueue() {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 py-10 text-[12px]">
      <img src="/json.svg" alt="" className="h-12 w-12 opacity-30" />
      <p className="text-gray-500">No data imported yet.</p>
      <p className="text-blue-600">You can drag and drop files in this screen from anywhere</p>
    </div>
  );
}

function QueueTable({ queue, remove }: { queue: ImportItem[]; remove: (id: string) => void }) {
  return (
    <table className="w-full text-left">
      <thead className="sticky top-0 bg-gray-50 text-[10px] font-bold text-gray-500 dark:bg-gray-800 dark:text-gray-400">
        <tr>
          <th className="px-3 py-1.5">Name / Path</th>
          <th className="px-3 py-1.5 text-right">Size</th>
          <th className="px-3 py-1.5 text-center">Action</th>
        </tr>
      </thead>
      <tbody>
        {queue.map((item) => (
          <tr key={item.id} data-queue-item className="border-t border-gray-100 dark:border-gray-800">
            <td className="flex items-center gap-2 px-3 py-1.5">
              <img src="/json.svg" alt="" className="h-5 w-5" />
              <div className="min-w-0">
                <div className="max-w-[200px] truncate text-[12px] font-semibold">{item.name}</div>
                <div className="max-w-[350px] truncate font-mono text-[10px] text-gray-500">{item.path}</div>
              </div>
            </td>
            <td className="px-3 py-1.5 text-right text-[11px] font-semibold">{item.size}</td>
            <td className="px-3 py-1.5 text-center">
              <button type="button" title="Remove" onClick={() => remove(item.id)} className="text-gray-400 hover:text-red-600">
                <Trash2 className="h-3.5 w-3.5" />
              </button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// Shown while a file is read: a large export takes seconds.
function ReadingNote({ name }: { name: string }) {
  return (
    <div role="status" className="flex items-center gap-2 border-b border-gray-200 bg-blue-50 px-3 py-1.5 text-[11px] font-semibold text-blue-700 dark:border-gray-800 dark:bg-blue-900/10 dark:text-blue-300">
      <div className="h-3.5 w-3.5 shrink-0 animate-spin rounded-full border-2 border-blue-600/20 border-t-blue-600" />
      <span className="truncate">Reading {name}…</span>
    </div>
  );
}

function QueuePanel({ queue, setQueue, reading }: { queue: ImportItem[]; setQueue: SetQueue; reading: readonly ReadingFile[] }) {
  const clearAll = async () => {
    const yes = await dialog.ask("Are you sure you want to clear all imported items?", { title: "TollMarch Parlevo", kind: "warning" });
    if (!yes) return;
    release_previews(queue);
    setQueue(() => []);
  };
  const remove = (id: string) => {
    release_previews(queue.filter((item) => item.id === id));
    setQueue((q) => q.filter((item) => item.id !== id));
  };
  return (
    <Panel className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center justify-between border-b border-gray-200 px-3 py-2 dark:border-gray-800">
        <span className="text-[12px] font-bold">Queue Management</span>
        <div className="flex items-center gap-2">
          {queue.length > 0 && (
            <button type="button" onClick={() => clearAll().catch((e) => console.error(e))} className="flex items-center gap-1 text-[11px] font-bold text-red-600">
              <Trash2 className="h-3 w-3" /> Clear All
            </button>
          )}
          <span id="queue-count" className="rounded-full bg-blue-50 px-2 text-[10px] font-bold text-blue-600 dark:bg-blue-900/10">
            {queue.length} total
          </span>
        </div>
      </div>
      {reading.length > 0 && (
        <div id="import-reading">
          {reading.map((file) => (
            <ReadingNote key={file.path} name={file.name} />
          ))}
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-auto">
        {queue.length === 0 ? <EmptyQueue /> : <QueueTable queue={queue} remove={remove} />}
      </div>
    </Panel>
  );
}

export function ImportStep({ queue, setQueue, inFlight, reading, settings, update }: Props) {
  const dragging = useFileDrop(setQueue, inFlight);
  const report = (error: unknown) => console.error(error);
  return (
    <div className="flex h-full gap-5">
      <div className="flex w-56 shrink-0 flex-col gap-2">
        <SectionHeading>Import Data</SectionHeading>
        <Panel className="flex flex-col gap-2 p-2">
          <ImportButton id="btn-add-files" image="/json.svg" label="Add JSON/JSONL Files" hover="hover:border-blue-600" onClick={() => addFiles(setQueue, inFlight).catch(report)} />
          <ImportButton id="btn-add-folder" image="/folder.svg" label="Add Folder" hover="hover:border-amber-500" onClick={() => addFolder(setQueue, inFlight).catch(report)} />
        </Panel>
        <SectionHeading>Source Platform Icon</SectionHeading>
        <Panel className="p-2">
          <PlatformIconPicker selected={settings.icon} iconBase64={settings.iconBase64} onSelect={(icon, iconBase64) => update({ icon, iconBase64 })} />
        </Panel>
        <div className="mt-auto rounded bg-blue-50 p-2 text-[10px] font-semibold text-blue-700 dark:bg-blue-900/10 dark:text-blue-300">
          Tip: Choose the source icon to match your input data platform.
        </div>
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <SectionHeading>Import Items Queue</SectionHeading>
        <QueuePanel queue={queue} setQueue={setQueue} reading={reading} />
      </div>
      {dragging && <DropOverlay />}
    </div>
  );
}
