"""The interface end to end on the real application: import two exports, preview them,
convert them to CSV, the format grid at several window sizes, a custom date range, the keyboard kept
inside open dialogs, the dialogs, the scroll bars, the log download, a folder import, files dropped from
another window, cancelling a batch, the page loaded again after its web process was killed, and dark
mode. Native dialogs answer from
PARLEVO_DIALOG_ANSWERS. Run by tests/e2e/run inside Xvfb; screenshots go to ARTIFACTS."""
import glob
import json
import os
import re
import select
import signal
import subprocess
import sys
import time

from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

from shell_test import (APP, ARTIFACTS, DESKTOP, HOME, check, exit_code, hold, release_when_held, free_port,
                        session_after_restart, start_driver, stop, summary, visible_window, wait_until, web_processes,
                        window_position, xdotool)

EXPORTS = os.path.join(HOME, "exports")
FIRST = os.path.join(EXPORTS, "chat_one.json")
SECOND = os.path.join(EXPORTS, "team:log.jsonl")
LOG_COPY = os.path.join(HOME, "Documents", "conversion_logs.txt")
OUTPUT = os.path.join(DESKTOP, "TollMarch_JSON_Exports")
OPENED_URLS = os.path.join(HOME, "opened-urls.txt")
FOLDER = os.path.join(EXPORTS, "folder")
# An export whose conversion the test holds until it lets it go.
HELD = os.path.join(EXPORTS, "held.json")
HELD_TEXT = '[{"sender": "Eve", "text": "held"}]'
AFTER = os.path.join(EXPORTS, "after.json")
APP_LOG = os.path.join(ARTIFACTS, "interface-app.log")
DROPPED = os.path.join(EXPORTS, "dropped.json")
SUCCESS_DIALOG_DELAY = 0.5  # from a completed batch's last log line to its success dialog
FINISHING = "Finishing the current file..."
CANCELLED_BATCH_DONE = "The cancelled batch has finished its last file; Convert is available again."
RESTART_NOTICE = "The view stopped unexpectedly and was restarted; your queue and settings were kept."


def write_inputs():
    os.makedirs(EXPORTS, exist_ok=True)
    os.makedirs(os.path.dirname(LOG_COPY), exist_ok=True)
    with open(FIRST, "w", encoding="utf-8") as f:
        json.dump([{"sender": "Ana", "text": "hi <b>", "ts": 1}, {"sender": "Bo", "text": "hey", "ts": 2},
                   {"sender": "Ana", "text": "bye", "ts": 3}], f)
    with open(SECOND, "w", encoding="utf-8") as f:
        f.write('{"user": "Cy", "message": "one", "date": "2024-01-10T09:00:00Z"}\r\n\r\n'
                '{"user": "Di", "message": "two", "date": "2024-03-05T09:00:00Z"}\n')
    # "Add Folder" takes the folder's own exports, whatever the case of the extension, and
    # nothing else: no other files, no sub-folders, not even one named like an export.
    for name in ("one.json", "two.jsonl", "Three.JSON", "notes.txt", os.path.join("sub", "inner.json"),
                 os.path.join("nested.json", "inner.json")):
        os.makedirs(os.path.dirname(os.path.join(FOLDER, name)), exist_ok=True)
        with open(os.path.join(FOLDER, name), "w", encoding="utf-8") as f:
            f.write('{"sender": "Fay", "text": "from the folder"}\n' if name.endswith(".jsonl") else
                    '[{"sender": "Fay", "text": "from the folder"}]')
    with open(DROPPED, "w", encoding="utf-8") as f:
        f.write('[{"sender": "Hal", "text": "dropped in"}]')
    with open(HELD, "w", encoding="utf-8") as f:
        f.write(HELD_TEXT)
    with open(AFTER, "w", encoding="utf-8") as f:
        f.write('[{"sender": "Gus", "text": "never converted"}]')


def record_opened_urls():
    # Web addresses open with a stand-in that only notes them, never with a browser.
    apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "url-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=URL recorder\nNoDisplay=true\n"
                f"Exec=sh -c 'echo \"$1\" >> {OPENED_URLS}' sh %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    os.makedirs(os.environ["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=url-recorder.desktop\n"
                "x-scheme-handler/https=url-recorder.desktop\n")


def start_app():
    inspector = free_port()
    answers = {"open": [[FIRST, SECOND], [HELD, AFTER]], "folder": [FOLDER], "save": [LOG_COPY]}
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}",
               PARLEVO_DIALOG_ANSWERS=json.dumps(answers))
    log = open(APP_LOG, "w")
    return subprocess.Popen([APP, "--automation"], env=env, stdout=log, stderr=subprocess.STDOUT), inspector


class Ui:
    def __init__(self, driver):
        self.d = driver
        self.theme = "light"

    def button(self, text):
        return self.d.find_element(By.XPATH, f"//button[normalize-space()={json.dumps(text)}]")

    def click(self, text):
        self.button(text).click()

    def click_title(self, title):
        self.d.find_element(By.CSS_SELECTOR, f'[title="{title}"]').click()

    def text(self, css):
        # textContent: WebDriver's visible text is empty while a dialog is still fading in.
        try:
            found = self.d.find_elements(By.CSS_SELECTOR, css)
            return found[0].get_attribute("textContent").strip() if found else None
        except StaleElementReferenceException:  # it went between finding and reading
            return None

    def dialog_open(self, name):
        return len(self.d.find_elements(By.CSS_SELECTOR, f'[role="dialog"][aria-label="{name}"]')) > 0

    def watch_dialog(self, name):
        # From now on dialog_seen tells whether the dialog opened, even if it closed again.
        self.d.execute_script(
            "const name = arguments[0];"
            "const watches = window.__dialogWatches ??= {};"
            "watches[name]?.observer.disconnect();"
            "const watch = watches[name] = {seen: false};"
            "const opened = () => document.querySelector(`[role=\"dialog\"][aria-label=\"${name}\"]`) !== null;"
            "watch.observer = new MutationObserver(() => { if (opened()) { watch.seen = true; watch.observer.disconnect(); } });"
            "watch.observer.observe(document.body, {childList: true, subtree: true});", name)

    def dialog_seen(self, name):
        return self.d.execute_script("return window.__dialogWatches[arguments[0]].seen", name)

    def escape(self):
        # The page has acted on the key once its key-up is in: the dialogs handle the key-down.
        taken = self.d.execute_script(
            "if (window.__escapes === undefined) {"
            "  window.__escapes = 0;"
            "  window.addEventListener('keyup', e => e.key === 'Escape' && setTimeout(() => window.__escapes++));"
            "}"
            "return window.__escapes;")
        self.d.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        wait_until(lambda: self.d.execute_script("return window.__escapes") > taken, 5, step=0.05,
                   what="the page to take the Escape key")

    def log_messages(self):
        # While the console is open: the message of every activity log line, in order.
        return self.d.execute_script(
            "return [...document.querySelectorAll('[data-log-line]')].map(line => line.lastElementChild.textContent)")

    def settle(self, before):
        # Entrance animations and colour transitions run to their end; spinners never end.
        wait_until(lambda: self.d.execute_script(
            "return document.getAnimations().every(a => a.playState !== 'running' && !a.pending"
            " || a.effect?.getComputedTiming().endTime === Infinity)"), 5, step=0.05,
            what=f"the animations to end before {before}")
        # and let a frame be painted: a dialog opened by a page timer is not on screen before it
        self.d.execute_async_script("const done = arguments[0];"
                                    "requestAnimationFrame(() => requestAnimationFrame(() => done()));")

    def shot(self, name, dialog=None):
        if dialog:
            wait_until(lambda: self.dialog_open(dialog), 5, step=0.05, what=f"the {dialog} dialog to open")
        self.settle(f"the {name} screenshot")
        self.d.save_screenshot(os.path.join(ARTIFACTS, f"{name}-{self.theme}.png"))


def check_import(ui):
    ui.shot("step1-empty")
    ui.d.find_element(By.ID, "btn-add-files").click()
    check("two exports are queued", wait_until(lambda: ui.text("#queue-count") == "2 total", 10), ui.text("#queue-count"))
    names = [e.get_attribute("textContent") for e in ui.d.find_elements(By.CSS_SELECTOR, "[data-queue-item] .truncate")]
    check("the queue shows names and paths", names[:2] == ["chat_one.json", FIRST], names)
    ui.shot("step1-queue")


def check_preview(ui):
    ui.click("Next")
    check("the first file's counts", wait_until(lambda: ui.text("#record-count") == "3 Records", 5), ui.text("#record-count"))
    check("its lines", ui.text("#line-count") == "17 Lines", ui.text("#line-count"))
    markup = ui.d.execute_script("return document.querySelector('pre').innerHTML")
    check("mark-up in a value is shown as text", "&lt;b&gt;" in markup and "<b>" not in markup, markup[:200])
    ui.shot("step2-preview")
    ui.d.find_elements(By.CSS_SELECTOR, "[data-preview-item]")[1].click()
    check("the JSON Lines file counts its lines as records", wait_until(lambda: ui.text("#record-count") == "2 Records", 5),
          ui.text("#record-count"))


FORMAT_FIT = """
const grid = document.querySelector('[data-format]').parentElement;
const style = getComputedStyle(grid);
const inner = grid.getBoundingClientRect().right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
const misfits = [...grid.querySelectorAll('[data-format]')].filter(item => {
  const label = [...item.querySelectorAll('span')].find(s => s.children.length === 0 && s.textContent === item.dataset.format);
  const cell = item.getBoundingClientRect();
  return label.getBoundingClientRect().right > cell.right + 0.5 || cell.right > inner + 0.5;
}).map(item => item.dataset.format);
return {columns: style.gridTemplateColumns.split(' ').length, misfits};
"""
WINDOW_SIZES = ((900, 600), (640, 600), (1024, 700), (1279, 700), (1280, 800))


def resize_window(ui, width, height):
    xdotool("search", "--onlyvisible", "--name", "^TollMarch Parlevo$", "windowmove", "--sync", 0, 0,
            "windowsize", "--sync", width, height)
    return wait_until(lambda: ui.d.execute_script("return [innerWidth, innerHeight]") == [width, height], 5)


def check_format_layout(ui):
    # Every format's label stays inside its own cell, in either layout, from the smallest window up.
    for width, height in WINDOW_SIZES:
        if not check(f"the window takes the size {width}x{height}", resize_window(ui, width, height)):
            continue
        fit = ui.d.execute_script(FORMAT_FIT)
        check(f"every format label fits its cell at {width}x{height} ({fit['columns']} columns)", not fit["misfits"], fit)
        ui.shot(f"step3-formats-{width}x{height}")
    resize_window(ui, 900, 600)
    xdotool("search", "--onlyvisible", "--name", "^TollMarch Parlevo$", "windowmove", "--sync", 190, 100)


def check_convert(ui):
    ui.click("Next")
    check_format_layout(ui)
    ui.d.find_element(By.CSS_SELECTOR, '[data-format="CSV"]').click()
    ui.shot("step3-csv")
    ui.d.find_element(By.ID, "btn-convert").click()
    check("the success dialog follows", wait_until(lambda: ui.dialog_open("Conversion Successful"), 20))
    figures = {label: ui.text(f'[data-figure="{label}"]') for label in ("Files", "Time", "Format")}
    check("it shows the figures", figures["Files"] == "2" and figures["Format"] == "CSV" and
          re.fullmatch(r"\d+\.\ds", figures["Time"] or ""), figures)
    ui.shot("dialog-success")
    outputs = sorted(os.listdir(OUTPUT)) if os.path.isdir(OUTPUT) else []
    check("one output per input, named after platform and input",
          outputs == ["converted_assistant_chat_one.csv", "converted_assistant_team_log.csv"], outputs)
    first = open(os.path.join(OUTPUT, outputs[0]), encoding="utf-8").read() if outputs else ""
    check("the output holds the records", first.count("\n") >= 4 and "Ana" in first, first[:200])
    ui.escape()
    check("Escape closes the success dialog and returns to step 1",
          not ui.dialog_open("Conversion Successful") and ui.d.find_elements(By.ID, "btn-add-files"))
    check("the queue is unchanged", ui.text("#queue-count") == "2 total")


def check_custom_range(ui):
    # A range typed as MM/DD/YYYY narrows a real export: the January line is kept, the March one left out.
    ui.click("Next")
    ui.click("Next")
    Select(ui.d.find_element(By.CSS_SELECTOR, 'select[aria-label="Select Scope"]')).select_by_visible_text("Custom Range...")
    for label, typed in (("Start Date", "01012024"), ("End Date", "01312024")):
        ui.d.find_element(By.CSS_SELECTOR, f'input[aria-label="{label}"]').send_keys(typed)
    shown = [ui.d.find_element(By.CSS_SELECTOR, f'input[aria-label="{label}"]').get_attribute("value")
             for label in ("Start Date", "End Date")]
    check("the date fields show what was typed as dates", shown == ["01/01/2024", "01/31/2024"], shown)
    ui.d.find_element(By.ID, "btn-convert").click()
    check("the batch with a custom range succeeds", wait_until(lambda: ui.dialog_open("Conversion Successful"), 20))
    output = os.path.join(OUTPUT, "converted_assistant_team_log.csv")
    text = open(output, encoding="utf-8").read() if os.path.exists(output) else ""
    check("the custom range keeps the records inside it and leaves the others out",
          "Cy" in text and "one" in text and "Di" not in text and "two" not in text, text)
    first = open(os.path.join(OUTPUT, "converted_assistant_chat_one.csv"), encoding="utf-8").read()
    check("records without a date stay", all(name in first for name in ("Ana", "Bo")), first[:200])
    ui.escape()
    ui.click("Next")
    ui.click("Next")
    Select(ui.d.find_element(By.CSS_SELECTOR, 'select[aria-label="Select Scope"]')).select_by_visible_text("All Data")
    ui.click("Back")
    ui.click("Back")


def check_dialog_keyboard(ui):
    # With Help open the keyboard stays in it: Tab and Shift+Tab never reach the page behind,
    # which takes no focus at all, so Space cannot choose a platform there.
    teams = ui.d.find_element(By.CSS_SELECTOR, '[data-platform="teams"]')
    look = teams.get_attribute("class")
    ui.click_title("Help / Documentation")
    wait_until(lambda: ui.dialog_open("Advanced User Guidance"), 3, what="the Help dialog to open")
    in_dialog = ("const dialog = document.querySelector('[role=\"dialog\"]');"
                 "return dialog !== null && dialog.contains(document.activeElement);")
    places = []
    for shift in [False] * 12 + [True] * 12:
        keys = ActionChains(ui.d)
        if shift:
            keys.key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        else:
            keys.send_keys(Keys.TAB).perform()
        places.append(ui.d.execute_script(in_dialog))
    check("Tab and Shift+Tab keep the focus in the open dialog", all(places), places)
    taken = ui.d.execute_script("const cell = arguments[0]; cell.focus(); return document.activeElement === cell;", teams)
    check("the page behind an open dialog takes no focus", not taken)
    ActionChains(ui.d).send_keys(Keys.SPACE).perform()
    ui.escape()
    check("Space with a dialog open leaves the platform as it was", teams.get_attribute("class") == look)
    check("closing the dialog gives the focus back to its button", ui.d.execute_script(
        "return document.activeElement?.title") == "Help / Documentation")


HEADING_GAPS = """
return [...document.querySelectorAll('[role="dialog"] h3')].map(heading => {
  const glyph = heading.querySelector('svg').getBoundingClientRect();
  const text = document.createTreeWalker(heading, NodeFilter.SHOW_TEXT).nextNode();
  const first = text.data.search(/\\S/);
  const range = document.createRange();
  range.setStart(text, first);
  range.setEnd(text, first + 1);
  return [text.data, range.getBoundingClientRect().left - glyph.right];
});
"""
SCROLL_AREA = """
const area = [...document.querySelectorAll('[role="dialog"] *')].find(e =>
  getComputedStyle(e).overflowY === 'auto' && e.scrollHeight > e.clientHeight);
const box = area.getBoundingClientRect();
return {bar: area.offsetWidth - area.clientWidth, right: box.right, top: box.top};
"""


def page_pixel(d, x, y):
    png = d.get_screenshot_as_png()
    rgb = subprocess.run(["convert", "png:-", "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgb:-"], input=png,
                         capture_output=True).stdout
    return "#" + rgb[:3].hex()


def check_scroll_bar(ui):
    # The Help dialog's list scrolls with the thin bar drawn by the page, not the engine's own.
    ui.click("Formats")
    ui.settle("measuring the scroll bar")
    area = ui.d.execute_script(SCROLL_AREA)
    check(f"scroll bars are 8 px wide ({ui.theme})", area["bar"] == 8, area)
    thumb = page_pixel(ui.d, int(area["right"]) - 4, int(area["top"]) + 12)
    check(f"the scroll bar's thumb is #79797a ({ui.theme})", thumb == "#79797a", thumb)


def check_guidance_details(ui):
    ui.click_title("Help / Documentation")
    wait_until(lambda: ui.dialog_open("Advanced User Guidance"), 3, what="the Help dialog to open")
    ui.click("Config Details")
    gaps = ui.d.execute_script(HEADING_GAPS)
    check("the Config Details headings keep a space between glyph and text",
          len(gaps) == 3 and all(gap >= 2 for _, gap in gaps), gaps)
    check_scroll_bar(ui)
    ui.click("User Guide")
    ui.escape()


def check_escape(ui):
    for title, dialog, closes in (("Help / Documentation", "Advanced User Guidance", True),
                                  ("About Application", "About TollMarch", False),
                                  ("Close", "Exit Application", True)):
        ui.click_title(title)
        opened = wait_until(lambda: ui.dialog_open(dialog), 3)
        ui.shot("dialog-" + dialog.lower().replace(" ", "-"))
        ui.escape()
        check(f"Escape {'closes' if closes else 'leaves'} {dialog}", opened and ui.dialog_open(dialog) != closes)
        if ui.dialog_open(dialog):
            ui.click("OK")
    ui.click("Next")
    ui.click("Next")
    ui.click("Advanced")
    ui.click_title("Forensic Export Settings") if not ui.dialog_open("Advance Settings") else None
    ui.shot("dialog-advanced", "Advance Settings")
    ui.escape()
    check("Escape leaves the advanced settings open", ui.dialog_open("Advance Settings"))
    ui.d.execute_script("document.querySelector('[aria-label=\"Advance Settings\"]').click()")
    check("a click outside closes them", wait_until(lambda: not ui.dialog_open("Advance Settings"), 3))


def check_log_download(ui):
    ui.click("Show Log")
    total = ui.text("#total-events")
    ui.shot("dialog-console", "Process Console Logs")
    ui.click("Download Log")
    saved = wait_until(lambda: os.path.exists(LOG_COPY) and open(LOG_COPY, encoding="utf-8").read(), 5) or ""
    lines = saved.split("\n")
    check("the log is saved with one line per event", total == f"Total Events: {len(lines)}", (total, len(lines)))
    check("each line reads [time] [TYPE] message",
          all(re.fullmatch(r"\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[(INFO|SUCCESS|WARN|ERROR)\] .+", line) for line in lines[:1]) and
          lines[0].endswith(f"[INFO] Default destination set to: {OUTPUT}") and not saved.endswith("\n"), lines[:2])
    check("the conversion is in the log",
          any(line.endswith("[SUCCESS] Batch conversion completed successfully in " + line.split(" in ")[-1]) for line in lines))
    ui.escape()
    check("Escape closes the console", not ui.dialog_open("Process Console Logs"))


def app_log_has(text):
    return text in open(APP_LOG, encoding="utf-8", errors="replace").read()


def check_add_folder(ui):
    ui.click("Back")
    ui.click("Back")
    ui.d.find_element(By.ID, "btn-add-folder").click()
    check("Add Folder adds the folder's exports to the queue",
          wait_until(lambda: ui.text("#queue-count") == "5 total", 10), ui.text("#queue-count"))
    cells = [e.get_attribute("textContent") for e in ui.d.find_elements(By.CSS_SELECTOR, "[data-queue-item] .truncate")]
    added = sorted(zip(cells[4::2], cells[5::2]))
    check("only its own .json and .jsonl files, with their paths",
          added == sorted((name, os.path.join(FOLDER, name)) for name in ("one.json", "two.jsonl", "Three.JSON")), added)
    check("the chosen folder is announced",
          wait_until(lambda: app_log_has(f"Selected folder: {FOLDER}. For automated folder processing, all valid .json "
                                         "and .jsonl files within will be added."), 5))
    ui.shot("step1-folder")
    check_drop(ui)
    # A held export and one after it, for cancelling a batch while a file converts.
    ui.d.find_element(By.ID, "btn-add-files").click()
    check("the held export and the one after it are queued",
          wait_until(lambda: ui.text("#queue-count") == "8 total", 20), ui.text("#queue-count"))
    ui.click("Next")
    ui.click("Next")
    ui.click("Show Log")
    messages = ui.log_messages()
    at = messages.index("Detected 3 potential items to import.") if "Detected 3 potential items to import." in messages else -9
    check("the folder's import is logged without skipped files",
          sorted(messages[at + 1:at + 4]) == ["Successfully parsed JSONL: two.jsonl", "Successfully parsed: Three.JSON",
                                              "Successfully parsed: one.json"], messages[at:at + 4])
    check("the drop is logged, the folder and the text file skipped",
          messages[at + 4:at + 9] == ["Detected 3 potential items to import.", "Successfully parsed: dropped.json",
                                      "Skipping non-JSON/JSONL file: folder", "Skipping non-JSON/JSONL file: notes.txt",
                                      "Detected 2 potential items to import."], messages[at + 4:])
    ui.escape()


def line_within(stream, timeout):
    """The next line of a pipe, or None if none came within timeout seconds."""
    return stream.readline() if select.select([stream], [], [], timeout)[0] else None


def check_drop(ui):
    # Files dragged in from another application, as from a file manager: an export, a
    # folder and a text file.
    source = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py"),
                               "drag source", DROPPED, FOLDER, os.path.join(FOLDER, "notes.txt")], stdout=subprocess.PIPE)
    try:
        if not check("a drag source window shows", wait_until(lambda: visible_window("drag source"), 10)):
            return
        app_x, app_y = window_position("TollMarch Parlevo")
        xdotool("search", "--onlyvisible", "--name", "^drag source$", "windowmove", "--sync", 1100, 690)
        src_x, src_y = window_position("drag source")
        xdotool("mousemove", "--sync", src_x + 80, src_y + 50, "mousedown", 1)
        target = (app_x + 550, app_y + 300)
        for step in range(1, 11):
            xdotool("mousemove", "--sync", src_x + 80 + (target[0] - src_x - 80) * step // 10,
                    src_y + 50 + (target[1] - src_y - 50) * step // 10)
            if step == 1:  # past the drag threshold: the source starts the drag
                wait_until(lambda: line_within(source.stdout, 0.1) == b"dragging\n", 10, step=0,
                           what="the drag source to start the drag")
        shown = wait_until(lambda: ui.d.find_elements(By.XPATH, "//h3[normalize-space()='Drop to Import']"), 5)
        check("a drag from outside shows the drop overlay", shown)
        ui.shot("step1-drop")
        xdotool("mouseup", 1)
        check("a drop queues the dropped export", wait_until(lambda: ui.text("#queue-count") == "6 total", 10),
              ui.text("#queue-count"))
        check("and hides the overlay", not ui.d.find_elements(By.XPATH, "//h3[normalize-space()='Drop to Import']"))
        cells = [e.get_attribute("textContent") for e in ui.d.find_elements(By.CSS_SELECTOR, "[data-queue-item] .truncate")]
        check("with its name and path", cells[-2:] == ["dropped.json", DROPPED], cells[-2:])
    finally:
        source.kill()
        source.wait()


def convert_until_held(ui):
    hold(HELD)
    ui.d.find_element(By.ID, "btn-convert").click()
    held = wait_until(lambda: ui.dialog_open("Processing Data") and ui.text("#current-file") == "held.json", 20)
    check(f"the progress dialog names the file being converted ({ui.theme})", held, ui.text("#current-file"))
    ui.shot("dialog-progress")
    return held


def cancel_held_batch(ui):
    """Cancels while the held export converts, then lets its conversion end."""
    ui.click("Cancel")
    check(f"Cancel closes the progress dialog ({ui.theme})", wait_until(lambda: not ui.dialog_open("Processing Data"), 3))
    check(f"Convert shows that the cancelled batch's file is finishing ({ui.theme})",
          ui.text("#btn-convert") == FINISHING and not ui.d.find_element(By.ID, "btn-convert").is_enabled(),
          ui.text("#btn-convert"))
    ui.click("Show Log")
    messages = ui.log_messages()
    check(f"the cancel is logged while the file still converts ({ui.theme})",
          messages[-2].startswith("Successfully exported: ") and messages[-1] == "Conversion cancellation initiated...",
          messages[-3:])
    ui.watch_dialog("Conversion Successful")  # it would replace the console, which Escape then closes
    check(f"the held conversion goes on when let go ({ui.theme})", release_when_held(HELD))
    stopped = "Batch conversion stopped. Last file was completed to avoid corruption."
    wait_until(lambda: ui.log_messages()[-1] == CANCELLED_BATCH_DONE, 20)
    stopped_seen = time.monotonic()
    messages = ui.log_messages()
    check(f"the batch stops after that file, and the log says so ({ui.theme})",
          messages[-3:] == ["Conversion cancellation initiated...", stopped, CANCELLED_BATCH_DONE], messages[-4:])
    check(f"Convert is back ({ui.theme})", ui.text("#btn-convert") == "Convert", ui.text("#btn-convert"))
    ui.escape()
    # After a completed batch the success dialog follows its last log line by 500 ms, so a
    # wrong one would open within that (plus some slack for a late page timer) of the stop.
    appeared = wait_until(lambda: ui.dialog_seen("Conversion Successful"),
                          max(0.0, stopped_seen + SUCCESS_DIALOG_DELAY + 0.5 - time.monotonic()), step=0.05,
                          exact=True)
    check(f"no success dialog after a cancel ({ui.theme})",
          not appeared and not ui.dialog_open("Conversion Successful"))
    outputs = os.listdir(OUTPUT)
    check(f"the held file was written, the one after it not ({ui.theme})",
          "converted_assistant_held.csv" in outputs and "converted_assistant_after.csv" not in outputs, outputs)
    held = os.path.join(OUTPUT, "converted_assistant_held.csv")
    check(f"the held file holds its record ({ui.theme})", os.path.exists(held) and "Eve" in open(held, encoding="utf-8").read())


def check_cancel(ui):
    if not convert_until_held(ui):
        return
    ui.escape()
    ui.d.execute_script("document.querySelector('[aria-label=\"Processing Data\"] [data-overlay]').click()")
    ui.d.find_element(By.CSS_SELECTOR, '[aria-label="Processing Data"] button[aria-label="Close"]').click()
    check("Escape, the overlay and the cross leave the progress dialog open", ui.dialog_open("Processing Data"))
    cancel_held_batch(ui)


def check_restart(ui, app):
    """The main page's web process ends in the middle of the run: the shell loads the page again,
    which says so and takes up the queue and the settings; check_dark_mode then uses it to the
    end, the close button included."""
    pages = web_processes(app.pid)
    environments = [open(f"/proc/{pid}/environ", "rb").read().split(b"\0") for pid in pages]
    gpu = any(os.access(node, os.R_OK | os.W_OK) for node in glob.glob("/dev/dri/renderD*"))
    check(f"the web process paints on the {'GPU' if gpu else 'CPU, as no GPU is available'}", bool(pages) and all(
        (b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1" in env) != gpu for env in environments), pages)
    for pid in pages:
        os.kill(int(pid), signal.SIGKILL)
    ui.d = session_after_restart(ui.d)
    if not check("a new WebDriver session drives the page loaded again", ui.d is not None):
        return False
    notice = wait_until(lambda: ui.text("#restart-notice"), 15)
    check("the page loaded again says in one line that the view was restarted", notice == RESTART_NOTICE, notice)
    check("the new page has a web process of its own", wait_until(lambda: set(web_processes(app.pid)) - set(pages), 5))
    check("the settings are kept", ui.d.find_element(By.CSS_SELECTOR, '[data-format="CSV"] input').is_selected())
    ui.click("Back")
    ui.click("Back")
    check("the queue is kept", wait_until(lambda: ui.text("#queue-count") == "8 total", 5), ui.text("#queue-count"))
    ui.click("Next")
    ui.click("Next")
    return True


def check_dark_mode(ui):
    ui.click_title("Switch to Dark Mode")
    check("the theme button turns on dark mode",
          "dark" in ui.d.find_element(By.ID, "frame").get_attribute("class").split())
    ui.theme = "dark"
    ui.shot("step3-csv")
    if convert_until_held(ui):
        cancel_held_batch(ui)
    ui.click("Show Log")
    ui.shot("dialog-console", "Process Console Logs")
    ui.escape()
    ui.click("Advanced")
    ui.shot("dialog-advanced", "Advance Settings")
    ui.d.execute_script("document.querySelector('[aria-label=\"Advance Settings\"]').click()")
    ui.click("Back")
    ui.shot("step2-preview")
    ui.click("Back")
    check("the cancelled batches left the queue as it was", ui.text("#queue-count") == "8 total", ui.text("#queue-count"))
    ui.shot("step1-queue")
    for title, dialog in (("Help / Documentation", "Advanced User Guidance"), ("About Application", "About TollMarch")):
        ui.click_title(title)
        ui.shot("dialog-" + dialog.lower().replace(" ", "-"), dialog)
        if dialog == "Advanced User Guidance":
            check_scroll_bar(ui)
            ui.click("User Guide")
        ui.click("OK") if dialog == "About TollMarch" else ui.escape()
    ui.click_title("Close")
    ui.shot("dialog-exit-application", "Exit Application")


def drive_main_window(inspector):
    """A WebDriver session on the main window once it shows: (driver, Ui), or (driver, None)."""
    driver, d = start_driver(inspector)
    if not check("a WebDriver session drives the interface", d is not None):
        return driver, None
    check("the main window shows", wait_until(lambda: d.execute_script("return document.visibilityState") == "visible", 15))
    wait_until(lambda: visible_window("TollMarch Parlevo"), 10, what="the main window to be mapped")
    return driver, Ui(d)


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    write_inputs()
    record_opened_urls()
    app, inspector = start_app()
    driver = None
    try:
        driver, ui = drive_main_window(inspector)
        if ui is None:
            return 1
        check_import(ui)
        check_preview(ui)
        check_convert(ui)
        check_custom_range(ui)
        check_dialog_keyboard(ui)
        check_guidance_details(ui)
        check_escape(ui)
        check_log_download(ui)
        check_add_folder(ui)
        check_cancel(ui)
        if check_restart(ui, app):
            check_dark_mode(ui)
        try:
            ui.click("Exit Now")
        except (WebDriverException, AttributeError):
            pass  # the window may close before the driver hears back; no session after a failed restart
        code = exit_code(app)
        check("Exit Now ends the application with code 0", code == 0, code)
        opened = wait_until(lambda: os.path.exists(OPENED_URLS) and open(OPENED_URLS).read(), 5)
        check("and hands the exit page to the default handler", bool(opened), opened)
    finally:
        stop(app, driver)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
