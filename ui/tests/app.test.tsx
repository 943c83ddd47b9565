import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import App from "../src/App";
import { activity_log_snapshot } from "../src/lib/activityLog";
import { CANCELLED_BATCH_DONE } from "../src/lib/batch";
import { commandsCalled, installFakeHost, keepSession, keptParts, type FakeHost } from "./fakeHost";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost({ check_access_engine: () => false });
});

const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const messages = () => activity_log_snapshot().map((entry) => `${entry.type}: ${entry.message}`);
const queued = (name: string) => ({ id: name, name, type: "File", size: "0.1 KB", path: `/in/${name}`, data: null });
const escape = () => fireEvent.keyDown(window, { key: "Escape" });

describe("the page", () => {
  it("starts with the default destination in the log", async () => {
    render(<App />);
    await waitFor(() => expect(activity_log_snapshot()).toHaveLength(1));
    expect(activity_log_snapshot()[0].message).toBe("Default destination set to: /home/ana/Desktop/TollMarch_JSON_Exports");
  });

  it("shows the footer's buttons by step and asks for the Access engine at each visit of step 3", async () => {
    render(<App />);
    expect(screen.queryByRole("button", { name: /Back/ })).toBeNull();
    press("Next");
    press("Next");
    expect(screen.queryByRole("button", { name: /Next/ })).toBeNull();
    for (const name of ["Convert", "Show Log", "Advanced"]) expect(screen.getByRole("button", { name })).toBeInTheDocument();
    press("Back");
    expect(screen.queryByRole("button", { name: "Convert" })).toBeNull();
    press("Next");
    await waitFor(() => expect(commandsCalled(host).filter((c) => c === "check_access_engine")).toHaveLength(2));
  });

  it.each([
    ["Close", "Exit Application", true],
    ["Help / Documentation", "Advanced User Guidance", true],
    ["About Application", "About TollMarch", false],
  ])("Escape in the dialog of %s closes it: %s", (button, title, closes) => {
    render(<App />);
    fireEvent.click(screen.getByTitle(button));
    expect(screen.getByRole("dialog", { name: title })).toBeInTheDocument();
    escape();
    expect(screen.queryByRole("dialog", { name: title }) === null).toBe(closes);
  });

  it("shows the build's version, as the native side gives it, in the About dialog", () => {
    render(<App />);
    fireEvent.click(screen.getByTitle("About Application"));
    expect(screen.getByRole("dialog", { name: "About TollMarch" })).toHaveTextContent("Version 9.8.7");
  });

  it("keeps the advanced switches however the dialog is closed, and counts them", () => {
    render(<App />);
    press("Next");
    press("Next");
    press("Advanced");
    for (const name of ["SHA-256 Hashing", "Audit Logging", "Metadata Extraction", "Delete Highlighting"])
      fireEvent.click(screen.getByRole("switch", { name }));
    expect(screen.getByText("Forensic Integrity Level: 4/4 Active")).toBeInTheDocument();
    escape();
    expect(screen.getByRole("dialog", { name: "Advance Settings" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("dialog", { name: "Advance Settings" }));
    expect(screen.queryByRole("dialog", { name: "Advance Settings" })).toBeNull();
    press("Advanced");
    expect(screen.getByText("Forensic Integrity Level: 4/4 Active")).toBeInTheDocument();
  });

  it("shows the Access note only for the Access formats", () => {
    render(<App />);
    press("Next");
    press("Next");
    fireEvent.click(screen.getByRole("radio", { name: "MDB" }));
    expect(screen.getByText(/Note: To export to MDB format/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("radio", { name: "CSV" }));
    expect(screen.queryByText(/Note: To export to/)).toBeNull();
  });

  it("reopens the guidance on the tab last shown", () => {
    render(<App />);
    fireEvent.click(screen.getByTitle("Help / Documentation"));
    press("Formats");
    escape();
    fireEvent.click(screen.getByTitle("Help / Documentation"));
    expect(screen.getByText("e-book format optimized for Kindle and iBooks.")).toBeInTheDocument();
  });

  it("shows an empty console with its buttons disabled, then clears a full one", async () => {
    render(<App />);
    await waitFor(() => expect(activity_log_snapshot()).toHaveLength(1));
    press("Next");
    press("Next");
    press("Show Log");
    expect(screen.getByText("Total Events: 1")).toBeInTheDocument();
    press("Clear Console");
    expect(screen.getByText("Total Events: 0")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Download Log" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clear Console" })).toBeDisabled();
  });

  it("shows the spinner on the preview of an empty queue and the counts of an unparsed file", async () => {
    host.handlers["host.dialog_open"] = () => ["/in/bad.json"];
    host.handlers["host.fs_read_text"] = () => "{oops";
    render(<App />);
    press("Next");
    expect(screen.getByTestId("preview-spinner")).toBeInTheDocument();
    press("Back");
    await act(async () => press("Add JSON/JSONL Files"));
    await waitFor(() => expect(screen.getByText("1 total")).toBeInTheDocument());
    press("Next");
    expect(screen.getByText("0 Records")).toBeInTheDocument();
    expect(screen.getByText("0 Lines")).toBeInTheDocument();
    expect(screen.getByText("Unable to parse JSON data")).toBeInTheDocument();
    expect(screen.getAllByText("Preview Mode")).toHaveLength(1);
  });

  it("previews a small export from the page's own text, every line numbered and coloured", async () => {
    host.handlers["host.dialog_open"] = () => ["/in/small.json"];
    host.handlers["host.fs_read_text"] = () => '{"a": [1, 2], "b": "<i>"}';
    render(<App />);
    await act(async () => press("Add JSON/JSONL Files"));
    await waitFor(() => expect(screen.getByText("1 total")).toBeInTheDocument());
    press("Next");
    expect(screen.getByText("7 Lines")).toBeInTheDocument();
    const pre = screen.getByTestId("json-scroller").querySelector("pre")!;
    expect([...pre.children].map((row) => row.textContent)).toEqual(['{', '  "a": [', "    1,", "    2", "  ],", '  "b": "<i>"', "}"]);
    expect(screen.getByText('"<i>"')).toHaveClass("json-string");
    for (const n of [1, 7]) expect(screen.getByText(String(n), { selector: "div" })).toBeInTheDocument();
    expect(commandsCalled(host)).not.toContain("host.preview_lines");
  });

  it("previews a large export from the lines the native side keeps, asking only for those in view", async () => {
    host.handlers["host.dialog_open"] = () => ["/in/big.json"];
    host.handlers["host.fs_size"] = () => 100 * 1024 * 1024;
    host.handlers["host.preview_open"] = () => ({ parsed: true, records: 394240, lines: 5_000_000, textUnits: 1024 });
    host.handlers["host.preview_lines"] = ({ from, count }) =>
      Array.from({ length: Number(count) }, (_, i) => (Number(from) + i === 0 ? "[" : `  {"n": ${Number(from) + i}},`));
    host.handlers["host.preview_close"] = () => null;
    render(<App />);
    await act(async () => press("Add JSON/JSONL Files"));
    await waitFor(() => expect(screen.getByText("1 total")).toBeInTheDocument());
    press("Next");
    expect(screen.getByText("394240 Records")).toBeInTheDocument();
    expect(screen.getByText("5000000 Lines")).toBeInTheDocument();
    await waitFor(() => expect(screen.getAllByText('"n":').length).toBeGreaterThan(10));
    expect(screen.getAllByText('"n":')[0]).toHaveClass("json-key");
    const asked = () => host.calls.filter((call) => call.command === "host.preview_lines").map((call) => call.args);
    expect(asked()).toEqual([{ path: "/in/big.json", from: 0, count: 256 }]);

    const scroller = screen.getByTestId("json-scroller");
    const firstDrawn = () => Number(scroller.querySelector("pre")!.dataset.firstLine);
    fireEvent.wheel(scroller, { deltaY: 1000 });
    expect(firstDrawn()).toBe(35); // the wheel moves through the text by its own pixels, not the bar's
    fireEvent.keyDown(scroller, { key: "Home" });
    expect(firstDrawn()).toBe(0);
    Object.defineProperty(scroller, "scrollTop", { value: 4_000_000, configurable: true });
    fireEvent.scroll(scroller);
    await waitFor(() => expect(asked().length).toBeGreaterThan(1));
    const later = asked()[1].from as number;
    expect(later).toBeGreaterThan(2_000_000);
    const first = firstDrawn();
    expect(first).toBeGreaterThanOrEqual(later);
    await waitFor(() => expect(screen.getByText(String(first))).toHaveClass("json-number"));

    press("Back");
    fireEvent.click(screen.getByTitle("Remove"));
    expect(host.calls.filter((call) => call.command === "host.preview_close").map((call) => call.args)).toEqual([
      { path: "/in/big.json" },
    ]);
  });

  it("draws lines that arrive after the view has moved on", async () => {
    const answers: (() => void)[] = [];
    host.handlers["host.dialog_open"] = () => ["/in/big.json"];
    host.handlers["host.fs_size"] = () => 100 * 1024 * 1024;
    host.handlers["host.preview_open"] = () => ({ parsed: true, records: 1, lines: 1000, textUnits: 1024 });
    host.handlers["host.preview_lines"] = ({ count }) =>
      new Promise((resolve) => answers.push(() => resolve(Array.from({ length: Number(count) }, () => '  "k": 1,'))));
    render(<App />);
    await act(async () => press("Add JSON/JSONL Files"));
    await waitFor(() => expect(screen.getByText("1 total")).toBeInTheDocument());
    press("Next");
    await waitFor(() => expect(answers).toHaveLength(1));
    fireEvent.wheel(screen.getByTestId("json-scroller"), { deltaY: 40 });
    await act(async () => answers.forEach((answer) => answer()));
    await waitFor(() => expect(screen.getAllByText('"k":').length).toBeGreaterThan(10));
  });

  it("says which file it reads while an import runs, on every visit of step 1", async () => {
    let finish: (text: string) => void = () => {};
    host.handlers["host.dialog_open"] = () => ["/in/slow.json"];
    host.handlers["host.fs_read_text"] = () => new Promise<string>((resolve) => (finish = resolve));
    render(<App />);
    await act(async () => press("Add JSON/JSONL Files"));
    expect(await screen.findByRole("status")).toHaveTextContent("Reading slow.json…");
    press("Next");
    press("Back");
    expect(screen.getByRole("status")).toHaveTextContent("Reading slow.json…");
    await act(async () => finish("[]"));
    await waitFor(() => expect(screen.getByText("1 total")).toBeInTheDocument());
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows a cancelled batch finishing its file on every step, and logs when it is done", async () => {
    keepSession({ settings: { icon: "others", destination: "/out" }, icon: "data:image/png;base64,AA", queue: [queued("a.json"), queued("b.json")], view: { step: 3 } }, false);
    let finish: (() => void) | undefined;
    host.handlers["host.fs_exists"] = () => true;
    host.handlers["host.fs_read_text"] = () => "[]";
    host.handlers.convert_chat_data = () => new Promise((resolve) => (finish = () => resolve("ok")));
    render(<App />);
    await act(async () => press("Convert"));
    await waitFor(() => expect(finish).toBeDefined());
    press("Cancel");
    const finishing = () => screen.getByRole("button", { name: "Finishing the current file..." });
    expect(finishing()).toBeDisabled();
    press("Back");
    press("Next");
    expect(finishing()).toBeDisabled();
    await act(async () => finish!());
    await waitFor(() => expect(screen.getByRole("button", { name: "Convert" })).toBeEnabled());
    expect(messages().slice(-3)).toEqual([
      "info: Conversion cancellation initiated...",
      "warn: Batch conversion stopped. Last file was completed to avoid corruption.",
      `info: ${CANCELLED_BATCH_DONE}`,
    ]);
    expect(commandsCalled(host).filter((c) => c === "convert_chat_data")).toHaveLength(1);
  });

  it("asks with the warning look before Clear All empties the queue", async () => {
    host.handlers["host.dialog_open"] = () => ["/in/a.json"];
    host.handlers["host.fs_read_text"] = () => "[]";
    host.handlers["host.dialog_ask"] = () => true;
    render(<App />);
    await act(async () => press("Add JSON/JSONL Files"));
    await waitFor(() => expect(screen.getByText("1 total")).toBeInTheDocument());
    await act(async () => press("Clear All"));
    expect(host.calls.find((call) => call.command === "host.dialog_ask")?.args).toEqual({
      message: "Are you sure you want to clear all imported items?",
      title: "TollMarch Parlevo",
      kind: "warning",
    });
    await waitFor(() => expect(screen.getByText("0 total")).toBeInTheDocument());
  });

  it("shows an uploaded platform icon on a later visit of step 1, and keeps it when Others is clicked again", async () => {
    const uploaded = "data:image/png;base64,cG5n";
    const { container } = render(<App />);
    fireEvent.click(screen.getByTitle("Others"));
    const input = container.querySelector<HTMLInputElement>('input[type="file"]')!;
    fireEvent.change(input, { target: { files: [new File(["png"], "me.png", { type: "image/png" })] } });
    await waitFor(() => expect(keptParts(host).icon).toBe(uploaded));
    press("Next");
    press("Back");
    expect(screen.getByTitle("Others").querySelector("img")).toHaveAttribute("src", uploaded);
    expect(screen.getByRole("button", { name: "Change Custom Icon" })).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByTitle("Others")));
    expect(keptParts(host).icon).toBe(uploaded);
  });

  it.each([
    ["Convert with an empty queue", () => (press("Next"), press("Next"), press("Convert")),
      "No files imported! Please go back and import files first."],
    ["a platform icon that cannot be drawn", () => fireEvent.click(screen.getByTitle("Telegram")),
      "Failed to load icon from /telegram.svg. Please check if the file exists."],
  ])("alerts with the error look on %s", async (_, action, message) => {
    render(<App />);
    action();
    await waitFor(() =>
      expect(host.calls.find((call) => call.command === "host.dialog_message")?.args).toEqual({
        message,
        title: "TollMarch Parlevo",
        kind: "error",
      }),
    );
  });
});
