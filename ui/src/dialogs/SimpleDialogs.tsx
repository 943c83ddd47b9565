import { ArrowLeft, CircleCheck, FolderOpen, Loader2, TriangleAlert } from "lucide-react";
import { alert, closeApp, hostSettings, openFolder, openUrl } from "../host";
import type { BatchResult } from "../lib/settings";
import { ModalFrame } from "./ModalFrame";

const bordered =
  "flex-1 rounded border border-gray-300 py-2 text-[11px] font-semibold hover:bg-gray-50 dark:border-gray-700 dark:hover:bg-gray-800";

export function ExitDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const exitNow = async () => {
    await openUrl(hostSettings().exit_page_url).catch((error) => console.error(error));
    await closeApp();
  };
  return (
    <ModalFrame open={open} onClose={onClose} title="Exit Application">
      <div className="flex flex-col items-center gap-2 text-center">
        <TriangleAlert className="h-8 w-8 text-red-600" />
        <p className="text-[12px] font-bold">Are you sure you want to exit?</p>
        <p className="text-[10px] font-semibold text-gray-400">Unsaved conversion progress will be lost.</p>
        <div className="mt-3 flex w-full gap-2">
          <button type="button" className={bordered} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="flex-1 rounded bg-red-600 py-2 text-[11px] font-semibold text-white hover:bg-red-700" onClick={() => exitNow().catch((e) => console.error(e))}>
            Exit Now
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}

// While the batch runs; only Cancel and the batch itself close it.
export function ProgressDialog({ open, currentFile, onCancel }: { open: boolean; currentFile: string; onCancel: () => void }) {
  return (
    <ModalFrame open={open} onClose={() => {}} title="Processing Data">
      <div className="flex flex-col items-center gap-2 text-center">
        <Loader2 className="h-8 w-8 animate-spin text-blue-600" />
        <p className="text-[14px] font-medium">Converting files...</p>
        <p id="current-file" className="w-full truncate text-[10px] text-gray-400">
          {currentFile}
        </p>
        <button type="button" onClick={onCancel} className="mt-2 rounded border border-gray-300 px-6 py-1.5 text-[11px] font-semibold hover:border-red-600 hover:text-red-600 dark:border-gray-700">
          Cancel
        </button>
      </div>
    </ModalFrame>
  );
}

function Figure({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="flex-1 rounded border border-gray-200 bg-gray-50 p-2 text-center dark:border-gray-700 dark:bg-gray-800">
      <div className="text-[8px] font-black text-gray-400 uppercase">{label}</div>
      <div data-figure={label} className="text-[10px] font-black text-blue-600">
        {value}
      </div>
    </div>
  );
}

interface SuccessProps {
  open: boolean;
  result: BatchResult;
  format: string;
  destination: string;
  onConvertMore: () => void;
}

export function SuccessDialog({ open, result, format, destination, onConvertMore }: SuccessProps) {
  const openExplorer = () => openFolder(destination).catch(() => alert(`Files exported to: ${destination}`));
  return (
    <ModalFrame open={open} onClose={onConvertMore} title="Conversion Successful">
      <div className="flex flex-col items-center gap-3 text-center">
        <CircleCheck className="h-12 w-12 text-green-500" />
        <p className="text-[14px] font-bold">Task Completed</p>
        <div className="flex w-full gap-2">
          <Figure label="Files" value={result.fileCount} />
          <Figure label="Time" value={result.timeTaken} />
          <Figure label="Format" value={format} />
        </div>
        <button type="button" onClick={openExplorer} className="flex w-full items-center justify-center gap-2 rounded bg-blue-600 py-2 text-[11px] font-bold text-white hover:bg-blue-700">
          <FolderOpen className="h-4 w-4" /> Open in Explorer
        </button>
        <button type="button" onClick={onConvertMore} className={`${bordered} flex w-full items-center justify-center gap-2`}>
          <ArrowLeft className="h-4 w-4" /> Convert More Files
        </button>
      </div>
    </ModalFrame>
  );
}
