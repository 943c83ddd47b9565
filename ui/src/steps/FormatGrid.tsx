import { FormatIcon } from "../components/FormatIcon";
import { Panel, SectionHeading } from "../components/Section";
import { output_formats, type FormatEntry } from "../lib/formats";

// Hover cards of the last entries of a row open to the left, so they stay inside the window.
function cardSide(index: number) {
  const left5 = index % 5 >= 3 ? "max-lg:right-full max-lg:mr-2" : "max-lg:left-full max-lg:ml-2";
  const left10 = index % 10 >= 7 ? "lg:right-full lg:mr-2" : "lg:left-full lg:ml-2";
  return `${left5} ${left10}`;
}

function arrowSide(index: number) {
  const left5 = index % 5 >= 3 ? "max-lg:-right-1" : "max-lg:-left-1";
  const left10 = index % 10 >= 7 ? "lg:-right-1" : "lg:-left-1";
  return `${left5} ${left10}`;
}

function HoverCard({ format, index }: { format: FormatEntry; index: number }) {
  return (
    <div
      role="tooltip"
      className={`pointer-events-none invisible absolute top-1/2 z-30 w-40 -translate-y-1/2 scale-90 rounded border border-blue-600 bg-white p-2 opacity-0 shadow-lg transition-all group-hover:visible group-hover:scale-100 group-hover:opacity-100 dark:bg-gray-950 ${cardSide(index)}`}
    >
      <span className={`absolute top-1/2 h-2 w-2 -translate-y-1/2 rotate-45 bg-blue-600 ${arrowSide(index)}`} />
      <div className="flex items-center justify-between">
        <span className="text-[10px] font-bold">{format.id}</span>
        <span className="rounded bg-blue-600 px-1 text-[8px] font-bold text-white">{format.category}</span>
      </div>
      <p className="mt-1 text-[9px] font-semibold text-gray-500">{format.info}</p>
    </div>
  );
}

function FormatOption({ format, index, chosen, choose }: { format: FormatEntry; index: number; chosen: boolean; choose: () => void }) {
  const circle = chosen
    ? "border-blue-600 bg-white dark:bg-gray-900"
    : "border-gray-400 bg-gray-50 dark:bg-gray-950";
  return (
    <button type="button" data-format={format.id} onClick={choose} className="group relative flex items-center gap-1.5 text-left">
      <span className={`flex h-4 w-4 shrink-0 items-center justify-center rounded-full border-2 ${circle}`}>
        {chosen && <span className="h-2 w-2 rounded-full bg-blue-600" />}
      </span>
      <FormatIcon format={format} />
      <span className={`text-[12px] whitespace-nowrap ${chosen ? "font-semibold text-gray-900 dark:text-white" : "font-bold opacity-80"}`}>
        {format.id}
      </span>
      <HoverCard format={format} index={index} />
    </button>
  );
}

export function FormatGrid({ format, choose }: { format: string; choose: (id: string) => void }) {
  return (
    <section>
      <SectionHeading>Format</SectionHeading>
      <Panel className="grid grid-cols-5 gap-x-2 gap-y-3 p-3 lg:grid-cols-10">
        {output_formats.map((entry, index) => (
          <FormatOption key={entry.id} format={entry} index={index} chosen={entry.id === format} choose={() => choose(entry.id)} />
        ))}
      </Panel>
    </section>
  );
}
