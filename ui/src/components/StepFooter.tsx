import { ArrowLeft, ArrowRight, Loader2, Play, Settings2, Terminal } from "lucide-react";
import type { ModalId } from "../lib/settings";

interface Props {
  step: number;
  onBack: () => void;
  onNext: () => void;
  onConvert: () => void;
  // A cancelled batch is letting its running file finish: Convert waits for it.
  finishing: boolean;
  openModal: (modal: ModalId) => void;
}

const filled = "flex items-center gap-1.5 rounded bg-blue-600 px-4 py-1.5 text-[11px] font-bold text-white hover:bg-blue-700";
const outlined =
  "flex items-center gap-1.5 rounded border border-blue-600 px-4 py-1.5 text-[11px] font-bold text-blue-600 hover:bg-blue-50 dark:hover:bg-blue-900/10";
const plain =
  "flex items-center gap-1.5 rounded border border-gray-300 px-4 py-1.5 text-[11px] font-bold text-gray-700 hover:bg-gray-100 dark:border-gray-700 dark:text-gray-300 dark:hover:bg-gray-800";

export function StepFooter({ step, onBack, onNext, onConvert, finishing, openModal }: Props) {
  return (
    <footer className="relative z-10 flex h-12 shrink-0 items-center justify-between border-t border-gray-200 bg-white px-3 dark:border-gray-800 dark:bg-gray-900">
      <div className="w-32">
        {step > 1 && (
          <button type="button" className={plain} onClick={onBack}>
            <ArrowLeft className="h-3.5 w-3.5" /> Back
          </button>
        )}
      </div>
      {step === 3 && (
        <div className="flex items-center gap-2">
          {finishing ? (
            <button type="button" id="btn-convert" className={`${filled} cursor-wait opacity-70`} disabled aria-busy="true">
              <Loader2 className="h-3.5 w-3.5 animate-spin" /> Finishing the current file...
            </button>
          ) : (
            <button type="button" id="btn-convert" className={filled} onClick={onConvert}>
              <Play className="h-3.5 w-3.5" /> Convert
            </button>
          )}
          <button type="button" className={outlined} onClick={() => openModal("log")}>
            <Terminal className="h-3.5 w-3.5" /> Show Log
          </button>
        </div>
      )}
      <div className="flex w-32 items-center justify-end gap-2">
        {step === 3 && (
          <button type="button" title="Forensic Export Settings" className={plain} onClick={() => openModal("forensic")}>
            <Settings2 className="h-3.5 w-3.5" /> Advanced
          </button>
        )}
        {step < 3 && (
          <button type="button" className={filled} onClick={onNext}>
            Next <ArrowRight className="h-3.5 w-3.5" />
          </button>
        )}
      </div>
    </footer>
  );
}
