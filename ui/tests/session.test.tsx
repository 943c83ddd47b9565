import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import App from "../src/App";
import { activity_log_snapshot } from "../src/lib/activityLog";
import { RESTART_NOTICE } from "../src/lib/session";
import { DEFAULT_SETTINGS } from "../src/lib/settings";
import { installFakeHost, keepSession, keptParts, type FakeHost } from "./fakeHost";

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
