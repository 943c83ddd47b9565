import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import App from "../src/App";
import { activity_log_snapshot } from "../src/lib/activityLog";
import { RESTART_NOTICE } from "../src/lib/session";
import { DEFAULT_SETTINGS } from "../src/lib/settings";
import { commandsCalled, installFakeHost, keepSession, keptParts, type FakeHost } from "./fakeHost";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost({
    check_access_engine: () => false,
    "host.fs_read_text": ({ path }) => (String(path).endsWith("a.json") ? '[{"text": "kept"}]' : "[]"),
    "host.preview_lines": () => [],
  });
});

const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const messages = () => activity_log_snapshot().map((entry) => `${entry.type}: ${entry.message}`);
const reads = () => host.calls.filter((call) => call.command === "host.fs_read_text").map((call) => call.args.path);

describe("a view loaded again after its web process ended", () => {
  it("takes up the settings, the queue, the running imports, the step and the theme it kept", async () => {
    keepSession({
      settings: { icon: "others", format: "CSV", destination: "/kept", PIIMasking: true, minify: "yes", extra: 1 },
      icon: "data:image/png;base64,AA",
      queue: [
        { id: "a", name: "a.json", type: "File", size: "0.1 KB", path: "/in/a.json", data: null },
        { id: "big", name: "big.json", type: "File", size: "9.0 KB", path: "/in/big.json", data: null, preview: { records: 5, lines: 9 } },
        { id: "broken", name: 7 },
      ],
      imports: ["/in/late.json"],
      view: { step: 3, darkMode: true },
    });
    render(<App />);
    expect(screen.getByRole("alert")).toHaveTextContent(RESTART_NOTICE);
    expect(screen.getByRole("radio", { name: "CSV" })).toBeChecked();
    expect(document.getElementById("frame")).toHaveClass("dark");
    await waitFor(() => expect(reads()).toEqual(["/in/a.json", "/in/late.json"]));
    press("Back");
    press("Back");
    await waitFor(() => expect(screen.getByText("3 total")).toBeInTheDocument());
    press("Next");
    expect(screen.getByText("1 Records")).toBeInTheDocument(); // a.json's data, read again
    expect(messages()).toContain(`warn: ${RESTART_NOTICE}`);
    expect(messages().some((m) => m.includes("Default destination"))).toBe(false);
    expect(keptParts(host).settings).toEqual({
      ...DEFAULT_SETTINGS,
      iconBase64: undefined,
      icon: "others",
      format: "CSV",
      destination: "/kept",
      PIIMasking: true,
    });
    expect(keptParts(host).icon).toBe("data:image/png;base64,AA");
    press("Dismiss");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the state the page keeps with the shell", () => {
  it("follows every change: the queue without its data, the imports still running, the step", async () => {
    let finish: (text: string) => void = () => {};
    host.handlers["host.dialog_open"] = () => ["/in/slow.json"];
    host.handlers["host.fs_read_text"] = () => new Promise<string>((resolve) => (finish = resolve));
    render(<App />);
    expect(screen.queryByRole("alert")).toBeNull();
    await waitFor(() => expect(keptParts(host).settings).toMatchObject({ destination: "/home/ana/Desktop/TollMarch_JSON_Exports" }));
    await act(async () => press("Add JSON/JSONL Files"));
    await waitFor(() => expect(keptParts(host).imports).toEqual(["/in/slow.json"]));
    await act(async () => finish('[{"text": "hi"}]'));
    await waitFor(() => expect(keptParts(host).imports).toEqual([]));
    expect(keptParts(host).queue).toMatchObject([{ name: "slow.json", path: "/in/slow.json", data: null }]);
    press("Next");
    await waitFor(() => expect(keptParts(host).view).toEqual({ step: 2, darkMode: false }));
  });
});

describe("a view loaded again while a batch of its predecessor converts a file", () => {
  const kept = { file: "b.json", destPath: "/out/converted_others_b.csv", left: 1, cancelled: false };
  const queued = (name: string) => ({ id: name, name, type: "File", size: "0.1 KB", path: `/in/${name}`, data: null });
  const start = (batch: object, status: object) => {
    keepSession({
      settings: { icon: "others", destination: "/out" },
      icon: "data:image/png;base64,AA",
      queue: [queued("a.json"), queued("b.json"), queued("c.json")],
      view: { step: 3 },
      batch,
    });
    host.handlers["host.conversion_status"] = () => ({ running: null, waiting: 0, last: null, ...status });
    host.handlers.convert_chat_data = () => "ok";
    render(<App />);
  };
  const ended = { filePath: "/in/b.json", destPath: kept.destPath, result: "2 records" };
  const written = `The batch running when the view was restarted has ended: b.json was written to ${kept.destPath}. The 1 file(s) after it were not converted; press Convert to run the batch again.`;
  const notice = () => screen.getByRole("alert");
  const conversions = () => host.calls.filter((call) => call.command === "convert_chat_data");

  it("shows the running file until it ends, starts no batch meanwhile, then says what was written", async () => {
    start(kept, { running: { filePath: "/in/b.json", destPath: kept.destPath } });
    await waitFor(() => expect(screen.getByRole("dialog", { name: "Processing Data" })).toBeInTheDocument());
    expect(document.getElementById("current-file")).toHaveTextContent("b.json");
    fireEvent.click(document.getElementById("btn-convert")!);
    act(() => host.emit("conversion-ended", { ...ended, destPath: "/out/other.csv" })); // not its file
    expect(screen.getByRole("dialog", { name: "Processing Data" })).toBeInTheDocument();
    act(() => host.emit("conversion-ended", ended));
    await waitFor(() => expect(notice()).toHaveTextContent(written));
    expect(screen.queryByRole("dialog", { name: "Processing Data" })).toBeNull();
    expect(messages()).toContain(`success: Successfully exported: converted_others_b.csv (2 records)`);
    expect(conversions()).toHaveLength(0);
    await waitFor(() => expect(keptParts(host).batch).toBeNull());
  });

  it("after a cancel, shows the file finishing on the Convert button instead", async () => {
    start({ ...kept, cancelled: true }, { running: { filePath: "/in/b.json", destPath: kept.destPath } });
    const convert = () => document.getElementById("btn-convert")!;
    expect(convert()).toHaveTextContent("Finishing the current file...");
    expect(convert()).toBeDisabled();
    await waitFor(() => expect(commandsCalled(host)).toContain("host.conversion_status"));
    expect(screen.queryByRole("dialog", { name: "Processing Data" })).toBeNull();
    act(() => host.emit("conversion-ended", ended));
    await waitFor(() => expect(convert()).toHaveTextContent("Convert"));
    expect(notice()).toHaveTextContent(`The batch running when the view was restarted has ended: b.json was written to ${kept.destPath}.`);
    expect(notice().textContent).not.toContain("not converted");
  });

  it.each([
    ["ended before the page asked", { last: ended }, written],
    [
      "failed",
      { last: { ...ended, result: undefined, error: "Disk full" } },
      "The batch running when the view was restarted has ended: b.json failed: Disk full.",
    ],
    ["unknown to the shell", { last: { ...ended, destPath: "/out/older.csv" } }, "has ended before b.json was written."],
  ])("says so at once when its file %s", async (_, status, text) => {
    start(kept, status);
    await waitFor(() => expect(notice()).toHaveTextContent(text));
    expect(screen.getByRole("button", { name: "Convert" })).toBeEnabled();
  });
});

describe("a batch keeps its running file with the shell", () => {
  it("with its destination, the files after it and a cancel, until the batch ends", async () => {
    keepSession({ settings: { icon: "others", destination: "/out", format: "CSV" }, icon: "data:image/png;base64,AA", queue: [
      { id: "a", name: "a.json", type: "File", size: "0.1 KB", path: "/in/a.json", data: null },
      { id: "b", name: "b.json", type: "File", size: "0.1 KB", path: "/in/b.json", data: null },
    ], view: { step: 3 } }, false);
    let finish: (() => void) | undefined;
    host.handlers["host.fs_exists"] = () => true;
    host.handlers.convert_chat_data = () => new Promise((resolve) => (finish = () => resolve("ok")));
    render(<App />);
    await act(async () => press("Convert"));
    await waitFor(() => expect(keptParts(host).batch).toEqual({ file: "a.json", destPath: "/out/converted_others_a.csv", left: 1, cancelled: false }));
    press("Cancel");
    await waitFor(() => expect(keptParts(host).batch).toMatchObject({ file: "a.json", cancelled: true }));
    await act(async () => finish!());
    await waitFor(() => expect(keptParts(host).batch).toBeNull());
  });
});
