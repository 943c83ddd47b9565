import { fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import App from "../src/App";
import { card_opens_left, output_formats } from "../src/lib/formats";
import { installFakeHost } from "./fakeHost";

beforeEach(() => {
  installFakeHost({ check_access_engine: () => false });
});

const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

function showConfigure() {
  render(<App />);
  press("Next");
  press("Next");
  return screen.getByRole("radiogroup", { name: "Format" });
}

describe("the format grid", () => {
  it("is a group of radio buttons, one per format, the chosen one checked", () => {
    const group = showConfigure();
    const radios = within(group).getAllByRole("radio");
    expect(radios.map((radio) => radio.getAttribute("aria-label"))).toEqual(output_formats.map((format) => format.id));
    expect(radios.filter((radio) => (radio as HTMLInputElement).checked).map((radio) => radio.getAttribute("aria-label"))).toEqual(["PDF"]);
    fireEvent.click(within(group).getByRole("radio", { name: "SQL Script" }));
    expect(within(group).getByRole("radio", { name: "SQL Script" })).toBeChecked();
    expect(within(group).getByRole("radio", { name: "PDF" })).not.toBeChecked();
    expect(within(group).getByRole("radio", { name: "EPUB" })).toHaveAccessibleDescription(/e-book format optimized for Kindle and iBooks\./);
  });

  it("opens the hover cards of the 4th and 5th of each five and the last three of each ten to the left", () => {
    showConfigure();
    const left = ["RTF", "OTT", "MARKDOWN", "XLSX", "XLS", "XML", "YAML", "SQL Script", "SQLite", "DB",
      "PARQUET", "EPUB", "AVRO", "MSGPACK", "PROTOBUF", "VCARD", "ICS"];
    expect(output_formats.filter((_, index) => card_opens_left(index)).map((format) => format.id)).toEqual(left);
    const drawnLeft = screen.getAllByRole("tooltip").filter((card) => card.classList.contains("right-full"));
    expect(drawnLeft.map((card) => card.querySelector(":scope > div > span")!.textContent)).toEqual(left);
  });
});
