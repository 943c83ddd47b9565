import { TriangleAlert } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Panel, SectionHeading } from "../components/Section";
import { exportPreview } from "../host";
import { line_count, pretty_text, record_count } from "../lib/jsonView";
import type { ImportItem } from "../lib/settings";
import { JsonLines, type LineSource } from "./JsonLines";

function Spinner() {
  return (
    <Panel className="flex h-full items-center justify-center">
      <div data-testid="preview-spinner" className="h-8 w-8 animate-spin rounded-full border-2 border-blue-600/20 border-t-blue-600" />
    </Panel>
  );
}

function ItemList({ queue, selected, select }: { queue: ImportItem[]; selected: string; select: (id: string) => void }) {
  return (
    <div className="flex w-64 shrink-0 flex-col gap-1">
      <SectionHeading>Available Items</SectionHeading>
      <Panel className="flex min-h-0 flex-1 flex-col">
        <div className="flex justify-between border-b border-gray-200 px-3 py-1.5 text-[11px] font-bold dark:border-gray-800">
          <span>Files</span>
          <span className="text-blue-600">{queue.length} Total</span>
        </div>
        <div className="min-h-0 flex-1 overflow-auto">
          {queue.map((item) => {
            const chosen = item.id === selected;
            const look = chosen
              ? "border-blue-600 bg-blue-50 text-blue-600 dark:bg-blue-900/10"
              : "border-transparent hover:bg-white dark:hover:bg-gray-800";
            return (
              <button key={item.id} type="button" data-preview-item onClick={() => select(item.id)} className={`flex w-full items-center gap-2 border-l-4 px-2 py-1.5 text-left ${look}`}>
                <img src="/json.svg" alt="" className="h-5 w-5" />
                <div className="min-w-0">
                  <div className="truncate text-[8px] font-bold">{item.name}</div>
                  <div className="text-[8px] font-semibold text-gray-500">Size: {item.size}</div>
                </div>
              </button>
            );
          })}
        </div>
      </Panel>
    </div>
  );
}

function Unparsed() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-1 p-6">
      <TriangleAlert className="h-8 w-8 text-amber-500" />
      <p className="text-[10px] text-gray-400">Unable to parse JSON data</p>
      <p className="text-[8px] text-gray-500">The imported file may contain invalid JSON syntax.</p>
    </div>
  );
}

// The counts and the lines of the selected item: the page's own for a small export, the native
// side's for a large one.
function useItemText(item: ImportItem): { records: number; source: LineSource } {
  return useMemo(() => {
    const native = item.preview;
    if (native) {
      const fetch = (from: number, count: number) => exportPreview.lines(item.path, from, count);
      return { records: native.records, source: { count: native.lines, fetch } };
    }
    const pretty = pretty_text(item.data);
    const local = pretty === null ? [] : pretty.split("\n");
    return { records: record_count(item.data), source: { count: line_count(pretty), local } };
  }, [item]);
}

function JsonPanel({ item }: { item: ImportItem }) {
  const { records, source } = useItemText(item);
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-1">
      <SectionHeading>JSON Data Preview</SectionHeading>
      <Panel className="flex min-h-0 flex-1 flex-col">
        <div className="flex items-center justify-between border-b border-gray-200 px-3 py-1.5 dark:border-gray-800">
          <div className="flex min-w-0 items-center gap-2">
            <img src="/json.svg" alt="" className="h-4 w-4" />
            <span className="truncate text-[11px] font-bold">{item.name}</span>
          </div>
          <div className="flex items-center gap-3 text-[10px] font-semibold text-gray-500">
            <span id="record-count">{records} Records</span>
            <span id="line-count">{source.count} Lines</span>
            <span className="text-[8px] font-bold text-blue-600">Preview Mode</span>
          </div>
        </div>
        {source.count === 0 ? (
          <div className="min-h-0 flex-1 overflow-auto font-mono text-[11px] leading-[1.625]">
            <Unparsed />
          </div>
        ) : (
          <JsonLines key={item.id} source={source} />
        )}
      </Panel>
    </div>
  );
}

export function PreviewStep({ queue }: { queue: ImportItem[] }) {
  const [selected, setSelected] = useState("");
  useEffect(() => {
    if (!queue.some((item) => item.id === selected)) setSelected(queue[0]?.id ?? "");
  }, [queue, selected]);
  const item = queue.find((entry) => entry.id === selected);
  if (!item) return <Spinner />;
  return (
    <div className="flex h-full gap-2">
      <ItemList queue={queue} selected={selected} select={setSelected} />
      <JsonPanel item={item} />
    </div>
  );
}
