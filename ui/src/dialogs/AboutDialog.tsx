import { X } from "lucide-react";
import { hostSettings } from "../host";
import { OverlayBox } from "./OverlayBox";

export function AboutDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  return (
    <OverlayBox onClose={onClose} maxWidth={672} maxHeight="90%" label="About TollMarch" animation="animate-[slide-zoom-in_250ms_ease-out] bg-white/95 dark:bg-[#1f1f1f]/95">
      <div className="flex items-center justify-between px-6 pt-5">
        <h2 className="text-[18px] font-bold">About TollMarch</h2>
        <button type="button" aria-label="Close" onClick={onClose} className="text-gray-400 hover:text-gray-600">
          <X className="h-5 w-5" />
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-5">
        <div className="flex items-center gap-4">
          <div className="relative">
            <div className="absolute inset-0 rounded-full bg-blue-500/40 blur-xl" />
            <img src="/logo.png" alt="TollMarch" className="relative h-16 w-16" />
          </div>
          <span className="text-[36px] font-bold text-[#25306a] dark:text-blue-300">TollMarch</span>
        </div>
        <p className="mt-5 text-[10px] font-semibold text-[#277ab9]">Product</p>
        <p className="text-[15px] font-bold">TollMarch Parlevo</p>
        <p className="text-[12px] font-bold text-gray-800 dark:text-gray-300">Version {hostSettings().version}</p>
      </div>
      <div className="flex justify-end px-6 pb-5">
        <button type="button" onClick={onClose} className="rounded bg-blue-600 px-6 py-1.5 text-[12px] font-bold text-white hover:bg-blue-700">
          OK
        </button>
      </div>
    </OverlayBox>
  );
}
