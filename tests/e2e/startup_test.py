"""Start-up as the user sees it, on the real application without WebDriver: how soon the
splash window shows its picture, and that the main window is never on screen without its
page. Run by tests/e2e/run inside Xvfb with a window manager."""
import os
import shutil
import subprocess
import sys
import time

from shell_test import ARTIFACTS, APP, SANITIZED, check, summary, wait_until, window_geometry

# The splash's picture is drawn before the splash delay starts, so it is on screen about 5 s
# before main shows; while the splash waited for its page it came 0 to 1.3 s before main. Seen
# through screen captures, which lag on a busy machine; measured from main rather than from the
# start, which a busy machine delays by seconds. Not checked under the sanitizers.
SPLASH_PAINTED_AHEAD_OF_MAIN = 2.5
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
        # Whichever comes first: the splash's picture, or main on screen.
        first = wait_until(lambda: ("splash" if centre_is_flat("TollMarch Splash") is False else None) or
                           ("main" if centre_is_flat("TollMarch Parlevo") is not None else None), 15, step=0.01)
        splash_after = time.monotonic() - started
        check(f"the splash shows its picture before the main window shows ({splash_after:.2f} s after start)",
              first == "splash", f"first seen: {first or 'neither'}")
        mapped = wait_until(lambda: centre_is_flat("TollMarch Parlevo") is not None, 15, step=0.01)
        main_after = time.monotonic() - started
        check(f"the main window shows {main_after:.2f} s after start", mapped)
        if not SANITIZED:
            ahead = main_after - splash_after
            check(f"the splash showed its picture {ahead:.2f} s before", first == "splash" and mapped and
                  ahead >= SPLASH_PAINTED_AHEAD_OF_MAIN, f"not {SPLASH_PAINTED_AHEAD_OF_MAIN} s or more")
        samples = []
        watch_end = time.monotonic() + MAIN_WATCHED_FOR
        while mapped and time.monotonic() < watch_end:
            samples.append(centre_is_flat("TollMarch Parlevo"))
        blank = [n for n, flat in enumerate(samples) if flat]
        # On a machine too busy to load the page in time, main shows without its picture, and says so.
        with open(log.name) as said:
            unpictured = [line.strip() for line in said if line.startswith("main shows without a picture")]
        check(f"the main window is never seen without its page ({len(samples)} looks)",
              samples and (not blank or unpictured), f"blank in looks {blank}")
        if unpictured:
            print(f"     ({unpictured[0]})", flush=True)
    finally:
        app.terminate()
        app.wait()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
