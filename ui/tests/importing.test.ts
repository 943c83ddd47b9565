import { beforeEach, describe, expect, it, vi } from "vitest";
import { activity_log_snapshot } from "../src/lib/activityLog";
import { create_in_flight_imports, import_folder, import_paths, LARGE_EXPORT_BYTES, type InFlightImports } from "../src/lib/importing";
import type { ImportItem } from "../src/lib/settings";
import { installFakeHost, type FakeHost } from "./fakeHost";

const FILES: Record<string, string> = {
  "/in/a.json": '[{"text": "hi"}]',
  "D:\\Exports\\Chat.JSON": '{"messages": []}',
  "/in/lines.jsonl": '{"a": 1}\r\n\r\n  \n{"a": 2}\r\n{"a": 3}',
  "/in/broken.jsonl": '{"a": 1}\n{oops',
  "/in/empty.json": "",
};

let host: FakeHost;
let queue: ImportItem[];
let inFlight: InFlightImports;
const setQueue = (update: (q: ImportItem[]) => ImportItem[]) => void (queue = update(queue));
const messages = () => activity_log_snapshot().map((entry) => `${entry.type}: ${entry.message}`);

beforeEach(() => {
  queue = [];
  inFlight = create_in_flight_imports();
  host = installFakeHost({
    "host.fs_read_text": ({ path }) => {
      if (!(String(path) in FILES)) throw new Error("No such file");
      return FILES[String(path)];
    },
  });
});

describe("import_paths", () => {
  it("queues exports and logs each file in order", async () => {
    await import_paths(["/in/a.json", "/in/notes.txt", "/in/missing.json", "D:\\Exports\\Chat.JSON"], setQueue, inFlight);
    expect(messages()).toEqual([
      "info: Detected 4 potential items to import.",
      "success: Successfully parsed: a.json",
      "warn: Skipping non-JSON/JSONL file: notes.txt",
      "error: Error reading file: missing.json",
      "success: Successfully parsed: Chat.JSON",
    ]);
    expect(queue.map((item) => [item.name, item.path, item.type])).toEqual([
      ["a.json", "/in/a.json", "File"],
      ["Chat.JSON", "D:\\Exports\\Chat.JSON", "File"],
    ]);
    expect(queue[0].data).toEqual([{ text: "hi" }]);
  });

  it("reads JSON Lines without blank lines or carriage returns", async () => {
    await import_paths(["/in/lines.jsonl"], setQueue, inFlight);
    expect(queue[0].data).toEqual([{ a: 1 }, { a: 2 }, { a: 3 }]);
    expect(messages()[1]).toBe("success: Successfully parsed JSONL: lines.jsonl");
  });

  it.each([
    ["/in/broken.jsonl", "broken.jsonl", "0.0 KB"],
    ["/in/empty.json", "empty.json", "0.0 KB"],
  ])("queues %s without data when it does not parse", async (path, name, size) => {
    await import_paths([path], setQueue, inFlight);
    expect(messages().slice(1)).toEqual([`error: Invalid JSON/JSONL structure in file: ${name}`]);
    expect(queue).toMatchObject([{ name, size, data: null }]);
  });

  it("adds no second row for a file already queued", async () => {
    await import_paths(["/in/a.json"], setQueue, inFlight);
    await import_paths(["/in/a.json"], setQueue, inFlight);
    expect(queue).toHaveLength(1);
    expect(messages().filter((m) => m.startsWith("success"))).toHaveLength(2);
  });

  it("drops at once a path that a running import holds, and reads it once", async () => {
    let finish: (() => void) | undefined;
    host.handlers["host.fs_read_text"] = () => new Promise((resolve) => (finish = () => resolve('[{"text": "hi"}]')));
    const first = import_paths(["/in/a.json"], setQueue, inFlight);
    await import_paths(["/in/a.json", "/in/a.json"], setQueue, inFlight); // done without waiting for the first
    expect(inFlight.current().reading.map((file) => file.name)).toEqual(["a.json"]);
    await vi.waitFor(() => expect(finish).toBeDefined());
    finish!();
    await first;
    expect(host.calls.filter((call) => call.command === "host.fs_read_text")).toHaveLength(1);
    expect(queue.map((item) => item.path)).toEqual(["/in/a.json"]);
    expect(messages()).toEqual([
      "info: Detected 1 potential items to import.",
      "info: Detected 2 potential items to import.",
      "success: Successfully parsed: a.json",
    ]);
    expect(inFlight.current().claimed).toEqual([]);
  });

  it("reads a path given twice in one import once", async () => {
    await import_paths(["/in/a.json", "/in/a.json"], setQueue, inFlight);
    expect(host.calls.filter((call) => call.command === "host.fs_read_text")).toHaveLength(1);
    expect(queue).toHaveLength(1);
  });

  it("gives the size of the text in KB with one decimal", async () => {
    FILES["/in/big.json"] = JSON.stringify("x".repeat(2046));
    await import_paths(["/in/big.json"], setQueue, inFlight);
    expect(queue[0].size).toBe("2.0 KB");
  });
});

describe("import_paths with large exports", () => {
  const SUMMARIES: Record<string, unknown> = {
    "/in/big.json": { parsed: true, records: 394240, lines: 4731000, textUnits: 104857600 },
    "/in/big_broken.jsonl": { parsed: false, records: 0, lines: 0, textUnits: 5242880 },
  };
  beforeEach(() => {
    host.handlers["host.fs_size"] = ({ path }) => (String(path).includes("big") ? LARGE_EXPORT_BYTES : 10);
    host.handlers["host.preview_open"] = ({ path }) => {
      if (!(String(path) in SUMMARIES)) throw new Error("Failed to read file: No such file or directory");
      return SUMMARIES[String(path)];
    };
  });

  it("leaves reading, parsing and indenting to the native side and holds no data", async () => {
    await import_paths(["/in/big.json", "/in/big_broken.jsonl", "/in/big_missing.json", "/in/a.json"], setQueue, inFlight);
    expect(messages().slice(1)).toEqual([
      "success: Successfully parsed: big.json",
      "error: Invalid JSON/JSONL structure in file: big_broken.jsonl",
      "error: Error reading file: big_missing.json",
      "success: Successfully parsed: a.json",
    ]);
    expect(queue).toMatchObject([
      { name: "big.json", size: "102400.0 KB", data: null, preview: { records: 394240, lines: 4731000 } },
      { name: "big_broken.jsonl", size: "5120.0 KB", data: null, preview: { records: 0, lines: 0 } },
      { name: "a.json", data: [{ text: "hi" }] },
    ]);
    expect(queue[2].preview).toBeUndefined();
    const read = host.calls.filter((call) => call.command === "host.fs_read_text").map((call) => call.args.path);
    expect(read).toEqual(["/in/a.json"]);
  });

  it("says which file it is reading until the import is done", async () => {
    const reading: string[][] = [];
    inFlight.subscribe(() => reading.push(inFlight.current().reading.map((file) => file.name)));
    await import_paths(["/in/big.json", "/in/notes.txt", "/in/big_missing.json"], setQueue, inFlight);
    expect(reading.filter((names, n) => n === 0 || names.join() !== reading[n - 1].join())).toEqual([
      [], ["big.json"], [], ["big_missing.json"], [],
    ]);
    expect(inFlight.current()).toEqual({ claimed: [], reading: [] });
  });
});

describe("import_folder", () => {
  it("imports only the folder's own JSON and JSON Lines files", async () => {
    host.handlers["host.fs_read_dir"] = () => [
      { name: "a.json", isDirectory: false, isFile: true, isSymlink: false },
      { name: "sub.json", isDirectory: true, isFile: false, isSymlink: false },
      { name: "notes.txt", isDirectory: false, isFile: true, isSymlink: false },
      { name: "lines.jsonl", isDirectory: false, isFile: true, isSymlink: false },
    ];
    await import_folder("/in", setQueue, inFlight);
    expect(messages()[0]).toBe("info: Detected 2 potential items to import.");
    expect(queue.map((item) => item.path)).toEqual(["/in/a.json", "/in/lines.jsonl"]);
  });
});
