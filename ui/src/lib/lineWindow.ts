// Which lines of a long text to draw. Lines have one fixed height, so only those in view (and a
// few around them) need to exist. A text taller than a web engine can lay out gets a shorter
// scroll run: its bar maps in proportion onto the whole text, while the wheel and the keys move
// through the text itself (a "position", in pixels of the text laid out whole).

export const LINE_HEIGHT = 11 * 1.625; // px: 11 px text at line height 1.625
export const PADDING = 16; // px above the first line and below the last
export const MAX_HEIGHT = 8_000_000; // px; WebKit cannot lay out boxes much past 33 million px
export const OVERSCAN = 20; // lines drawn beyond each edge of the view

export interface LineWindow {
  first: number; // the first line drawn
  last: number; // one past the last line drawn
  offset: number; // where the first line drawn is placed, from the scrolled content's top
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

const whole_height = (lines: number) => lines * LINE_HEIGHT + 2 * PADDING;

// The height of the scrolled content.
export const content_height = (lines: number) => Math.min(whole_height(lines), MAX_HEIGHT);

// The furthest a position can go: the last line at the view's bottom.
export const last_position = (lines: number, view: number) => Math.max(0, whole_height(lines) - view);

export function position_for_scroll(lines: number, scrollTop: number, view: number): number {
  const range = Math.max(0, content_height(lines) - view);
  return range === 0 ? 0 : (clamp(scrollTop, 0, range) / range) * last_position(lines, view);
}

export function scroll_for_position(lines: number, position: number, view: number): number {
  const end = last_position(lines, view);
  return end === 0 ? 0 : (clamp(position, 0, end) / end) * Math.max(0, content_height(lines) - view);
}

// The lines to draw at `position`, placed for the content scrolled to `scrollTop`.
export function line_window(lines: number, position: number, view: number, scrollTop: number): LineWindow {
  const first = clamp(Math.floor((position - PADDING) / LINE_HEIGHT) - OVERSCAN, 0, lines);
  const last = clamp(Math.ceil((position + view - PADDING) / LINE_HEIGHT) + OVERSCAN, 0, lines);
  return { first, last, offset: scrollTop + PADDING + first * LINE_HEIGHT - position };
}
