"""Start-up as the user sees it, on the real application without WebDriver: how soon the
splash window shows its picture, and that the main window is never on screen without its
page. Run by tests/e2e/run inside Xvfb with a window manager."""
import os
import shutil
import subprocess
import sys
import time

from shell_test import ARTIFACTS, APP, check, summary, wait_until, window_geometry

# Seconds from the start, as seen through screen captures, which lag on a busy machine. The
# application draws the splash about 0.5 s after its start (its toolkit takes 0.3 s to start);
# it was 3.7 to 5 s while the splash waited for its page.
SPLASH_PAINTED_WITHIN = 2.5
MAIN_WATCHED_FOR = 2.0  # seconds after main is mapped: WebKit's first frame came 1.3 to 1.6 s late


def centre_is_flat(title):
    """True when the centre of the mapped window is one colour (nothing drawn there), False
    when it shows a picture, None when the window is not mapped."""
    geometry = window_geometry(title)
    if not geometry:
        return None
    x, y, width, height = geometry
    capture = subprocess.run(["import", "-window", "root", "-crop", f"{width // 2}x{height // 2}+{x + width // 4}+"
                              f"{y + height // 4}", "ppm:-"], capture_output=True).stdout
    pixels = capture[-(width // 2) * (height // 2) * 3:]
    return pixels == pixels[:3] * (len(pixels) // 3)


def main():
    if not shutil.which("import"):
        print("skip start-up checks: ImageMagick's import is missing", flush=True)
        return 0
    started = time.monotonic()
    log = open(os.path.join(ARTIFACTS, "startup-app.log"), "w")
    app = subprocess.Popen([APP], stdout=log, stderr=subprocess.STDOUT)
    try:
        painted = wait_until(lambda: centre_is_flat("TollMarch Splash") is False, 10, step=0.01)
        splash_after = time.monotonic() - started
        check(f"the splash shows its picture {splash_after:.2f} s after start", painted and
              splash_after <= SPLASH_PAINTED_WITHIN, f"within {SPLASH_PAINTED_WITHIN} s")
        mapped = wait_until(lambda: centre_is_flat("TollMarch Parlevo") is not None, 15, step=0.01)
        check(f"the main window shows {time.monotonic() - started:.2f} s after start", mapped)
        samples = []
        watch_end = time.monotonic() + MAIN_WATCHED_FOR
        while mapped and time.monotonic() < watch_end:
            samples.append(centre_is_flat("TollMarch Parlevo"))
        blank = [n for n, flat in enumerate(samples) if flat]
        check(f"the main window is never seen without its page ({len(samples)} looks)", samples and not blank,
              f"blank in looks {blank}")
    finally:
        app.terminate()
        app.wait()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
