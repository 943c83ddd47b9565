// The custom range's date fields: MM/DD/YYYY on screen, "%Y-%m-%d" for the engine.

// Rewrites typed text: digits only, "/" after the month and the day, at most 4 year digits.
export function format_typed_date(typed: string): string {
  let value = typed.replace(/\D/g, "");
  if (value.length > 2) value = `${value.slice(0, 2)}/${value.slice(2)}`;
  if (value.length > 5) value = `${value.slice(0, 5)}/${value.slice(5, 9)}`;
  return value;
}

// The calendar picker gives year-month-day; the field shows month/day/year.
export function picked_to_field(picked: string): string {
  const [year, month, day] = picked.split("-");
  return year && month && day ? `${month}/${day}/${year}` : "";
}

export function field_to_picker(field: string): string {
  const match = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(field);
  return match ? `${match[3]}-${match[1]}-${match[2]}` : "";
}

// What the engine reads: a complete MM/DD/YYYY becomes YYYY-MM-DD; anything else goes as it is,
// so an unfinished date still leaves the range unapplied, as the engine does for any text it cannot read.
export function field_to_engine_date(field: string): string {
  return field_to_picker(field) || field;
}
