import type { ReactNode } from "react";
import { useFocusTrap } from "./useFocusTrap";

// The darker overlay of the about box and the advanced settings: only a click outside closes it,
// and Escape does nothing.
export function OverlayBox({ onClose, maxWidth, maxHeight, label, animation, children }: {
  onClose: () => void;
  maxWidth: number;
  maxHeight: string;
  label: string;
  animation: string;
  children: ReactNode;
}) {
  const ref = useFocusTrap<HTMLDivElement>();
  return (
    <div
      ref={ref}
      tabIndex={-1}
      role="dialog"
      aria-modal="true"
      aria-label={label}
      data-overlay
      className="fixed inset-0 z-[60] flex items-center justify-center bg-black/60 p-4 outline-none backdrop-blur-[2px]"
      onClick={(event) => event.target === event.currentTarget && onClose()}
    >
      <div
        className={`flex w-full flex-col overflow-hidden rounded-md border border-gray-200 bg-white text-[#323130] shadow-[0_30px_70px_-20px_rgb(0_0_0/0.5)] dark:border-[#3d3d3d] dark:bg-[#1f1f1f] dark:text-white ${animation}`}
        style={{ maxWidth, maxHeight }}
      >
        {children}
      </div>
    </div>
  );
}
