"""./dev demo: two Pavrinels and the servers between them, on loopback and with throwaway profiles."""

import os
import signal
import sys
import tempfile
import time
from pathlib import Path

from harness import BUILD, Lab, wait_until
from harness.application import Application, desktop
from harness.servers import Servers
from harness.tenant import Tenant, listed

REMOTE_NAME = "Studio"
REMOTE_PASSWORD = "open-sesame"
CODE = "123456"

# What the application needs to feel at home on the user's desktop.
DESKTOP_VARIABLES = ("DBUS_", "GTK_", "LANG", "LC_", "QT_", "XAUTHORITY", "XDG_CURRENT_DESKTOP", "XMODIFIERS")


class UsersDisplay:
    name = os.environ.get("DISPLAY")


def start_servers(lab, devices):
    relay = {"name": "loopback", "region": "local", "public_addr": "127.0.0.1:21117", "status": "active"}
    options = {**Servers(lab).options, "relay-server": "127.0.0.1"}
    return Tenant(lab, code=CODE, options=options, relays=[relay], devices=devices)


def start_remote_machine(lab, profile):
    """A second Pavrinel on a virtual screen, beside a terminal."""
    screen = desktop(lab, 1280, 800)
    screen.fill("#2f6f62")
    application = Application(lab, "remote", profile, screen)
    application.find("已注册")
    screen.run("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Pavrinel$", "windowmove", 770, 130)
    shell = ["env", "PS1=studio$ ", "bash", "--norc"]
    font = ["-fa", "DejaVu Sans Mono", "-fs", "11"]
    screen.spawn("xterm", *font, "-T", "Terminal", "-geometry", "76x32+30+40", "-e", *shell)
    screen.run("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Terminal$")
    return application


def hand_over_to_the_user(lab, tenant, profile):
    environment = {name: value for name, value in os.environ.items() if name.startswith(DESKTOP_VARIABLES)}
    environment.setdefault("XAUTHORITY", str(Path.home() / ".Xauthority"))
    application = Application(lab, "pavrinel", profile, UsersDisplay, env=environment, readable=False)
    print(f"""
Pavrinel is open on your screen.

  1. Sign in (登录)   e-mail {tenant.email}, password {tenant.password}, then the code {CODE}
  2. Connect (连接)   to "{REMOTE_NAME}", whose password is {REMOTE_PASSWORD}

Ctrl-C, or quitting the application, ends the demo and removes all it made.""")
    if application.process.wait() != 0:
        sys.exit(application.process.log_tail())


def take_the_tour(lab, tenant, profile, remote):
    """Does what the user would, on a virtual screen."""
    folder = BUILD / "demo"
    folder.mkdir(exist_ok=True)
    application = Application(lab, "pavrinel", profile, desktop(lab))

    def save(name, of, window):
        time.sleep(1)  # For the picture to settle.
        of.display.screenshot().crop(of.find(window).box).save(folder / f"{name}.png")

    application.find("登录 Pavrinel")
    save("login", application, "Pavrinel")
    application.sign_in(tenant, CODE)
    application.find("已注册")
    save("main", application, "Pavrinel")

    view = application.connect(REMOTE_NAME, REMOTE_PASSWORD)
    application.display.run("xdotool", "mousemove", view.x + 300, view.y + 300, "click", 1)
    application.find("远程屏幕", focused=True)
    application.type("echo Typed from the other side. | tee hello; uname -so; ls /usr\n")
    wait_until((lab.folder / "hello").exists, "the remote terminal")
    save("session", application, remote.profile.id)
    save("panel", remote, "远程连接")
    print(f"\nThere is no display, so the demo signed in, connected and typed by itself. Screenshots: {folder}")


def main():
    # Started in the background by a shell without job control, it would inherit a Ctrl-C that is ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    with tempfile.TemporaryDirectory(prefix="pavrinel-demo-") as folder, Lab(Path(folder)) as lab:
        os.chdir(folder)
        own, other = lab.profile("own"), lab.profile("other", password=REMOTE_PASSWORD)
        tenant = start_servers(lab, [listed(own, "This computer"), listed(other, REMOTE_NAME)])
        remote = start_remote_machine(lab, tenant.enrol(other, signed_in=True))
        if UsersDisplay.name:
            hand_over_to_the_user(lab, tenant, tenant.enrol(own))
        else:
            take_the_tour(lab, tenant, tenant.enrol(own), remote)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        print()
