import { describe, expect, it } from "vitest";
import { activity_log_snapshot, add_log_entry, log_download_text, log_timestamp, random_id } from "../src/lib/activityLog";

describe("log_timestamp", () => {
  it.each([
    [new Date(2024, 0, 1, 9, 5, 3, 7), "09:05:03.007"],
    [new Date(2024, 0, 1, 23, 59, 59, 999), "23:59:59.999"],
    [new Date(2024, 0, 1, 0, 0, 0, 0), "00:00:00.000"],
  ])("%s gives %s", (date, text) => expect(log_timestamp(date)).toBe(text));
});

describe("the activity log", () => {
  it("stamps entries, keeps their order and types them info by default", () => {
    add_log_entry("first");
    add_log_entry("second", "error");
    const log = activity_log_snapshot();
    expect(log.map((e) => [e.message, e.type])).toEqual([["first", "info"], ["second", "error"]]);
    expect(log[0].timestamp).toMatch(/^\d{2}:\d{2}:\d{2}\.\d{3}$/);
    expect(log[0].id).not.toBe(log[1].id);
  });

  it("makes ids of at most 9 base-36 characters", () => {
    for (let i = 0; i < 50; i++) expect(random_id()).toMatch(/^[0-9a-z]{1,9}$/);
  });

  it("downloads as one line per entry with no line feed after the last", () => {
    const text = log_download_text([
      { id: "1", timestamp: "09:05:03.007", message: "A", type: "info" },
      { id: "2", timestamp: "09:05:04.100", message: "B", type: "error" },
    ]);
    expect(text).toBe("[09:05:03.007] [INFO] A\n[09:05:04.100] [ERROR] B");
    expect(log_download_text([])).toBe("");
  });
});
