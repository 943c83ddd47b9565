import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import App from "../src/App";
import { installFakeHost } from "./fakeHost";

beforeEach(() => {
  installFakeHost({ check_access_engine: () => false });
});

const behind = () => document.querySelector("main")!;

describe("an open dialog holds the keyboard", () => {
  it.each([
    ["Help / Documentation", "Advanced User Guidance"],
    ["About Application", "About TollMarch"],
    ["Close", "Exit Application"],
  ])("%s: Tab and Shift+Tab stay inside %s, and what lies behind is inert", async (opener, title) => {
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByTitle(opener));
    const dialog = screen.getByRole("dialog", { name: title });
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    expect(behind().closest("[inert]")).not.toBeNull();
    for (const shift of [false, true]) {
      for (let press = 0; press < 12; press++) {
        await user.tab({ shift });
        expect(dialog).toContainElement(document.activeElement as HTMLElement);
        expect(document.activeElement).not.toBe(dialog);
      }
    }
  });

  it("keeps Space on a platform behind the Help dialog from choosing it", async () => {
    const user = userEvent.setup();
    render(<App />);
    const teams = screen.getByTitle("Teams");
    const look = teams.className;
    await user.click(screen.getByTitle("Help / Documentation"));
    let reached = false;
    for (let press = 0; press < 40 && !reached; press++) {
      await user.tab();
      reached = document.activeElement === teams;
    }
    await user.keyboard(" ");
    expect(reached).toBe(false);
    expect(teams.className).toBe(look);
  });

  it("gives focus back to the control that opened it, and frees the page", async () => {
    const user = userEvent.setup();
    render(<App />);
    const help = screen.getByTitle("Help / Documentation");
    await user.click(help);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(help);
    expect(behind().closest("[inert]")).toBeNull();
  });
});
