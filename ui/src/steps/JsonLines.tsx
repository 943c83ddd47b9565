import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { highlight_json } from "../lib/jsonView";
import {
  content_height,
  last_position,
  LINE_HEIGHT,
  line_window,
  position_for_scroll,
  scroll_for_position,
} from "../lib/lineWindow";

// The indented text: held by the page for a small export, or kept by the native side and asked
// for a range at a time.
export interface LineSource {
  count: number;
  local?: string[];
  fetch?: (from: number, count: number) => Promise<string[]>;
}

const CHUNK = 256; // lines asked for at once
const KEPT_CHUNKS = 64; // chunks of highlighted lines kept around the view
const FALLBACK_VIEW = 600; // px, until the view has been measured

// The highlighted lines of fetched chunks, asked for as the view reaches them.
function useFetchedLines(source: LineSource, first: number, last: number) {
  const chunks = useRef(new Map<number, string[]>());
  const pending = useRef(new Set<number>());
  const [, setVersion] = useState(0);
  // A chunk asked for before the view moved on still lands: only unmounting stops the redraw.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const { fetch } = source;
  useEffect(() => {
    if (!fetch) return;
    for (let chunk = Math.floor(first / CHUNK); chunk * CHUNK < last; chunk++) {
      if (chunks.current.has(chunk) || pending.current.has(chunk)) continue;
      pending.current.add(chunk);
      fetch(chunk * CHUNK, CHUNK)
        .then((lines) => {
          chunks.current.set(chunk, lines.map(highlight_json));
          for (const kept of [...chunks.current.keys()]) {
            if (chunks.current.size <= KEPT_CHUNKS) break;
            if (Math.abs(kept - first / CHUNK) > KEPT_CHUNKS / 2) chunks.current.delete(kept);
          }
        })
        .catch((error) => console.error(error))
        .finally(() => {
          pending.current.delete(chunk);
          if (mounted.current) setVersion((v) => v + 1);
        });
    }
  }, [fetch, first, last]);
  return {
    markup: (line: number) => chunks.current.get(Math.floor(line / CHUNK))?.[line % CHUNK],
    waiting: pending.current.size,
  };
}

// Moves through the text by the wheel and the keys at its own pace, and in proportion when the
// scroll bar is dragged (the two are the same for a text of ordinary length).
function useScrollPosition(scroller: React.RefObject<HTMLDivElement | null>, lines: number) {
  const [state, setState] = useState({ position: 0, scrollTop: 0, view: FALLBACK_VIEW });
  const current = useRef(state);
  current.current = state;
  const placed = useRef<number | null>(null); // the scroll offset set here, not by the user
  const viewOf = (element: HTMLDivElement) => element.clientHeight || FALLBACK_VIEW;

  // `now`: draw in the same task, for steps the user is waiting on (a wheel notch, a key).
  const moveTo = useCallback(
    (position: number, now = false) => {
      const element = scroller.current;
      if (!element) return;
      const view = viewOf(element);
      const clamped = Math.min(Math.max(position, 0), last_position(lines, view));
      element.scrollTop = scroll_for_position(lines, clamped, view);
      placed.current = element.scrollTop; // as the engine rounded it
      const next = { position: clamped, scrollTop: element.scrollTop, view };
      if (now) flushSync(() => setState(next));
      else setState(next);
    },
    [scroller, lines],
  );

  const onScroll = useCallback(() => {
    const element = scroller.current;
    if (!element) return;
    const view = viewOf(element);
    if (placed.current !== null && Math.abs(element.scrollTop - placed.current) < 1) return;
    placed.current = null;
    setState({ position: position_for_scroll(lines, element.scrollTop, view), scrollTop: element.scrollTop, view });
  }, [scroller, lines]);

  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const wheel = (event: WheelEvent) => {
      if (event.ctrlKey || event.deltaY === 0) return; // zooming, or sideways: the engine's own
      event.preventDefault();
      const unit = event.deltaMode === 1 ? LINE_HEIGHT : event.deltaMode === 2 ? viewOf(element) : 1;
      element.scrollLeft += event.deltaX * unit;
      moveTo(current.current.position + event.deltaY * unit, true);
    };
    const key = (event: KeyboardEvent) => {
      const page = viewOf(element) * 0.875;
      const moves: Record<string, number> = { ArrowDown: 40, ArrowUp: -40, PageDown: page, PageUp: -page, " ": page };
      const { position } = current.current;
      if (event.key === "Home") moveTo(0, true);
      else if (event.key === "End") moveTo(Number.MAX_SAFE_INTEGER, true);
      else if (event.key in moves) moveTo(position + (event.shiftKey && event.key === " " ? -page : moves[event.key]), true);
      else return;
      event.preventDefault();
    };
    element.addEventListener("wheel", wheel, { passive: false });
    element.addEventListener("keydown", key);
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => moveTo(current.current.position));
    resized?.observe(element);
    return () => {
      element.removeEventListener("wheel", wheel);
      element.removeEventListener("keydown", key);
      resized?.disconnect();
    };
  }, [scroller, moveTo]);

  useLayoutEffect(() => moveTo(current.current.position), [moveTo]);
  return { ...state, onScroll };
}

export function JsonLines({ source }: { source: LineSource }) {
  const scroller = useRef<HTMLDivElement>(null);
  const { position, scrollTop, view, onScroll } = useScrollPosition(scroller, source.count);
  const { first, last, offset } = line_window(source.count, position, view, scrollTop);
  const fetched = useFetchedLines(source, first, last);
  const markup = (line: number) => (source.local ? highlight_json(source.local[line]) : fetched.markup(line));
  const rows = Array.from({ length: last - first }, (_, i) => ({ line: first + i, markup: markup(first + i) }));
  const place = { transform: `translateY(${offset}px)` };
  return (
    <div ref={scroller} onScroll={onScroll} tabIndex={0} data-testid="json-scroller" className="min-h-0 flex-1 overflow-auto font-mono text-[11px] leading-[1.625] outline-none focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-blue-600">
      {/* Clipped, not hidden: the lines moved into place must not lengthen the scroll, and the
          gutter must still stick to the scrolling view. */}
      <div className="flex min-w-max overflow-clip" style={{ height: content_height(source.count) }}>
        <div className="sticky left-0 min-w-10 border-r border-gray-200 bg-gray-50 px-3 text-right text-gray-400 select-none dark:border-gray-800 dark:bg-gray-900">
          <div style={place}>
            {rows.map(({ line }) => (
              <div key={line} style={{ height: LINE_HEIGHT }}>
                {line + 1}
              </div>
            ))}
          </div>
        </div>
        <pre className="m-0 self-start px-4 whitespace-pre" style={place} data-first-line={first} data-waiting={fetched.waiting}>
          {rows.map(({ line, markup }) => (
            <div key={line} style={{ height: LINE_HEIGHT }} dangerouslySetInnerHTML={{ __html: markup ?? "" }} />
          ))}
        </pre>
      </div>
    </div>
  );
}
