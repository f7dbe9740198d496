"""./dev bench soak: the memory of both applications through one session by id, with large copies and a resize.

Each line gives the resident and the anonymous megabytes of the host and the controller after one step; the last says
how much their resident memory has grown since the session was steady. See README.md here.
"""

import secrets
import tempfile
import time
from pathlib import Path

from harness import Lab, isolate, wait_until
from harness.application import Application, desktop
from harness.servers import PASSWORD, Servers
from harness.tenant import Tenant
from screen_to_screen import BACKGROUND, HEIGHT, WIDTH, connect, glass, resize

LARGE_TEXT = 20 << 20
SMALL = (1280, 720)
# Freed memory may be given back a little after the step that used it.
SETTLING_SECONDS = 10


def megabytes(process):
    """Resident and anonymous, as the system counts them."""
    fields = dict(line.split(":", 1) for line in Path(f"/proc/{process.pid}/status").read_text().splitlines())
    return tuple(int(fields[name].split()[0]) / 1024 for name in ("VmRSS", "RssAnon"))


def cross(text, source, destination):
    source.copy(text)
    wait_until(lambda: destination.paste() == text, "the copy to reach the other end", timeout=120)


def measure_soak(lab):
    servers = Servers(lab)
    tenant = Tenant(lab, options=servers.options)

    def launch(name, screen, **settings):
        profile = lab.profile(name, **settings)
        tenant.enrol(profile, signed_in=True)
        application = Application(lab, name, profile, screen, readable=False)
        wait_until(lambda: "av1-test" in profile.file("2").read_text(), "the first launch to settle")
        return application

    host = launch("host", lab.display(WIDTH, HEIGHT), password=PASSWORD)
    host.display.fill("#%02x%02x%02x" % BACKGROUND)
    controller = launch("controller", desktop(lab, WIDTH + 80, HEIGHT + 120))
    connect(controller, host.profile.id)
    applications = (host, controller)
    near, far = host.display, controller.display

    def sample(step):
        time.sleep(SETTLING_SECONDS)
        sizes = [megabytes(application.process) for application in applications]
        figures = " ".join(f"{a.process.name}_mb={rss:.0f}/{anon:.0f}" for a, (rss, anon) in zip(applications, sizes))
        print(f"soak {step:16} {figures}", flush=True)
        return sizes

    def short_texts():
        cross(secrets.token_hex(8), far, near)
        cross(secrets.token_hex(8), near, far)

    glass(near, far, host.process, controller.process)
    short_texts()
    steady = sample("steady")
    for number in range(1, 4):
        cross("x" * LARGE_TEXT, far, near)
        cross(secrets.token_urlsafe(LARGE_TEXT * 3 // 4), near, far)
        short_texts()
        sample(f"large_copies_{number}")
    resize(near, *SMALL)
    resize(near, WIDTH, HEIGHT)
    sample("resized")
    glass(near, far, host.process, controller.process)
    end = sample("end")
    growth = " ".join(
        f"{a.process.name}_growth={now[0] - before[0]:+.0f}MB/{(now[0] - before[0]) / before[0] * 100:+.0f}%"
        for a, before, now in zip(applications, steady, end)
    )
    print(f"soak {'growth':16} {growth}", flush=True)


def main():
    isolate()
    with tempfile.TemporaryDirectory(prefix="pavrinel-soak-") as folder, Lab(Path(folder)) as lab:
        measure_soak(lab)


if __name__ == "__main__":
    main()
