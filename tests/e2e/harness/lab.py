import contextlib
import ctypes
import os
import re
import shutil
import subprocess
from pathlib import Path

from .device import Device, Profile
from .display import Display
from .process import BUILD, ROOT, Process

CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000

# How the core writes a line at ERROR: "[2024-05-01T12:00:00.000Z ERROR libkelvoran::server::service] ...".
ERROR_LINE = re.compile(r"^\[\S+ ERROR \S+\] .*$", re.MULTILINE)

PASSED_THROUGH = ("PATH", "PAVRINEL_LOG", "ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS")


def isolate():
    """Moves the caller, and all it starts from now on, into a network that holds only loopback."""
    if ctypes.CDLL(None, use_errno=True).unshare(CLONE_NEWNS | CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "cannot make a network namespace")
    subprocess.check_call(["mount", "--make-rprivate", "/"])
    # An X server finds a free number by its abstract socket, so servers in different networks would pick the same file.
    os.makedirs("/tmp/.X11-unix", exist_ok=True)
    subprocess.check_call(["mount", "-t", "tmpfs", "-o", "mode=1777", "none", "/tmp/.X11-unix"])
    subprocess.check_call(["ip", "link", "set", "lo", "up"])


class Lab:
    """Starts processes, keeps their logs in `folder`, and ends them all when it is left."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self._profiles = []
        self._ends_of_test = {}
        # Connections that tests hold to what it starts; they close once its processes have ended.
        self.connections = contextlib.ExitStack()
        self.environment = {
            **{name: os.environ[name] for name in PASSED_THROUGH if name in os.environ},
            "HOME": str(folder),
            "LANG": "C.UTF-8",
            "PYTHONPATH": f"{ROOT / 'tests'}:{BUILD / 'tests/python'}",
            "PYTHONUNBUFFERED": "1",
            # Nothing started here may lock, reboot or listen to the machine that runs it.
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
            "PULSE_SERVER": "unix:/nonexistent",
        }

    def __enter__(self):
        return self

    def __exit__(self, *_):
        # From here on they log their ends, one after the other, and what one logs of another's going is no finding.
        self._ends_of_test = {process: process.log_path.stat().st_size for process in self.processes}
        for process in reversed(self.processes):
            process.stop()
        self.connections.close()
        for profile in self._profiles:
            for sockets in Path("/tmp").glob(f"{profile.app_name}-*"):
                shutil.rmtree(sockets, ignore_errors=True)

    def spawn(self, name, command, env=None, through=(), **options):
        """`through` is a command prefix, such as one that enters another network or becomes another user."""
        log = self.folder / f"{len(self.processes)}-{name}.log"
        process = Process(name, [*through, *command], log, env={**self.environment, **(env or {})}, **options)
        self.processes.append(process)
        return process

    def stand_in(self, name, *arguments, **options):
        """Starts tests/stand_ins/<name>.py and waits until it prints "ready"."""
        process = self.spawn(name, ["/usr/bin/python3", "-m", f"stand_ins.{name}", *arguments], **options)
        process.wait_for_log("ready")
        return process

    def display(self, width=1280, height=720):
        return Display(self, width, height)

    def profile(self, name, **settings):
        self._profiles.append(Profile(self.folder / name, **settings))
        return self._profiles[-1]

    def device(self, name, id=None, password=None, options=None, profile=None, **how):
        """Pass the `profile` of an earlier device to start the same installation again."""
        return Device(self, name, profile or self.profile(name, id=id, password=password, options=options), **how)

    def unexpected_errors(self, expected=()):
        """The ERROR lines that its processes wrote before the lab began to end them, and that none of the `expected`
        patterns (regular expressions) finds."""
        return [
            f"{process.name}: {line}"
            for process in self.processes
            for line in ERROR_LINE.findall(process.log(self._ends_of_test.get(process)))
            if not any(re.search(pattern, line) for pattern in expected)
        ]

    def crashes(self):
        return [f"{process.name} crashed:\n{process.log_tail()}" for process in self.processes if process.has_crashed()]
