import { describe, expect, it } from "vitest";
import {
  content_height,
  last_position,
  LINE_HEIGHT,
  line_window,
  MAX_HEIGHT,
  OVERSCAN,
  PADDING,
  position_for_scroll,
  scroll_for_position,
} from "../src/lib/lineWindow";

describe("line_window", () => {
  it("draws every line of a text shorter than the view", () => {
    expect(line_window(6, 0, 600, 0)).toEqual({ first: 0, last: 6, offset: PADDING });
    expect(content_height(6)).toBe(6 * LINE_HEIGHT + 2 * PADDING);
  });

  it("draws the lines in view and a few around them, where they lie in the text", () => {
    const position = 1000 * LINE_HEIGHT + PADDING;
    const drawn = line_window(10_000, position, 100 * LINE_HEIGHT, position);
    expect(drawn).toMatchObject({ first: 1000 - OVERSCAN, last: 1100 + OVERSCAN });
    expect(drawn.offset).toBeCloseTo(PADDING + (1000 - OVERSCAN) * LINE_HEIGHT);
  });

  it("places the lines of a position relative to where the content is scrolled", () => {
    const drawn = line_window(40_000_000, 1000 * LINE_HEIGHT + PADDING, 500, 1234);
    expect(drawn.offset).toBeCloseTo(1234 - OVERSCAN * LINE_HEIGHT);
  });
});

describe("scrolling a text longer than the engine lays out", () => {
  const view = 500;
  it.each([10_000, 40_000_000])("maps the scroll bar onto the whole text of %i lines", (lines) => {
    const range = content_height(lines) - view;
    expect(content_height(lines)).toBe(Math.min(lines * LINE_HEIGHT + 2 * PADDING, MAX_HEIGHT));
    for (const fraction of [0, 0.25, 1]) {
      const position = position_for_scroll(lines, fraction * range, view);
      expect(position).toBeCloseTo(fraction * last_position(lines, view), 3);
      expect(scroll_for_position(lines, position, view)).toBeCloseTo(fraction * range, 3);
    }
    // At the end, the last line is drawn and ends inside the content.
    const end = last_position(lines, view);
    const drawn = line_window(lines, end, view, range);
    expect(drawn.last).toBe(lines);
    expect(drawn.offset + (drawn.last - drawn.first) * LINE_HEIGHT).toBeCloseTo(content_height(lines) - PADDING, 3);
  });

  it("keeps positions and scroll offsets inside their runs", () => {
    expect(position_for_scroll(100, -50, view)).toBe(0);
    expect(scroll_for_position(40_000_000, 1e12, view)).toBe(MAX_HEIGHT - view);
    expect(scroll_for_position(3, 100, view)).toBe(0);
  });
});
