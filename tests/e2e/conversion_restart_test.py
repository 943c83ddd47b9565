"""One conversion at a time, and nothing left behind, across the page's restarts and the
application's end: a batch whose page's web process is killed goes on with its running file,
which the page loaded again shows and reports; a conversion asked for meanwhile waits for it; a
question open over the page goes with it; a large export being read is not read again; ending the
application mid-conversion (Exit Now, SIGTERM) leaves no temporary file and the earlier output as
it was. Run by tests/e2e/run inside Xvfb."""
import json
import os
import signal
import subprocess
import sys
import time

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

from interface_test import Ui, drive_main_window
from shell_test import (APP, ARTIFACTS, DESKTOP, HOME, check, exit_code, free_port, hold, is_held, options_js,
                        release_when_held, session_after_restart, start_driver, stop, summary,
                        wait_until, web_processes)

EXPORTS = os.path.join(HOME, "batch")
INPUTS = [os.path.join(EXPORTS, f"part{n}.json") for n in range(1, 6)]
LARGE = os.path.join(EXPORTS, "large.json")
LARGE_BYTES = 24 * 1024 * 1024
OUTPUT = os.path.join(DESKTOP, "TollMarch_JSON_Exports")
APP_LOG = os.path.join(ARTIFACTS, "conversion-restart-app.log")


def output_of(path):
    return os.path.join(OUTPUT, "converted_assistant_" + os.path.basename(path).replace(".json", ".csv"))


def write_inputs():
    os.makedirs(EXPORTS, exist_ok=True)
    for n, path in enumerate(INPUTS, 1):
        with open(path, "w", encoding="utf-8") as f:
            json.dump([{"sender": f"S{n}", "text": f"message {i} of part {n}", "ts": i} for i in range(50)], f)
    with open(LARGE, "w", encoding="utf-8") as f:
        line = json.dumps({"sender": "Lu", "text": "x" * 200})
        f.write("[" + ",".join([line] * (LARGE_BYTES // (len(line) + 1))) + "]")


def start_app():
    inspector = free_port()
    answers = {"open": [INPUTS, [LARGE]], "shown": ["ask"]}
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}", PARLEVO_DIALOG_ANSWERS=json.dumps(answers))
    log = open(APP_LOG, "a")
    return subprocess.Popen([APP, "--automation"], env=env, stdout=log, stderr=subprocess.STDOUT), inspector


def temporaries():
    return sorted(name for name in os.listdir(OUTPUT) if name.startswith(".parlevo-")) if os.path.isdir(OUTPUT) else []


def outputs():
    return {path: open(output_of(path), "rb").read() for path in INPUTS if os.path.exists(output_of(path))}


def invoke_js(command, args_js):
    # Fired without waiting; the answer lands in window.__answers[command].
    return (f"(window.__answers ??= {{}}); window.__parlevoHost.invoke({json.dumps(command)}, {args_js})"
            f".then(v => window.__answers[{json.dumps(command)}] = {{ok: v}},"
            f" e => window.__answers[{json.dumps(command)}] = {{err: e.message}});")


def status(ui):
    return ui.d.execute_async_script("const done = arguments[0];"
                                     "window.__parlevoHost.invoke('host.conversion_status').then(done, e => done(null));")


KILLS = []  # when this run killed the web process


def restart_page(ui, app):
    # The application gives up on a view that ends a third time within a minute: leave room.
    if len(KILLS) >= 2:
        time.sleep(max(0.0, KILLS[-2] + 62 - time.monotonic()))
    KILLS.append(time.monotonic())
    for pid in web_processes(app.pid):
        os.kill(int(pid), signal.SIGKILL)
    ui.d = session_after_restart(ui.d)
    return ui.d is not None


def to_step(ui, step):
    for _ in range(2):
        ui.click("Back") if ui.d.find_elements(By.XPATH, "//button[normalize-space()='Back']") else None
    for _ in range(step - 1):
        ui.click("Next")


def reference_batch(ui):
    ui.d.find_element(By.ID, "btn-add-files").click()
    check("five exports are queued", wait_until(lambda: ui.text("#queue-count") == "5 total", 10), ui.text("#queue-count"))
    to_step(ui, 3)
    ui.d.find_element(By.CSS_SELECTOR, '[data-format="CSV"]').click()
    ui.d.find_element(By.ID, "btn-convert").click()
    check("the batch without a restart succeeds", wait_until(lambda: ui.dialog_open("Conversion Successful"), 30))
    reference = outputs()
    check("it writes five outputs", len(reference) == 5, sorted(reference))
    ui.escape()
    return reference


def check_batch_across_restart(ui, app, reference):
    for path in INPUTS:
        os.remove(output_of(path))
    to_step(ui, 3)
    hold(INPUTS[2])
    ui.d.find_element(By.ID, "btn-convert").click()
    held = wait_until(lambda: is_held(INPUTS[2]) and ui.text("#current-file") == "part3.json", 20)
    if not check("the batch converts its third file, held", held, ui.text("#current-file")):
        return False
    if not check("a new WebDriver session drives the page loaded again", restart_page(ui, app)):
        return False
    shown = wait_until(lambda: ui.dialog_open("Processing Data") and ui.text("#current-file") == "part3.json", 15)
    check("the page loaded again shows the running file in the progress dialog", shown, ui.text("#current-file"))
    # Another conversion asked for now, as a page may ask, waits for the running one.
    hold(INPUTS[0])
    ui.d.execute_script(invoke_js("convert_chat_data", f"{{filePath: {json.dumps(INPUTS[0])}, options: {options_js()}, "
                                                       f"destPath: {json.dumps(output_of(INPUTS[0]))}}}"))
    waiting = wait_until(lambda: is_held(INPUTS[0]) or (status(ui) or {}).get("waiting") == 1, 15)
    check("a conversion asked for while one runs waits for it", waiting and not is_held(INPUTS[0]),
          (status(ui), is_held(INPUTS[0])))
    check("only the running conversion has a temporary output", len(temporaries()) <= 1, temporaries())
    release_when_held(INPUTS[2])
    notice = wait_until(lambda: "has ended" in (ui.text("#restart-notice") or "") and ui.text("#restart-notice"), 20)
    check("when it ends the page says what was written",
          notice == f"The batch running when the view was restarted has ended: part3.json was written to "
                    f"{output_of(INPUTS[2])}. The 2 file(s) after it were not converted; press Convert to run the "
                    "batch again.", notice)
    check("and closes the progress dialog", wait_until(lambda: not ui.dialog_open("Processing Data"), 5))
    check("the waiting conversion then runs", release_when_held(INPUTS[0]))
    answer = wait_until(lambda: ui.d.execute_script("return window.__answers?.convert_chat_data"), 20)
    check("and succeeds", answer and "ok" in answer, answer)
    ui.d.find_element(By.ID, "btn-convert").click()
    check("a new batch then succeeds", wait_until(lambda: ui.dialog_open("Conversion Successful"), 30))
    check("the outputs equal those of a batch without the restart", outputs() == reference,
          sorted(path for path in INPUTS if outputs().get(path) != reference.get(path)))
    check("no temporary output is left", temporaries() == [], temporaries())
    ui.escape()
    return True


def questions_shown():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^TollMarch Parlevo$"],
                           capture_output=True, text=True)
    return len(found.stdout.split())


def check_question_across_restart(ui, app):
    to_step(ui, 1)
    ui.click("Clear All")
    if not check("the Clear All question shows", wait_until(lambda: questions_shown() == 2, 10), questions_shown()):
        return False
    if not check("a new WebDriver session drives the page loaded again", restart_page(ui, app)):
        return False
    check("the question goes with the page it was asked for", wait_until(lambda: questions_shown() == 1, 10),
          questions_shown())
    check("the queue stays", wait_until(lambda: ui.text("#queue-count") == "5 total", 10), ui.text("#queue-count"))
    return True


def bytes_read(pid):
    with open(f"/proc/{pid}/io") as f:
        return int(next(line for line in f if line.startswith("rchar:")).split()[1])


def check_large_import_across_restart(ui, app):
    to_step(ui, 1)
    hold(LARGE)
    before = bytes_read(app.pid)
    ui.d.find_element(By.ID, "btn-add-files").click()
    if not check("the large export's read is held", wait_until(lambda: is_held(LARGE), 20)):
        return False
    if not check("a new WebDriver session drives the page loaded again", restart_page(ui, app)):
        return False
    joined = wait_until(lambda: "joins its read already running" in open(APP_LOG, errors="replace").read(), 20)
    check("the page loaded again joins the read already running", joined)
    release_when_held(LARGE)
    queued = wait_until(lambda: ui.text("#queue-count") == "6 total", 30)
    check("the export is queued once", queued, ui.text("#queue-count"))
    read = bytes_read(app.pid) - before
    check(f"and read once ({read / 2**20:.1f} MiB read for {LARGE_BYTES / 2**20:.0f} MiB)", read < 1.5 * LARGE_BYTES, read)
    print(f"     large import across a restart: {read / 2**20:.1f} MiB read", flush=True)
    return True


def held_output(path):
    """Whether the conversion to path, held with hold(output_of(path)), waits with its temporary output."""
    return wait_until(lambda: is_held(output_of(path)) and temporaries(), 20)


def check_exit_now(ui, app, reference):
    to_step(ui, 3)
    hold(output_of(INPUTS[1]))
    ui.d.find_element(By.ID, "btn-convert").click()
    if not check("a conversion is held with its temporary output", held_output(INPUTS[1]), temporaries()):
        return
    ui.click("Cancel")  # the progress dialog keeps the title bar out of reach; the file goes on
    ui.click_title("Close")
    wait_until(lambda: ui.dialog_open("Exit Application"), 5, what="the exit question")
    try:
        ui.click("Exit Now")
    except WebDriverException:
        pass  # the window may close before the driver hears back
    check("Exit Now ends the application with code 0", exit_code(app) == 0)
    check("Exit Now mid-conversion leaves no temporary output", temporaries() == [], temporaries())
    check("and the earlier output as it was", outputs().get(INPUTS[1]) == reference[INPUTS[1]])
    os.remove(output_of(INPUTS[1]) + ".hold")


def check_sigterm(reference):
    app, inspector = start_app()
    driver = None
    try:
        driver, d = start_driver(inspector)
        if not check("a WebDriver session drives the application again", d is not None):
            return
        wait_until(lambda: d.execute_script("return document.readyState") == "complete", 15, what="the page to load")
        hold(output_of(INPUTS[3]))
        d.execute_script(invoke_js("convert_chat_data", f"{{filePath: {json.dumps(INPUTS[3])}, options: {options_js()}, "
                                                        f"destPath: {json.dumps(output_of(INPUTS[3]))}}}"))
        if not check("a conversion is held with its temporary output", held_output(INPUTS[3]),
                     d.execute_script("return window.__answers")):
            return
        app.send_signal(signal.SIGTERM)
        check("SIGTERM ends the application with code 0", exit_code(app) == 0)
        check("SIGTERM mid-conversion leaves no temporary output", temporaries() == [], temporaries())
        check("and the earlier output as it was", outputs().get(INPUTS[3]) == reference[INPUTS[3]])
        os.remove(output_of(INPUTS[3]) + ".hold")
    finally:
        stop(app, driver)


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    write_inputs()
    open(APP_LOG, "w").close()
    app, inspector = start_app()
    driver, reference = None, {}
    try:
        driver, ui = drive_main_window(inspector)
        if ui is None:
            return 1
        reference = reference_batch(ui)
        if (len(reference) == 5 and check_batch_across_restart(ui, app, reference) and
                check_question_across_restart(ui, app) and check_large_import_across_restart(ui, app)):
            check_exit_now(ui, app, reference)
    finally:
        stop(app, driver)
    if len(reference) == 5:
        check_sigterm(reference)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
