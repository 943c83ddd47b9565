"""The desktop application end to end: windows, the splash sequence, the page channel and
close_app, driven through WebKitWebDriver. Run by tests/e2e/run inside Xvfb."""
import json
import os
import shutil
import socket
import subprocess
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import InvalidSessionIdException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

APP, ARTIFACTS = sys.argv[1], sys.argv[2]
HOME = os.environ["HOME"]
DESKTOP = os.path.join(HOME, "Desktop")
OPTIONS = {"format": "CSV", "icon": "", "minify": False, "PIIMasking": False, "deduplicate": False,
           "utcNormalized": False, "filter": "All Data"}

results = {"passed": 0, "failed": 0}

# The sanitizers slow the application several times over, and a test run may share a busy
# machine: under them the checks look at the order in which things appear, never at how soon.
SANITIZED = os.environ.get("PARLEVO_E2E_SANITIZED") == "1"
# A wait ends as soon as what it waits for has happened; its limit only bounds a failing run,
# so it is generous, the more so under the sanitizers.
PATIENCE = 4.0 if SANITIZED else 2.0
# Main shows SPLASH_DELAY after set-up, or up to PAGE_PATIENCE later while its page still loads.
SPLASH_DELAY = 5.0
PAGE_PATIENCE = 5.0


def check(name, condition, detail=""):
    results["passed" if condition else "failed"] += 1
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else f": {detail}"), flush=True)
    return condition


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, step=0.1, what=None, exact=False):
    """The first truthy value of predicate, polled for up to timeout seconds (times PATIENCE
    unless exact: a wait that expects nothing to happen, or one retried by its caller); else its
    last value. Naming `what` is awaited makes a timeout a failure of its own, for waits no check
    follows."""
    timeout = timeout if exact else timeout * PATIENCE
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            break
        time.sleep(step)
    if not value and what:
        check(f"waited for {what}", False, f"not within {timeout} s")
    return value


def visible_window(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True)
    return found.stdout.strip() != ""


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def window_geometry(title):
    """(x, y, width, height) of the mapped window with that title, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$", "getwindowgeometry",
                            "--shell"], capture_output=True, text=True).stdout
    fields = dict(line.split("=", 1) for line in found.splitlines() if "=" in line)
    keys = ("X", "Y", "WIDTH", "HEIGHT")
    return tuple(int(fields[key]) for key in keys) if all(key in fields for key in keys) else None


def window_position(title):
    geometry = window_geometry(title)
    return geometry[:2] if geometry else (-1, -1)


def screenshot(name, title, timeout, settled=True):
    """Saves the screen once the window, mapped by now, shows a painted picture: a window is
    mapped a while before its first paint, and shows one flat colour until then. Where settled,
    the picture must also be the same in two captures in a row, so a paint in progress is not
    taken; a window that closes on its own (the splash) takes the first picture, since captures
    lag on a busy machine."""
    if not shutil.which("import"):
        return True
    last = [None]

    def painted():
        geometry = window_geometry(title)
        if not geometry:
            return "closed"
        x, y, width, height = geometry
        capture = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "ppm:-"],
                                 capture_output=True).stdout
        pixels = capture[-width * height * 3:]  # after the header, 8-bit RGB
        previous, last[0] = last[0], pixels
        flat = pixels == pixels[:3] * (len(pixels) // 3)
        return "painted" if not flat and (pixels == previous or not settled) else None
    state = wait_until(painted, timeout)
    subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, name)], check=False)
    if state != "painted":
        check(f"the {title} window is painted on screen", False, "it closed before" if state else f"not within {timeout} s")
    return state == "painted"


class Page:
    """Calls into the main window's page. Objects are built inside the page: WebDriver loses
    the key order of objects it carries."""

    def __init__(self, driver):
        self.d = driver

    def invoke(self, command, args_js="{}"):
        return self.d.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            f"window.__parlevoHost.invoke({json.dumps(command)}, {args_js})"
            ".then(v => done({ok: JSON.stringify(v)}), e => done({err: e.message}));")


def options_js(fmt="CSV"):
    return json.dumps(dict(OPTIONS, format=fmt))


def start_app():
    inspector = free_port()
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}")
    log = open(os.path.join(ARTIFACTS, "app.log"), "w")
    app = subprocess.Popen([APP, "--automation"], env=env, stdout=log, stderr=subprocess.STDOUT)
    return app, inspector


def start_driver(inspector):
    port = free_port()
    log = open(os.path.join(ARTIFACTS, "webdriver.log"), "w")
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}", f"--target=127.0.0.1:{inspector}"],
                              stdout=log, stderr=subprocess.STDOUT)

    def listening():
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0
    wait_until(listening, 10)
    RemoteConnection.set_timeout(60)
    options = ArgOptions()
    options.set_capability("browserName", "tollmarch-parlevo")
    session = wait_until(lambda: try_session(port, options), 20, step=0.5)
    return driver, session


def try_session(port, options):
    return try_session_at(f"http://127.0.0.1:{port}", options)


def try_session_at(executor, options):
    try:
        return webdriver.Remote(command_executor=executor, options=options)
    except Exception as error:  # the application's inspector may not listen yet
        print(f"     (no session yet: {type(error).__name__})", flush=True)
        return None


def session_after_restart(d):
    """A new WebDriver session on the same application, whose main page's web process ended:
    WebKit ends the session driving that page, and the driver lets it go once a command has
    been refused (a command sent before it has seen the end may still be answered)."""
    def refused():
        try:
            d.execute_script("return 1")
            return False
        except InvalidSessionIdException:
            return True
        except WebDriverException:
            return False
    wait_until(refused, 10, step=0.2, what="the driver to end the session of the ended page")
    options = ArgOptions()
    options.set_capability("browserName", "tollmarch-parlevo")
    return wait_until(lambda: try_session_at(d.command_executor, options), 20, step=0.5)


def process_state(pid):
    """The state letter and parent of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state, ppid = f.read().rsplit(")", 1)[1].split()[:2]
        return state, int(ppid)
    except OSError:
        return None


def web_processes(parent):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        state = process_state(pid)
        if state and state[0] != "Z" and state[1] == parent and name.startswith("WebKitWebProces"):
            found.append(pid)
    return found


def check_splash_first():
    """Before any WebDriver session, which a busy machine may take seconds to start: the splash
    comes first, alone, and paints its picture before it closes."""
    check("the splash window is shown first", wait_until(lambda: visible_window("TollMarch Splash"), 10))
    seen = time.monotonic()
    check("the main window is hidden meanwhile", not visible_window("TollMarch Parlevo"))
    # The screenshot waits until the splash is painted, or gone (a failure).
    screenshot("splash.png", "TollMarch Splash", 30, settled=False)
    return seen


def check_main_after_splash(started, splash_seen, d):
    if time.monotonic() - started < SPLASH_DELAY - 0.5:
        check("the main page runs while hidden",
              d.execute_script("return document.visibilityState") == "hidden")
    visible = wait_until(lambda: visible_window("TollMarch Parlevo"), 15, step=0.05)
    shown = time.monotonic() - started
    # Measured from before the process started: the delay runs from its set-up.
    check(f"the main window shows after the splash delay ({shown:.2f} s after start)", visible and shown >= SPLASH_DELAY,
          "it never showed" if not visible else "too early")
    if not SANITIZED:
        # From the splash, which shows before the delay starts: a busy machine's slow start of
        # the process is not counted.
        after_splash = time.monotonic() - splash_seen
        latest = SPLASH_DELAY + PAGE_PATIENCE + 3.0
        check("and soon after it", visible and after_splash <= latest,
              f"{after_splash:.2f} s after the splash showed, not within {latest} s")
    check("the splash window is closed by then", not visible_window("TollMarch Splash"))
    check("the page knows it is visible",
          wait_until(lambda: d.execute_script("return document.visibilityState") == "visible", 5))
    screenshot("main.png", "TollMarch Parlevo", 15)
    d.save_screenshot(os.path.join(ARTIFACTS, "main-page.png"))


def check_commands(page):
    check("get_file_extension round-trips", page.invoke("get_file_extension", '{format: "LATEX"}') == {"ok": '"tex"'})
    for name in ("no_such_command", "Convert_chat_data"):
        answer = page.invoke(name)
        check(f"{name} is rejected as not found", answer == {"err": f"Command {name} not found"}, answer)
    answer = page.invoke("convert_chat_data", '{filePath: 5, options: "PDF"}')
    check("argument errors arrive unchanged", answer == {
        "err": "invalid args `filePath` for command `convert_chat_data`: invalid type: integer `5`, expected a string"},
        answer)


def check_conversions(page):
    dest = os.path.join(DESKTOP, "inline.csv")
    answer = page.invoke("convert_chat_data",
                         f'{{filePath: null, data: [{{zeta: "z", alpha: "a"}}, {{zeta: "y"}}], '
                         f'options: {options_js()}, destPath: {json.dumps(dest)}}}')
    check("convert_chat_data answers the result text",
          answer == {"ok": json.dumps(f"Export complete: 2 records \u2192 CSV ({dest})", ensure_ascii=False)}, answer)
    header = open(dest, encoding="utf-8").readline() if os.path.exists(dest) else ""
    check("the data keeps its key order across the channel", header.startswith("zeta,alpha"), header)

    source = os.path.join(DESKTOP, "chat.json")
    with open(source, "w", encoding="utf-8") as f:
        json.dump([{"sender": "Ana", "text": "hi"}, {"sender": "Bo", "text": "hey"}], f)
    dest = os.path.join(DESKTOP, "file.md.csv")
    answer = page.invoke("convert_chat_data", f'{{filePath: {json.dumps(source)}, options: {options_js()}, '
                                              f'destPath: {json.dumps(dest)}}}')
    check("a file converts and the output exists", "ok" in answer and os.path.exists(dest), answer)


def hold(path):
    """Makes the application's next conversion of path wait until release_when_held(path): the
    application, started for automation, waits while path + ".hold" exists."""
    with open(path + ".hold", "w"):
        pass


def is_held(path):
    """Whether a conversion of path has reached its hold and waits there."""
    try:
        with open(path + ".hold") as f:
            return f.read() == "waiting"
    except FileNotFoundError:
        return False


def release_when_held(path, timeout=20):
    """Lets the held conversion of path go on once it waits; False when none came to wait."""
    waiting = wait_until(lambda: is_held(path), timeout, step=0.05)
    os.remove(path + ".hold")
    return bool(waiting)


def check_responsive_during_conversion(d, page):
    # The conversion is held until the test lets it go: it is still running when the page takes
    # the click and answers another command.
    slow = os.path.join(DESKTOP, "slow.json")
    with open(slow, "w") as f:
        f.write('[{"text": "late"}]')
    hold(slow)
    dest = os.path.join(DESKTOP, "slow.csv")
    d.execute_script(
        "window.__slow = 'pending';"
        "const probe = document.createElement('button'); probe.id = 'probe'; probe.textContent = 'probe';"
        "probe.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99';"
        "probe.onclick = () => { probe.dataset.clicks = String(Number(probe.dataset.clicks || 0) + 1); };"
        "document.body.appendChild(probe);"
        f"window.__parlevoHost.invoke('convert_chat_data', {{filePath: {json.dumps(slow)}, options: {options_js()},"
        f" destPath: {json.dumps(dest)}}}).then(v => window.__slow = 'done: ' + v, e => window.__slow = 'error: ' + e.message);")
    wait_until(lambda: is_held(slow), 20, step=0.05, what="the conversion to start")
    d.find_element(By.ID, "probe").click()
    check("the page answers a click during a conversion",
          d.execute_script("return document.getElementById('probe').dataset.clicks") == "1")
    check("other commands are answered meanwhile",
          page.invoke("get_file_extension", '{format: "PROTOBUF"}') == {"ok": '"pb"'})
    check("the conversion was still running", d.execute_script("return window.__slow") == "pending")
    check("the conversion goes on when let go", release_when_held(slow))
    result = wait_until(lambda: d.execute_script("return window.__slow") != "pending" and
                        d.execute_script("return window.__slow"), 20)
    check("the conversion answers when done", result == f"done: Export complete: 1 records \u2192 CSV ({dest})", result)


def check_host_services(page):
    answer = page.invoke("host.fs_read_text", '{path: "/etc/hostname"}')
    check("files outside the scope are refused",
          answer == {"err": 'The path "/etc/hostname" is outside the folders this application may use'}, answer)
    bom = os.path.join(DESKTOP, "bom.json")
    with open(bom, "wb") as f:
        f.write(b"\xef\xbb\xbf[\"caf\xc3\xa9\xff\"]")
    answer = page.invoke("host.fs_read_text", f"{{path: {json.dumps(bom)}}}")
    check("text is read without its byte-order mark",
          answer == {"ok": json.dumps('["caf\u00e9\ufffd"]', ensure_ascii=False)}, answer)
    answer = page.invoke("host.path_desktop")
    check("the Desktop folder", answer == {"ok": json.dumps(DESKTOP)}, answer)


def check_title_bar_drag():
    # A real pointer drag on the page's drag region moves the frameless window.
    x0, y0 = window_position("TollMarch Parlevo")
    press_x, press_y = x0 + 450, y0 + 20
    xdotool("mousemove", "--sync", press_x, press_y, "mousedown", 1)
    # The window manager moves the window by how far the pointer is from the press, but only
    # for motion after it has taken over the drag: nudge the pointer until the window follows.
    nudge = [0]

    def window_follows():
        nudge[0] = nudge[0] % 2 + 1
        xdotool("mousemove", "--sync", press_x - nudge[0], press_y + nudge[0])
        return wait_until(lambda: window_position("TollMarch Parlevo") == (x0 - nudge[0], y0 + nudge[0]), 0.3, step=0.05,
                          exact=True)
    wait_until(window_follows, 10, step=0, what="the window manager to take over the title-bar drag")
    for step in range(1, 6):
        xdotool("mousemove", "--sync", press_x - 20 * step, press_y + 10 * step)
        wait_until(lambda: window_position("TollMarch Parlevo") == (x0 - 20 * step, y0 + 10 * step), 3, step=0.05)
    xdotool("mouseup", 1)
    moved = wait_until(lambda: window_position("TollMarch Parlevo") == (x0 - 100, y0 + 50), 3)
    check("a drag on the title bar moves the window", moved, (x0, y0, window_position("TollMarch Parlevo")))


def check_window_services(d, page):
    d.execute_script("window.__resizes = 0; window.__parlevoHost.listen('window-resized', () => window.__resizes++);")
    page.invoke("host.window_toggle_maximize")
    maximized = wait_until(lambda: page.invoke("host.window_is_maximized") == {"ok": "true"}, 5)
    check("the window maximises", maximized)
    check("the page hears resize events", wait_until(lambda: d.execute_script("return window.__resizes") > 0, 5))
    page.invoke("host.window_toggle_maximize")
    check("and restores", wait_until(lambda: page.invoke("host.window_is_maximized") == {"ok": "false"}, 5))


def exit_code(app, timeout=15):
    try:
        return app.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def stop(app, driver):
    if app.poll() is None:
        app.kill()
    if driver:
        driver.kill()


def summary():
    print(f"{results['passed']} passed, {results['failed']} failed", flush=True)
    return 0 if results["failed"] == 0 else 1


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    started = time.monotonic()
    app, inspector = start_app()
    driver = None
    try:
        splash_seen = check_splash_first()
        driver, d = start_driver(inspector)
        if not check("a WebDriver session drives the main window", d is not None):
            return 1
        page = Page(d)
        check_main_after_splash(started, splash_seen, d)
        check_commands(page)
        check_conversions(page)
        check_responsive_during_conversion(d, page)
        check_host_services(page)
        check_title_bar_drag()
        check_window_services(d, page)
        try:
            d.execute_script("window.__parlevoHost.invoke('close_app')")
        except WebDriverException:
            pass  # the window may close before the driver hears back
        code = exit_code(app)
        check("close_app ends the process with code 0", code == 0, code)
    finally:
        stop(app, driver)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
