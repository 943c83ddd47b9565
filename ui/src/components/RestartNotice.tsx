import { TriangleAlert, X } from "lucide-react";

// One line under the title bar: the view was restarted after its web process ended.
export function RestartNotice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div
      role="alert"
      id="restart-notice"
      className="flex shrink-0 items-center gap-2 border-b border-amber-400 bg-amber-50 px-3 py-1 text-[11px] font-semibold text-amber-900 dark:border-amber-900 dark:bg-amber-900/20 dark:text-amber-400"
    >
      <TriangleAlert className="h-3.5 w-3.5 shrink-0 text-amber-600" />
      <span className="min-w-0 flex-1 truncate">{text}</span>
      <button type="button" title="Dismiss" onClick={onDismiss} className="rounded p-0.5 hover:bg-amber-400/20 dark:hover:bg-amber-900/40">
        <X className="h-3 w-3" />
      </button>
    </div>
  );
}
