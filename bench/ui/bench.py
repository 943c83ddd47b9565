"""The interface with large exports, on the real application: for each export, the time to
import it (and whether the page showed that it was reading), the time from selecting it to the
preview's first screen, the time of each scroll step until its lines are drawn, the web
process's peak memory, and whether the web process ends with the window. Run by bench/ui/run
inside an X session:  bench.py APP RESULTS_DIR EXPORT..."""
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from selenium.webdriver.remote.remote_connection import RemoteConnection  # noqa: E402
from shell_test import exit_code, free_port, start_driver, stop, wait_until  # noqa: E402

APP, RESULTS = sys.argv[1], sys.argv[2]
EXPORTS = sys.argv[3:]

# The page's own clock measures: WebDriver's round trips would be counted otherwise.
WATCH_IMPORT = """
const bench = window.__bench = {};
const observer = new MutationObserver(() => {
  if (bench.reading === undefined && document.getElementById('import-reading')) bench.reading = performance.now();
  if (document.getElementById('queue-count')?.textContent.trim() === '1 total') {
    bench.queued = performance.now();
    observer.disconnect();
  }
});
observer.observe(document.body, {childList: true, subtree: true, characterData: true});
bench.clicked = performance.now();
document.getElementById('btn-add-files').click();
"""

HELPERS = """
const frame = () => new Promise(resolve => requestAnimationFrame(() => resolve()));
const scroller = () => document.querySelector('[data-testid="json-scroller"]');
const drawn = () => {
  const pre = scroller()?.querySelector('pre');
  return pre && pre.dataset.waiting === '0' && pre.children.length > 0 &&
    [...pre.children].every(row => row.innerHTML !== '');
};
// Until the lines in view are drawn with their colours, and one frame more to paint them.
const settle = async () => { while (!drawn()) await frame(); await frame(); };
"""

FIRST_SCREEN = HELPERS + """
const done = arguments[arguments.length - 1];
(async () => {
  const started = performance.now();
  [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Next').click();
  await settle();
  done({ms: performance.now() - started, lines: document.getElementById('line-count').textContent,
        records: document.getElementById('record-count').textContent});
})();
"""

SCROLLING = HELPERS + """
const done = arguments[arguments.length - 1];
(async () => {
  const element = scroller();
  const timed = async (act) => { const started = performance.now(); act(); await settle(); return performance.now() - started; };
  const wheel = [], pages = [], jumps = [], idle = [];
  // What a step costs with nothing to draw: the frames of this machine's software rendering.
  for (let i = 0; i < 20; i++) idle.push(await timed(() => {}));
  for (let i = 0; i < 100; i++)
    wheel.push(await timed(() => element.dispatchEvent(new WheelEvent('wheel', {deltaY: 120, cancelable: true, bubbles: true}))));
  for (let i = 0; i < 30; i++)
    pages.push(await timed(() => element.dispatchEvent(new KeyboardEvent('keydown', {key: 'PageDown', cancelable: true, bubbles: true}))));
  // Dragging the scroll bar: anywhere in the text, in a fixed order.
  let seed = 7;
  for (let i = 0; i < 20; i++) {
    seed = (seed * 48271) % 2147483647;
    const top = (seed / 2147483647) * (element.scrollHeight - element.clientHeight);
    jumps.push(await timed(() => { element.scrollTop = top; element.dispatchEvent(new Event('scroll')); }));
  }
  done({wheel, pages, jumps, idle, first: Number(element.querySelector('pre').dataset.firstLine)});
})();
"""


def web_processes(parent):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == parent and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def start_app(export):
    inspector = free_port()
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}",
               PARLEVO_DIALOG_ANSWERS=json.dumps({"open": [[export]]}))
    log = open(os.path.join(RESULTS, "ui-bench-app.log"), "a")
    return subprocess.Popen([APP, "--automation"], env=env, stdout=log, stderr=subprocess.STDOUT), inspector


def window_to(width, height):
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^TollMarch Parlevo$", "windowmove", "--sync", "0", "0",
                    "windowsize", "--sync", str(width), str(height)], check=False)


def spread(values):
    return {"median": round(statistics.median(values), 1), "max": round(max(values), 1)}


def measure(export):
    app, inspector = start_app(export)
    driver = None
    try:
        driver, d = start_driver(inspector)
        d.set_script_timeout(600)
        # The scroll run may take minutes on a busy machine; the pool keeps the timeout it was made with.
        RemoteConnection.set_timeout(600)
        d.command_executor._conn = d.command_executor._get_connection_manager()
        wait_until(lambda: d.execute_script("return document.visibilityState") == "visible", 20)
        window_to(1280, 720)
        time.sleep(1)
        pages = web_processes(app.pid)
        rss = lambda: round(sum(status_kb(pid, "VmRSS") for pid in pages) / 1024)
        stages = {"started": rss()}
        d.execute_script(WATCH_IMPORT)
        wait_until(lambda: d.execute_script("return window.__bench.queued !== undefined"), 600, step=0.05)
        marks = d.execute_script("return window.__bench")
        stages["imported"] = rss()
        first = d.execute_async_script(FIRST_SCREEN)
        stages["previewed"] = rss()
        name = os.path.splitext(os.path.basename(export))[0]
        d.save_screenshot(os.path.join(RESULTS, f"ui-{name}-first-screen.png"))
        scrolling = d.execute_async_script(SCROLLING)
        stages["scrolled"] = rss()
        d.save_screenshot(os.path.join(RESULTS, f"ui-{name}-scrolled.png"))
        peak_kb = max((status_kb(pid, "VmHWM") for pid in pages), default=0)
        native_kb = status_kb(app.pid, "VmHWM")
        d.find_element("css selector", '[title="Close"]').click()
        time.sleep(0.5)
        closed = time.monotonic()
        try:
            d.execute_script("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Exit Now').click()")
        except Exception:
            pass  # the window may close before the driver hears back
        code = exit_code(app, 30)
        gone = wait_until(lambda: not any(alive(pid) for pid in pages), 10, step=0.05)
        return {
            "export": os.path.basename(export),
            "bytes": os.path.getsize(export),
            "import_s": round((marks["queued"] - marks["clicked"]) / 1000, 2),
            "reading_shown_after_ms": round(marks["reading"] - marks["clicked"]) if "reading" in marks else None,
            "first_screen_s": round(first["ms"] / 1000, 3),
            "counts": f'{first["records"]}, {first["lines"]}',
            "idle_step_ms": spread(scrolling["idle"]),
            "wheel_step_ms": spread(scrolling["wheel"]),
            "page_down_ms": spread(scrolling["pages"]),
            "bar_jump_ms": spread(scrolling["jumps"]),
            "web_processes": len(pages),
            "web_rss_mb_by_stage": stages,
            "web_peak_rss_mb": round(peak_kb / 1024),
            "web_peak_per_file_size": round(peak_kb * 1024 / os.path.getsize(export), 2),
            "native_peak_rss_mb": round(native_kb / 1024),
            "exit_code": code,
            "web_process_gone_s": round(time.monotonic() - closed, 2) if gone else None,
        }
    finally:
        stop(app, driver)


def main():
    os.makedirs(RESULTS, exist_ok=True)
    rows = []
    for export in EXPORTS:
        row = measure(export)
        print(json.dumps(row), flush=True)
        rows.append(row)
    with open(os.path.join(RESULTS, "ui-latest.json"), "w") as f:
        json.dump(rows, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
