import { Calendar } from "lucide-react";
import { field_to_picker, format_typed_date, picked_to_field } from "../lib/dateField";

interface Props {
  label: string;
  value: string;
  onChange: (text: string) => void;
}

export function DateField({ label, value, onChange }: Props) {
  return (
    <label className="relative flex-1">
      <span className="sr-only">{label}</span>
      <input
        type="text"
        aria-label={label}
        placeholder="MM/DD/YYYY"
        maxLength={10}
        value={value}
        onChange={(event) => onChange(format_typed_date(event.target.value))}
        className="w-full rounded border border-gray-300 bg-white py-1 pr-7 pl-2 text-[11px] font-semibold dark:border-gray-700 dark:bg-gray-950"
      />
      <span className="absolute top-1/2 right-1.5 h-4 w-4 -translate-y-1/2" title="Open Calendar Picker">
        <Calendar className="pointer-events-none absolute inset-0 h-4 w-4 text-gray-500" />
        <input
          type="date"
          aria-label={`${label} calendar`}
          title="Open Calendar Picker"
          value={field_to_picker(value)}
          onChange={(event) => event.target.value && onChange(picked_to_field(event.target.value))}
          className="absolute inset-0 h-4 w-4 cursor-pointer opacity-0"
        />
      </span>
    </label>
  );
}
