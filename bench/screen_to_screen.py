"""./dev bench: two real applications, sealed and by id, measured from one X screen to the other. See README.md here."""

import argparse
import os
import re
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from Xlib import X, display as xlib

from harness import Lab, isolate, program, wait_until
from harness.application import Application, desktop
from harness.network import LossyLink
from harness.servers import PASSWORD, Servers, relay_certificate
from harness.tenant import Tenant

WIDTH, HEIGHT = 1920, 1080
BAR_HEIGHT = 32  # Of the session window, above its view.
BACKGROUND = (0, 200, 0)


# The lossy link: 8 Mbit/s, 20 ms and 1% loss each way, as a poor home line might give.
DELAY_MS, MBIT, LOSS_PERCENT = 20, 8, 1
QUIC_PORT = 21118
TCP = {"allow-direct": "Y", "allow-raw-relay": "N"}
# Each way by id that the race can take, forced by what the tenant allows and what the controller tries.
WAYS = {
    "tcp": (TCP, {}),
    "kcp": (TCP, {"enable-udp-punch": "Y", "enable-tcp-punch": "N"}),
    "quic": ({"allow-direct": "N", "allow-raw-relay": "N", "relay-quic": "Y"}, {}),
}
DATAGRAM_LOG = {"PAVRINEL_LOG": "info,libkelvoran::transport::video_datagrams=trace"}
# The screen that never rests scrolls this long once measured, after 5 s in which two resizes bring key frames.
RESTLESS_SECONDS = 20


def glass(host, viewer, *processes, interface="lo", through=(), restless=False):
    """Counts the traffic on `interface`, as seen in the network that `through` enters."""
    command = [*through, program("glass"), host.name, viewer.name, interface, *(str(p.pid) for p in processes)]
    env = {**os.environ, "GLASS_RESTLESS_SECONDS": str(RESTLESS_SECONDS)} if restless else None
    return subprocess.check_output(command, text=True, env=env).strip()


def resize(display, width, height):
    name = f"{width}x{height}"
    if name not in display.run("xrandr"):
        display.run("xrandr", "--newmode", name, 0, width, 0, 0, 0, height, 0, 0, 0)
        display.run("xrandr", "--addmode", "screen", name)
    display.run("xrandr", "--output", "screen", "--mode", name)


def bring_key_frames(display):
    """A new size makes a new encoder, whose first frame is a key frame; the page goes on moving meanwhile."""
    time.sleep(2)
    resize(display, 1280, 720)
    time.sleep(0.5)
    resize(display, WIDTH, HEIGHT)


def stream_runs(host_log):
    """Of the frames numbered for datagrams: the longest run in a row on the stream, and the share on the stream."""
    ways = re.findall(r"(datagram frame \d+: |frame \d+ on the stream)", host_log)
    longest = run = 0
    for way in ways:
        run = run + 1 if way.endswith("stream") else 0
        longest = max(longest, run)
    on_stream = sum(way.endswith("stream") for way in ways)
    return f" stream_run_max={longest} stream_share={on_stream / len(ways) if ways else 0:.2f}"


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


class Setting:
    """Where the two applications run, and what they are allowed: on loopback, or across a lossy link by one way."""

    def __init__(self, lab, way=None):
        self.way, self.link = way, way and LossyLink(lab, DELAY_MS, MBIT, LOSS_PERCENT)
        self.servers = Servers(lab, self.link.address if self.link else "127.0.0.1")
        self.options, self.local_options, self.env = {**self.servers.options}, {}, {}
        if way:
            allowed, self.local_options = WAYS[way]
            self.options.update(allowed)
            self.env = DATAGRAM_LOG
        if way == "quic":
            cert, key = relay_certificate(lab.folder / "relay")
            self.options.update({"relay-quic-cert": str(cert)})
            relay = [program("quic_relay"), f"{self.link.address}:{QUIC_PORT}", cert, key, self.servers.key]
            lab.spawn("quic_relay", relay).wait_for_log("ready")
        self.tenant = Tenant(lab, address=self.servers.address, options=self.options)

    def through(self, machine):
        return getattr(self.link, machine).through if self.link else ()

    def glass(self, host, controller, restless=False):
        """Counts the controller's traffic, which is all of the session's on the lossy link."""
        if not self.link:
            return glass(host.display, controller.display, host.process, controller.process, restless=restless)
        through = self.through("far")
        return glass(host.display, controller.display, host.process, controller.process, interface="eth0",
                     through=through, restless=restless)


def datagram_loss(controller):
    """The share of video datagrams that the controller reported lost, over the whole session, in per mille."""
    reports = re.findall(r"video datagrams: \d+ kbps, (\d+)‰ lost of (\d+) packets", controller.process.log())
    packets = sum(int(count) for _, count in reports)
    lost = sum(int(permille) * int(count) / 1000 for permille, count in reports)
    return f" datagram_loss_permille={lost * 1000 / packets:.0f}" if packets else ""


def measure_pavrinel(lab, rounds, way=None, restless=False):
    setting = Setting(lab, way)

    def launch(name, screen, machine, **settings):
        profile = lab.profile(name, **settings)
        setting.tenant.enrol(profile, signed_in=True, local_options=setting.local_options)
        application = Application(lab, name, profile, screen, setting.env, False, setting.through(machine))
        # A first launch tries the AV1 encoder once, which is no part of a session's cost.
        wait_until(lambda: "av1-test" in profile.file("2").read_text(), "the first launch to settle")
        return application

    host = launch("host", lab.display(WIDTH, HEIGHT), "near", password=PASSWORD)
    host.display.fill("#%02x%02x%02x" % BACKGROUND)
    controller = launch("controller", desktop(lab, WIDTH + 80, HEIGHT + 120), "far")
    first_picture = connect(controller, host.profile.id)
    name = way or "pavrinel"
    for _ in range(rounds):
        log_from = len(host.process.log())
        if restless:
            resizer = threading.Thread(target=bring_key_frames, args=(host.display,))
            resizer.start()
        figures = setting.glass(host, controller, restless)
        caps = len(re.findall(r"transport cap \d+ kbps", host.process.log()))
        extra = f"{datagram_loss(controller)} transport_caps={caps}" if way else ""
        if restless:
            resizer.join()
            extra += stream_runs(host.process.log()[log_from:])
        print(f"{name:8} {figures} first_picture_ms={first_picture * 1000:.0f}{extra}", flush=True)


def measure_bare_pipeline(lab):
    host, viewer = lab.display(WIDTH, HEIGHT), lab.display(WIDTH, HEIGHT)
    pipeline = lab.spawn("bare", [program("bare_pipeline"), host.name, viewer.name])
    print(f"bare     {glass(host, viewer, pipeline)}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=1, help="of about 30 s each, all in one session")
    parser.add_argument("--lossy", action="store_true", help="across a lossy link, by each way in turn")
    parser.add_argument("--ways", default=",".join(WAYS), help="those to take across the lossy link")
    parser.add_argument("--restless", action="store_true", help="on a screen that never rests, with key frames")
    parser.add_argument("--keep", action="store_true", help="keep the logs, and say where")
    arguments = parser.parse_args()
    if arguments.lossy:
        measures = [
            lambda lab, way=way: measure_pavrinel(lab, arguments.rounds, way, arguments.restless)
            for way in arguments.ways.split(",")
        ]
    else:
        measures = [lambda lab: measure_pavrinel(lab, arguments.rounds), measure_bare_pipeline]
    for measure in measures:
        isolate()
        if arguments.keep:
            folder = tempfile.mkdtemp(prefix="pavrinel-bench-")
            print(f"logs in {folder}", flush=True)
            with Lab(Path(folder)) as lab:
                measure(lab)
            continue
        with tempfile.TemporaryDirectory(prefix="pavrinel-bench-") as folder, Lab(Path(folder)) as lab:
            measure(lab)


if __name__ == "__main__":
    main()
