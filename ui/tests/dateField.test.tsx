import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { DateField } from "../src/components/DateField";
import { field_to_engine_date, format_typed_date, picked_to_field } from "../src/lib/dateField";

describe("format_typed_date", () => {
  it.each([
    ["12312024", "12/31/2024"],
    ["1a2b", "12"],
    ["123", "12/3"],
    ["12/31", "12/31"],
    ["1231202499", "12/31/2024"],
    ["", ""],
  ])("%j shows %j", (typed, shown) => expect(format_typed_date(typed)).toBe(shown));
});

describe("dates for the engine", () => {
  it.each([
    ["03/05/2024", "2024-03-05"],
    ["", ""],
    ["12/3", "12/3"],
  ])("%j is sent as %j", (field, sent) => expect(field_to_engine_date(field)).toBe(sent));

  it("shows a picked date in the field's form", () => {
    expect(picked_to_field("2024-03-05")).toBe("03/05/2024");
  });
});

function Harness() {
  const [value, setValue] = useState("");
  return <DateField label="Start Date" value={value} onChange={setValue} />;
}

describe("DateField", () => {
  it("rewrites what is typed", async () => {
    render(<Harness />);
    const field = screen.getByLabelText("Start Date");
    await userEvent.type(field, "12312024");
    expect(field).toHaveValue("12/31/2024");
    expect(field).toHaveAttribute("placeholder", "MM/DD/YYYY");
    expect(field).toHaveAttribute("maxLength", "10");
  });

  it("takes a date from the calendar picker", () => {
    render(<Harness />);
    fireEvent.change(screen.getByLabelText("Start Date calendar"), { target: { value: "2024-03-05" } });
    expect(screen.getByLabelText("Start Date")).toHaveValue("03/05/2024");
  });
});
