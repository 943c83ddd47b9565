import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { clear_activity_log } from "../src/lib/activityLog";
import { removeFakeHost } from "./fakeHost";

beforeEach(() => {
  // The page's own assets are not served here: icons render as not found.
  vi.stubGlobal("fetch", async () => new Response("", { status: 404, statusText: "Not Found" }));
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  clear_activity_log();
  removeFakeHost();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});
