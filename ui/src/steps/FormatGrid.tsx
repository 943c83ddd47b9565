import { useId } from "react";
import { FormatIcon } from "../components/FormatIcon";
import { Panel, SectionHeading } from "../components/Section";
import { card_opens_left, output_formats, type FormatEntry } from "../lib/formats";

function HoverCard({ id, format, opensLeft }: { id: string; format: FormatEntry; opensLeft: boolean }) {
  return (
    <div
      id={id}
      role="tooltip"
      className={`pointer-events-none invisible absolute top-1/2 z-30 w-40 -translate-y-1/2 scale-90 rounded border border-blue-600 bg-white p-2 opacity-0 shadow-lg transition-all group-hover:visible group-hover:scale-100 group-hover:opacity-100 dark:bg-gray-950 ${opensLeft ? "right-full mr-2" : "left-full ml-2"}`}
    >
      <span className={`absolute top-1/2 h-2 w-2 -translate-y-1/2 rotate-45 bg-blue-600 ${opensLeft ? "-right-1" : "-left-1"}`} />
      <div className="flex items-center justify-between">
        <span className="text-[10px] font-bold">{format.id}</span>
        <span className="rounded bg-blue-600 px-1 text-[8px] font-bold text-white">{format.category}</span>
      </div>
      <p className="mt-1 text-[9px] font-semibold text-gray-500">{format.info}</p>
    </div>
  );
}

// A real radio button, hidden behind the drawn circle, so keyboards and screen readers see a radio group.
function FormatOption({ format, index, chosen, choose }: { format: FormatEntry; index: number; chosen: boolean; choose: () => void }) {
  const cardId = useId();
  const circle = chosen
    ? "border-blue-600 bg-white dark:bg-gray-900"
    : "border-gray-400 bg-gray-50 dark:bg-gray-950";
  return (
    <label data-format={format.id} className="group relative flex cursor-pointer items-center gap-1.5">
      <input
        type="radio"
        name="format"
        value={format.id}
        checked={chosen}
        onChange={choose}
        aria-label={format.id}
        aria-describedby={cardId}
        className="peer sr-only"
      />
      <span className={`flex h-4 w-4 shrink-0 items-center justify-center rounded-full border-2 peer-focus-visible:ring-2 peer-focus-visible:ring-blue-400 ${circle}`}>
        {chosen && <span className="h-2 w-2 rounded-full bg-blue-600" />}
      </span>
      <FormatIcon format={format} />
      <span className={`text-[12px] whitespace-nowrap ${chosen ? "font-semibold text-gray-900 dark:text-white" : "font-bold opacity-80"}`}>
        {format.id}
      </span>
      <HoverCard id={cardId} format={format} opensLeft={card_opens_left(index)} />
    </label>
  );
}

// Columns as wide as their widest entry, so no label runs into its neighbour; ten of them from a
// window width that holds ten such columns with room to spare (1024 px does not).
export function FormatGrid({ format, choose }: { format: string; choose: (id: string) => void }) {
  return (
    <section>
      <SectionHeading>Format</SectionHeading>
      <Panel role="radiogroup" aria-label="Format" className="grid grid-cols-[repeat(5,auto)] gap-x-2 gap-y-3 p-3 xl:grid-cols-[repeat(10,auto)]">
        {output_formats.map((entry, index) => (
          <FormatOption key={entry.id} format={entry} index={index} chosen={entry.id === format} choose={() => choose(entry.id)} />
        ))}
      </Panel>
    </section>
  );
}
