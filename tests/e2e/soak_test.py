"""A soak run of the real application: for a bounded time (PARLEVO_SOAK_SECONDS, 180 by
default) it imports five exports at a time, previews and converts them and clears the queue.
Its dialogs answer as a user taking their time, later than WebKit keeps its shared script
context in an idle window, with more calls waiting on dialogs meanwhile: their answers go out
after that context has been replaced. It fails on any end of the application or of a page's
web process, and on a sanitizer's report. Run by tests/e2e/run inside Xvfb; the application's
log goes to ARTIFACTS/soak-app.log."""
import json
import os
import subprocess
import sys
import time

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from shell_test import (APP, ARTIFACTS, HOME, check, exit_code, free_port, start_driver, stop, summary,
                        visible_window, wait_until)

SOAK_SECONDS = float(os.environ.get("PARLEVO_SOAK_SECONDS", "180"))
THINK_MS = 11000  # WebKit lets its shared script context go after 10 s without messages
HELD_PER_IMPORT = 12  # calls waiting on dialogs beside the import's own
FILES_PER_IMPORT = 5
MAX_ROUNDS = 200
FORMATS = ("CSV", "HTML", "MARKDOWN", "XML", "TXT", "RTF", "LATEX")
EXPORTS = os.path.join(HOME, "soak")
APP_LOG = os.path.join(ARTIFACTS, "soak-app.log")
ENDED_MARKS = ("web process of", "AddressSanitizer", "runtime error:")


def export_path(round_index, file_index):
    return os.path.join(EXPORTS, f"r{round_index:03d}_{file_index}.json")


def write_exports(round_index):
    for file_index in range(FILES_PER_IMPORT):
        records = [{"sender": f"user{n % 7}", "text": f"message {n} of file {file_index} \u00e9\u4e2d",
                    "timestamp": 1700000000 + n * 60} for n in range(300 + 50 * file_index)]
        with open(export_path(round_index, file_index), "w", encoding="utf-8") as f:
            json.dump(records, f)


def start_app():
    os.makedirs(EXPORTS, exist_ok=True)
    inspector = free_port()
    answers = {"open": [[export_path(r, i) for i in range(FILES_PER_IMPORT)] for r in range(MAX_ROUNDS)],
               "ask": [True] * (MAX_ROUNDS * (HELD_PER_IMPORT + 1)), "think_ms": THINK_MS}
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}",
               PARLEVO_DIALOG_ANSWERS=json.dumps(answers))
    log = open(APP_LOG, "w")
    return subprocess.Popen([APP, "--automation"], env=env, stdout=log, stderr=subprocess.STDOUT), inspector


def app_log_marks():
    text = open(APP_LOG, encoding="utf-8", errors="replace").read()
    return [line for line in text.splitlines() if any(mark in line for mark in ENDED_MARKS)]


class Soak:
    def __init__(self, app, driver):
        self.app = app
        self.d = driver
        self.rounds = 0

    def alive(self):
        return self.app.poll() is None and not app_log_marks()

    def text(self, css):
        found = self.d.find_elements(By.CSS_SELECTOR, css)
        return found[0].get_attribute("textContent").strip() if found else None

    def click(self, text):
        self.d.find_element(By.XPATH, f"//button[normalize-space()={json.dumps(text)}]").click()

    def dialog_open(self, name):
        return len(self.d.find_elements(By.CSS_SELECTOR, f'[role="dialog"][aria-label="{name}"]')) > 0

    def idle_while_user_thinks(self):
        """The window idles, no call, no event, until the dialogs answer. Waiting on the
        application's end watches for a crash meanwhile."""
        wait_until(lambda: not self.alive(), THINK_MS / 1000 + 0.5, step=0.25, exact=True)
        return self.alive()

    def import_five(self, round_index):
        write_exports(round_index)
        self.d.find_element(By.ID, "btn-add-files").click()
        self.d.execute_script(
            "window.__held = [];"
            "for (let n = 0; n < arguments[0]; n++) window.__parlevoHost.invoke('host.dialog_ask', {message: 'held ' + n})"
            ".then(v => window.__held.push(v), e => window.__held.push('error: ' + e.message));", HELD_PER_IMPORT)
        if not self.idle_while_user_thinks():
            return False
        imported = wait_until(lambda: self.text("#queue-count") == f"{FILES_PER_IMPORT} total", 20)
        held = wait_until(lambda: self.d.execute_script("return window.__held.length") == HELD_PER_IMPORT, 10)
        return imported and held and self.d.execute_script("return window.__held") == [True] * HELD_PER_IMPORT

    def preview_all(self):
        self.click("Next")
        if not wait_until(lambda: self.text("#record-count"), 20):
            return False
        for item in range(FILES_PER_IMPORT):
            self.d.find_elements(By.CSS_SELECTOR, "[data-preview-item]")[item].click()
            expected = f"{300 + 50 * item} Records"
            if not wait_until(lambda: self.text("#record-count") == expected, 20):
                return False
        return True

    def convert(self, fmt):
        self.click("Next")
        self.d.find_element(By.CSS_SELECTOR, f'[data-format="{fmt}"]').click()
        self.d.find_element(By.ID, "btn-convert").click()
        if not wait_until(lambda: self.dialog_open("Conversion Successful"), 60):
            return False
        self.d.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        return wait_until(lambda: not self.dialog_open("Conversion Successful") and
                          self.d.find_elements(By.ID, "btn-add-files"), 10)

    def clear_queue(self):
        self.d.find_element(By.XPATH, "//button[contains(normalize-space(), 'Clear All')]").click()
        return self.idle_while_user_thinks() and wait_until(lambda: self.text("#queue-count") == "0 total", 20)

    def round(self):
        r = self.rounds
        steps = (("imports five exports", lambda: self.import_five(r)),
                 ("previews each of them", self.preview_all),
                 ("converts them", lambda: self.convert(FORMATS[r % len(FORMATS)])),
                 ("clears the queue", self.clear_queue))
        for name, step in steps:
            try:
                done = step()
            except WebDriverException as error:
                done, name = False, f"{name} ({type(error).__name__}: {str(error).splitlines()[0] if str(error) else ''})"
            if not done or not self.alive():
                check(f"soak round {r + 1} {name}", False,
                      f"application {'running' if self.app.poll() is None else f'ended with {self.app.poll()}'}; "
                      f"log: {app_log_marks()[:3]}")
                return False
        self.rounds += 1
        return True


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    app, inspector = start_app()
    driver = None
    try:
        driver, d = start_driver(inspector)
        if not check("a WebDriver session drives the soak run", d is not None):
            return 1
        wait_until(lambda: d.execute_script("return document.visibilityState") == "visible", 15,
                   what="the main page to be visible")
        wait_until(lambda: visible_window("TollMarch Parlevo"), 10, what="the main window to be mapped")
        soak = Soak(app, d)
        started = time.monotonic()
        while time.monotonic() - started < SOAK_SECONDS and soak.round():
            print(f"     soak round {soak.rounds} done after {time.monotonic() - started:.0f} s", flush=True)
        check(f"the soak run went {SOAK_SECONDS:.0f} s without a crash ({soak.rounds} rounds)",
              time.monotonic() - started >= SOAK_SECONDS and soak.alive(), app_log_marks()[:3])
        folder = os.path.join(HOME, "Desktop", "TollMarch_JSON_Exports")
        outputs = [name for name in os.listdir(folder) if "_r0" in name] if os.path.isdir(folder) else []
        check("every round's conversions left their outputs", soak.rounds > 0 and
              len(outputs) == soak.rounds * FILES_PER_IMPORT, (soak.rounds, outputs[:5]))
        try:
            d.execute_script("window.__parlevoHost.invoke('close_app')")
        except WebDriverException:
            pass  # the window may close before the driver hears back
        code = exit_code(app)
        check("after the soak run close_app ends the process with code 0", code == 0, code)
        check("no web process ended and no sanitizer report", not app_log_marks(), app_log_marks()[:3])
    finally:
        stop(app, driver)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
