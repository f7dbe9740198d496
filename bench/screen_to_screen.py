"""./dev bench: two real applications, sealed and by id, measured from one X screen to the other. See README.md here."""

import argparse
import subprocess
import tempfile
import time
from pathlib import Path

from Xlib import X, display as xlib

from harness import Lab, isolate, program, wait_until
from harness.application import Application, desktop
from harness.servers import PASSWORD, Servers
from harness.tenant import Tenant

WIDTH, HEIGHT = 1920, 1080
BAR_HEIGHT = 32  # Of the session window, above its view.
BACKGROUND = (0, 200, 0)


def glass(host, viewer, *processes):
    command = [program("glass"), host.name, viewer.name, *(str(process.pid) for process in processes)]
    return subprocess.check_output(command, text=True).strip()


class Viewer:
    """Watches the controller's screen from this process, so that looking costs next to no time."""

    def __init__(self, screen):
        self._x = xlib.Display(screen.name)
        self._root = self._x.screen().root

    def windows(self):
        listed = self._root.get_full_property(self._x.get_atom("_NET_CLIENT_LIST"), X.AnyPropertyType)
        return list(listed.value) if listed else []

    def shows_background(self):
        blue, green, red, _ = self._root.get_image(WIDTH // 2 - 500, HEIGHT // 2, 1, 1, X.ZPixmap, 0xFFFFFF).data
        return max(abs(a - b) for a, b in zip((red, green, blue), BACKGROUND)) < 24


def connect(app, host_id):
    """Opens the session at 1:1. Gives the seconds until the first picture, less those spent typing the password."""
    viewer = Viewer(app.display)

    def seconds_after_entering(text, condition, what):
        time.sleep(1)  # For the window manager to move the focus.
        app.type(text)
        began = time.monotonic()
        app.keys("Return")
        wait_until(condition, what)
        return time.monotonic() - began

    wait_until(viewer.windows, "the main window")
    seconds = seconds_after_entering(host_id, lambda: len(viewer.windows()) == 3, "the password prompt")
    seconds += seconds_after_entering(PASSWORD, viewer.shows_background, "the first picture")
    window = viewer.windows()[-1]
    app.display.run("xdotool", "windowmove", window, 10, 10, "windowsize", "--sync", window, WIDTH, HEIGHT + BAR_HEIGHT)
    return seconds


def measure_pavrinel(lab, rounds):
    servers = Servers(lab)
    tenant = Tenant(lab, options=servers.options)

    def launch(name, screen, **settings):
        profile = tenant.enrol(lab.profile(name, **settings), signed_in=True)
        application = Application(lab, name, profile, screen, readable=False)
        # A first launch tries the AV1 encoder once, which is no part of a session's cost.
        wait_until(lambda: "av1-test" in profile.file("2").read_text(), "the first launch to settle")
        return application

    host = launch("host", lab.display(WIDTH, HEIGHT), password=PASSWORD)
    host.display.fill("#%02x%02x%02x" % BACKGROUND)
    controller = launch("controller", desktop(lab, WIDTH + 80, HEIGHT + 120))
    first_picture = connect(controller, host.profile.id)
    for _ in range(rounds):
        figures = glass(host.display, controller.display, host.process, controller.process)
        print(f"pavrinel {figures} first_picture_ms={first_picture * 1000:.0f}", flush=True)


def measure_bare_pipeline(lab):
    host, viewer = lab.display(WIDTH, HEIGHT), lab.display(WIDTH, HEIGHT)
    pipeline = lab.spawn("bare", [program("bare_pipeline"), host.name, viewer.name])
    print(f"bare     {glass(host, viewer, pipeline)}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=1, help="of about 30 s each, all in one session")
    rounds = parser.parse_args().rounds
    for measure in (lambda lab: measure_pavrinel(lab, rounds), measure_bare_pipeline):
        isolate()
        with tempfile.TemporaryDirectory(prefix="pavrinel-bench-") as folder, Lab(Path(folder)) as lab:
            measure(lab)


if __name__ == "__main__":
    main()
