import { X } from "lucide-react";
import { useEffect, type ReactNode } from "react";
import { useFocusTrap } from "./useFocusTrap";

interface Props {
  open: boolean;
  onClose: () => void;
  title: string;
  maxWidth?: number;
  children: ReactNode;
}

export function useEscape(active: boolean, action: () => void) {
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && action();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, action]);
}

export function ModalFrame({ open, onClose, title, maxWidth = 448, children }: Props) {
  useEscape(open, onClose);
  if (!open) return null;
  return (
    <ModalBox onClose={onClose} title={title} maxWidth={maxWidth}>
      {children}
    </ModalBox>
  );
}

// Mounted only while open, so the focus trap lives as long as the dialog.
function ModalBox({ onClose, title, maxWidth, children }: Omit<Props, "open">) {
  const ref = useFocusTrap<HTMLDivElement>();
  return (
    <div ref={ref} tabIndex={-1} className="fixed inset-0 z-50 flex items-center justify-center p-4 outline-none" role="dialog" aria-modal="true" aria-label={title}>
      <div data-overlay className="absolute inset-0 animate-[fade-in_300ms_ease-out] bg-black/40 backdrop-blur-[2px]" onClick={onClose} />
      <div
        className="relative w-full animate-[zoom-in_200ms_ease-out] overflow-hidden rounded border-2 border-blue-600 bg-white shadow-2xl dark:border-blue-500 dark:bg-gray-900"
        style={{ maxWidth }}
      >
        <div className="flex items-center justify-between border-b border-gray-200 bg-gray-50 px-3 py-2 dark:border-gray-700 dark:bg-gray-800/50">
          <span className="border-l-4 border-blue-600 pl-2 text-[10px] font-bold text-gray-400">{title}</span>
          <button type="button" aria-label="Close" onClick={onClose} className="text-gray-400 hover:text-red-600">
            <X className="h-3 w-3" />
          </button>
        </div>
        <div className="p-6">{children}</div>
      </div>
    </div>
  );
}
