"""Screenshots of every step and dialog of the interface at 1280x720 and 1920x1080, in light and
dark mode, and of the native warning and error message boxes, from the real application. Run
inside an X session of at least 1920x1080:
  tests/e2e/xsession 1920x1080 /usr/bin/python3 tests/e2e/screenshots_test.py APP ARTIFACTS"""
import json
import os
import subprocess
import sys
import time

from selenium.webdriver.common.by import By

from shell_test import (APP, ARTIFACTS, HOME, check, exit_code, free_port, process_state, start_driver, stop, summary,
                        wait_until, web_processes)
from interface_test import Ui

EXPORTS = os.path.join(HOME, "exports")
FIRST = os.path.join(EXPORTS, "chat_one.json")
SECOND = os.path.join(EXPORTS, "team.jsonl")
SIZES = ((1280, 720), (1920, 1080))
THEMES = ("light", "dark")


def write_inputs():
    os.makedirs(EXPORTS, exist_ok=True)
    with open(FIRST, "w", encoding="utf-8") as f:
        json.dump({"chat": "Weekend trip", "messages": [
            {"sender": "Ana", "text": "Are we still on for Saturday? <b>", "ts": "2024-05-03T09:12:00Z", "read": True},
            {"sender": "Bo", "text": "Yes! I booked the cabin.", "ts": "2024-05-03T09:15:30Z", "read": False,
             "attachments": [{"name": "cabin.jpg", "size": 48213}]},
            {"sender": "Ana", "text": None, "ts": "2024-05-03T09:16:02Z", "reactions": {"👍": 2}},
        ]}, f, ensure_ascii=False)
    with open(SECOND, "w", encoding="utf-8") as f:
        f.write('{"user": "Cy", "message": "one", "date": "2024-01-10T09:00:00Z"}\n'
                '{"user": "Di", "message": "two", "date": "2024-03-05T09:00:00Z"}\n')


def start_app():
    inspector = free_port()
    # Message boxes show for real, for pictures of them.
    answers = {"open": [[FIRST, SECOND]], "shown": ["ask", "message"]}
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}", PARLEVO_DIALOG_ANSWERS=json.dumps(answers))
    log = open(os.path.join(ARTIFACTS, "screenshots-app.log"), "w")
    return subprocess.Popen([APP, "--automation"], env=env, stdout=log, stderr=subprocess.STDOUT), inspector


class Screens(Ui):
    size = SIZES[0]

    def shot(self, name, dialog=None):
        if dialog:
            wait_until(lambda: self.dialog_open(dialog), 5, step=0.05, what=f"the {dialog} dialog to open")
        self.settle(f"the {name} screenshot")
        width, height = self.size
        self.d.save_screenshot(os.path.join(ARTIFACTS, f"{width}x{height}-{self.theme}-{name}.png"))

    def resize(self, width, height):
        self.size = (width, height)

        # xdotool gives up when a window goes while it walks the tree (the splash closing, under
        # a slow build): ask again until the page has the size.
        def sized():
            subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^TollMarch Parlevo$", "windowmove",
                            "--sync", "0", "0", "windowsize", "--sync", str(width), str(height)],
                           check=False, stderr=subprocess.DEVNULL)
            return wait_until(lambda: self.d.execute_script("return [innerWidth, innerHeight]") == [width, height], 3,
                              exact=True)

        return wait_until(sized, 20, step=0.5)

    def set_theme(self, theme):
        if theme != self.theme:
            self.click_title("Switch to Dark Mode" if theme == "dark" else "Switch to Light Mode")
            self.theme = theme


def each_look(screens, take):
    for width, height in SIZES:
        check(f"the window takes {width}x{height}", screens.resize(width, height))
        for theme in THEMES:
            screens.set_theme(theme)
            take(screens)


def step_one_empty(s):
    s.shot("step1-import-empty")


def every_step_and_dialog(s):
    s.shot("step1-import-queue")
    s.click("Next")
    wait_until(lambda: s.text("#record-count") == "3 Records", 5, what="the preview's counts")
    s.shot("step2-preview")
    s.click("Next")
    # Chosen without moving the pointer onto the grid, so no hover card covers it in the picture.
    s.d.execute_script("document.querySelector('[data-format=\"CSV\"]').click()")
    s.shot("step3-configure")
    s.click("Show Log")
    s.shot("dialog-console", "Process Console Logs")
    s.escape()
    s.click("Advanced")
    s.shot("dialog-advanced", "Advance Settings")
    s.d.execute_script("document.querySelector('[aria-label=\"Advance Settings\"]').click()")
    wait_until(lambda: not s.dialog_open("Advance Settings"), 3, what="the advanced settings to close")
    s.click("Back")
    s.click("Back")
    s.click_title("Help / Documentation")
    s.shot("dialog-help", "Advanced User Guidance")
    s.escape()
    s.click_title("About Application")
    s.shot("dialog-about", "About TollMarch")
    s.click("OK")
    s.click_title("Close")
    s.shot("dialog-exit", "Exit Application")
    s.escape()


def visible_windows(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], capture_output=True, text=True)
    return set(found.stdout.split())


def icon_pixels(picture, looks_like):
    rgb = subprocess.run(["convert", picture, "-depth", "8", "rgb:-"], capture_output=True).stdout
    return sum(1 for n in range(0, len(rgb) - 2, 3) if looks_like(*rgb[n:n + 3]))


# The native message boxes of the warning and error kinds, each with the theme's icon in its colour.
MESSAGE_LOOKS = (
    ("warning", "Clear All", lambda r, g, b: r > 200 and 120 < g < 230 and b < 100),
    ("error", "Error during export: a picture of the error look", lambda r, g, b: r > 160 and g < 90 and b < 90),
)
ICON_PIXELS_AT_LEAST = 300  # of a 48 px icon


def message_box_pictures(screens):
    main_windows = visible_windows("TollMarch Parlevo")
    for kind, opener, looks_like in MESSAGE_LOOKS:
        if kind == "warning":
            screens.click(opener)
        else:
            screens.d.execute_script("window.__parlevoHost.invoke('host.dialog_message', {message: arguments[0], "
                                     "title: 'TollMarch Parlevo', kind: 'error'})", opener)
        boxes = wait_until(lambda: visible_windows("TollMarch Parlevo") - main_windows, 10)
        if not check(f"the {kind} message box shows", bool(boxes)):
            continue
        box = boxes.pop()
        picture = os.path.join(ARTIFACTS, f"message-box-{kind}.png")
        found = [0]

        def icon_shown():  # the box is mapped a while before its first paint
            subprocess.run(["import", "-window", box, picture], check=False, stderr=subprocess.DEVNULL)
            found[0] = icon_pixels(picture, looks_like) if os.path.exists(picture) else 0
            return found[0] >= ICON_PIXELS_AT_LEAST
        check(f"the {kind} message box shows its icon", wait_until(icon_shown, 5, step=0.2),
              f"{found[0]} pixels of its colour")
        subprocess.run(["xdotool", "windowfocus", "--sync", box, "key", "Escape"], check=False)
        wait_until(lambda: box not in visible_windows("TollMarch Parlevo"), 5, what=f"the {kind} message box to close")
    check("Escape answered no: the queue is kept", screens.text("#queue-count") == "2 total", screens.text("#queue-count"))


def close_while_busy(app, d):
    # A page stuck in a script never hears that its window went; its process must end all the same.
    pages = web_processes(app.pid)
    d.execute_script("setTimeout(() => { for (;;) {} }, 100)")
    time.sleep(0.5)
    try:
        d.close()
    except Exception:
        pass  # the window may go before the driver hears back
    check("the application ends when its window is closed", exit_code(app) == 0)
    running = lambda: [pid for pid in pages if (process_state(pid) or ("Z",))[0] != "Z"]
    check("the busy page's web process ends with it", bool(pages) and wait_until(lambda: not running(), 10), pages)


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    for old in os.listdir(ARTIFACTS):
        if old.endswith(".png"):
            os.remove(os.path.join(ARTIFACTS, old))
    write_inputs()
    app, inspector = start_app()
    driver = None
    try:
        driver, d = start_driver(inspector)
        if not check("a WebDriver session drives the interface", d is not None):
            return 1
        wait_until(lambda: d.execute_script("return document.visibilityState") == "visible", 15,
                   what="the main window to show")
        screens = Screens(d)
        each_look(screens, step_one_empty)
        d.find_element(By.ID, "btn-add-files").click()
        check("two exports are queued", wait_until(lambda: screens.text("#queue-count") == "2 total", 10))
        each_look(screens, every_step_and_dialog)
        shots = [name for name in os.listdir(ARTIFACTS) if name.endswith(".png")]
        check("every look of every screen is kept", len(shots) == len(SIZES) * len(THEMES) * 9, sorted(shots))
        message_box_pictures(screens)
        close_while_busy(app, d)
    finally:
        stop(app, driver)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
