import { beforeEach, describe, expect, it, vi } from "vitest";
import { activity_log_snapshot } from "../src/lib/activityLog";
import { output_file_name, run_batch_conversion, type BatchContext } from "../src/lib/batch";
import { DEFAULT_SETTINGS, type ImportItem, type ModalId } from "../src/lib/settings";
import { commandsCalled, installFakeHost, type FakeHost } from "./fakeHost";

describe("output_file_name", () => {
  it.each([
    ["telegram", "chat.export.json", "pdf", "converted_telegram_chat.export.pdf"],
    ["telegram", "chatlog", "pdf", "converted_telegram_chatlog.pdf"],
    ["telegram", ".json", "pdf", "converted_telegram_.json.pdf"],
    ["others", "a.json", "csv", "converted_others_a.csv"],
    ["", "a.json", "csv", "converted_unknown_a.csv"],
    ["te|le", 'a<>:"/\\|?*b.json', "csv", "converted_te_le_a_b.csv"],
    ["x", "a<b>c:d\"e/f\\g|h?i*j.json", "csv", "converted_x_a_b_c_d_e_f_g_h_i_j.csv"],
  ])("%j, %j, %j", (platform, name, extension, expected) => {
    expect(output_file_name(platform, name, extension)).toBe(expected);
  });
});

const item = (name: string): ImportItem => ({ id: name, name, type: "File", size: "0.1 KB", path: `/in/${name}`, data: [{ text: name }] });

interface Run {
  ctx: BatchContext;
  modals: ModalId[];
  alerts: string[];
  sleeps: number[];
  cancel: () => void;
}

function batch(queue: ImportItem[], settings = {}): Run {
  let cancelled = false;
  let clock = 0;
  const run: Run = {
    modals: [],
    alerts: [],
    sleeps: [],
    cancel: () => (cancelled = true),
    ctx: {
      queue,
      settings: { ...DEFAULT_SETTINGS, icon: "telegram", iconBase64: "data:image/png;base64,AA", format: "CSV", destination: "/out", ...settings },
      setModal: (modal) => run.modals.push(modal),
      setCurrentFile: vi.fn(),
      setRunning: vi.fn(),
      setResult: vi.fn(),
      cancelRequested: () => cancelled,
      resetCancel: () => (cancelled = false),
      alert: (message) => run.alerts.push(message),
      sleep: async (ms) => void run.sleeps.push(ms),
      now: () => (clock += 20),
    },
  };
  return run;
}

const messages = () => activity_log_snapshot().map((entry) => `${entry.type}: ${entry.message}`);

describe("run_batch_conversion", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost({
      "host.fs_exists": () => true,
      convert_chat_data: (args) => `Export complete: 1 records \u2192 CSV (${args.destPath})`,
    });
  });

  it("converts each file in order and reports the figures", async () => {
    const run = batch([item("a.json"), item("b.jsonl")]);
    await run_batch_conversion(run.ctx);
    const converts = host.calls.filter((c) => c.command === "convert_chat_data");
    expect(converts.map((c) => c.args.destPath)).toEqual(["/out/converted_telegram_a.csv", "/out/converted_telegram_b.csv"]);
    expect(converts[0].args.filePath).toBe("/in/a.json");
    expect(Object.keys(converts[0].args.options as object)).toEqual([
      "format", "icon", "minify", "PIIMasking", "deduplicate", "utcNormalized", "filter",
      "startDate", "endDate", "hashing", "auditLogging", "exifExtraction", "highlightDeleted",
    ]);
    expect(messages()).toEqual([
      "info: Starting batch conversion to CSV format...",
      "info: Configuration: Platform=Telegram Messenger, PII Masking=false, Minify=false",
      "success: Successfully exported: converted_telegram_a.csv (Export complete: 1 records \u2192 CSV (/out/converted_telegram_a.csv))",
      "success: Successfully exported: converted_telegram_b.csv (Export complete: 1 records \u2192 CSV (/out/converted_telegram_b.csv))",
      "success: Batch conversion completed successfully in 0.0s.",
    ]);
    expect(run.sleeps).toEqual([100, 100, 500]);
    expect(run.modals).toEqual(["progress", "success"]);
    expect(run.ctx.setResult).toHaveBeenCalledWith({ fileCount: 2, timeTaken: "0.0s" });
  });

  it("skips the pause between files for a single file", async () => {
    const run = batch([item("a.json")]);
    await run_batch_conversion(run.ctx);
    expect(run.sleeps).toEqual([500]);
  });

  it("writes the elapsed seconds with one decimal", async () => {
    const run = batch([item("a.json")]);
    let clock = 0;
    run.ctx.now = () => (clock += 1250);
    await run_batch_conversion(run.ctx);
    expect(messages()).toContain("success: Batch conversion completed successfully in 1.3s.");
    expect(run.ctx.setResult).toHaveBeenCalledWith({ fileCount: 1, timeTaken: "1.3s" });
  });

  it("sends the custom range in the engine's date form", async () => {
    const run = batch([item("a.json")], { filter: "Custom Range...", startDate: "03/05/2024", endDate: "" });
    await run_batch_conversion(run.ctx);
    const options = host.calls.find((c) => c.command === "convert_chat_data")!.args.options as Record<string, unknown>;
    expect([options.filter, options.startDate, options.endDate]).toEqual(["Custom Range...", "2024-03-05", ""]);
  });

  it.each([
    ["an empty queue", [], {}, "No files imported! Please go back and import files first.", [], []],
    [
      "an empty icon",
      [item("a.json")],
      { iconBase64: "  " },
      "Icon failed to load. Please select a different platform icon or try again.",
      ["warn: Warning: Icon base64 is empty for platform telegram. Conversion may fail."],
      [],
    ],
    [
      "no destination",
      [item("a.json")],
      { destination: " " },
      "Please select a destination folder first!",
      ["error: Export failed: No destination folder selected."],
      ["progress", "none"],
    ],
  ])("stops on %s", async (_, queue, settings, alert, lastLines, modals) => {
    const run = batch(queue, settings);
    await run_batch_conversion(run.ctx);
    expect(run.alerts).toEqual([alert]);
    expect(messages().slice(2)).toEqual(lastLines);
    expect(run.modals).toEqual(modals);
    expect(commandsCalled(host)).not.toContain("convert_chat_data");
  });

  it("creates a missing output folder", async () => {
    host.handlers["host.fs_exists"] = () => false;
    host.handlers["host.fs_mkdir"] = () => null;
    await run_batch_conversion(batch([item("a.json")]).ctx);
    expect(messages()[2]).toBe("info: Created output directory: /out");
    expect(host.calls.find((c) => c.command === "host.fs_mkdir")!.args).toEqual({ path: "/out" });
  });

  it("stops when the output folder cannot be made", async () => {
    host.handlers["host.fs_exists"] = () => false;
    host.handlers["host.fs_mkdir"] = () => {
      throw new Error("Permission denied");
    };
    const run = batch([item("a.json")]);
    await run_batch_conversion(run.ctx);
    expect(messages().slice(2)).toEqual(["error: Filesystem permission error: Permission denied"]);
    expect(run.alerts).toEqual(["Storage access denied: Permission denied. Try selecting a different folder."]);
    expect(run.modals).toEqual(["progress", "none"]);
  });

  it("ends the batch at the first failing file", async () => {
    host.handlers.convert_chat_data = (args) => {
      if (String(args.destPath).includes("_b.")) throw new Error("Failed to parse JSON: bad");
      return "ok";
    };
    const run = batch([item("a.json"), item("b.json"), item("c.json")]);
    await run_batch_conversion(run.ctx);
    expect(host.calls.filter((c) => c.command === "convert_chat_data")).toHaveLength(2);
    expect(messages().slice(-2)).toEqual([
      "success: Successfully exported: converted_telegram_a.csv (ok)",
      "error: Major error during export: Failed to parse JSON: bad",
    ]);
    expect(run.alerts).toEqual(["Error during export: Failed to parse JSON: bad"]);
    expect(run.modals).toEqual(["progress", "none"]);
  });

  it("finishes the running file when cancelled during it", async () => {
    const run = batch([item("a.json"), item("b.json")]);
    host.handlers.convert_chat_data = () => {
      run.cancel();
      return "ok";
    };
    await run_batch_conversion(run.ctx);
    expect(host.calls.filter((c) => c.command === "convert_chat_data")).toHaveLength(1);
    expect(messages().at(-1)).toBe("warn: Batch conversion stopped. Last file was completed to avoid corruption.");
    expect(run.modals).toEqual(["progress"]);
  });

  it("converts no further file when cancelled between files", async () => {
    const run = batch([item("a.json"), item("b.json")]);
    run.ctx.sleep = async () => run.cancel();
    await run_batch_conversion(run.ctx);
    expect(host.calls.filter((c) => c.command === "convert_chat_data")).toHaveLength(1);
    expect(messages().at(-1)).toBe("warn: Batch conversion aborted by user.");
    expect(run.modals).toEqual(["progress"]);
  });
});
