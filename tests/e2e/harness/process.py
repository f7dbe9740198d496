import contextlib
import os
import resource
import signal
import subprocess
import sys
import time
from pathlib import Path

from .waiting import wait_until

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("PAVRINEL_BUILD_DIR", ROOT / "build"))

# Sanitizers hold on to freed memory and keep books on the rest, so a bound on memory must be wider under them.
MEMORY_SCALE = 10 if os.environ.get("PAVRINEL_SANITIZED") else 1
# Runs a process under a bound on its address space, so that a reader without a bound fails instead of taking the
# machine's memory. The address sanitizer reserves terabytes for its books, so under it there is no such bound.
UNDER_MEMORY_BOUND = [] if MEMORY_SCALE > 1 else ["prlimit", f"--as={3 * 2**30}", "--"]

# Makes message_pb2 and rendezvous_pb2 importable.
sys.path.append(str(BUILD / "tests/python"))

CRASH_SIGNALS = {signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGILL, signal.SIGFPE, signal.SIGTRAP}
CRASH_REPORTS = ("Sanitizer:", "runtime error:", "Unexpected exception")


def program(name):
    """A program made by `pavrinel_program`."""
    return BUILD / "tests/bin" / name


class Process(subprocess.Popen):
    """A child in a process group of its own, with its output in a log file. It dies if the test runner does.

    Its group has its number, which the system gives to another process once it is reaped and its group is empty. So
    only `stop` reaps it: until then `poll` and `wait` see how it ended and leave it a zombie, which keeps the number
    its own for as long as its group may be signalled."""

    def __init__(self, name, command, log_path, **options):
        self.name = name
        self.log_path = log_path
        with open(log_path, "ab") as log:
            options = {"stdin": subprocess.DEVNULL, "stdout": log, "stderr": log, **options}
            super().__init__(["setpriv", "--pdeathsig", "TERM", *map(str, command)], start_new_session=True, **options)

    def log(self, size=None):
        """All of it, or its first `size` bytes."""
        with open(self.log_path, "rb") as log:
            return log.read(size).decode(errors="replace")

    def log_tail(self, lines=60):
        return "\n".join(self.log().splitlines()[-lines:])

    def wait_for_log(self, text, times=1):
        wait_until(lambda: self.log().count(text) >= times, f"{text!r} in the log of {self.name}")

    def threads(self):
        names = []
        for task in Path(f"/proc/{self.pid}/task").iterdir():
            with contextlib.suppress(OSError):  # It has ended meanwhile.
                names.append((task / "comm").read_text().strip())
        return names

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def resident_mb(self):
        return int(Path(f"/proc/{self.pid}/statm").read_text().split()[1]) * os.sysconf("SC_PAGESIZE") / 2**20

    def steady_mb(self):
        """What it has resident once that has stopped changing."""
        return self._steady(self.resident_mb)

    def peak_mb(self):
        """The most that it has ever had resident."""
        return self._status_mb("VmHWM")

    @contextlib.contextmanager
    def address_space_bound(self, room_mb):
        """While it lasts, it can map no more than `room_mb` beyond what it has mapped once that has stopped changing.
        Gives the bound in MB."""
        bound_mb = self._steady(lambda: self._status_mb("VmSize")) + room_mb
        before = resource.prlimit(self.pid, resource.RLIMIT_AS)
        resource.prlimit(self.pid, resource.RLIMIT_AS, (int(bound_mb * 2**20), before[1]))
        try:
            yield bound_mb
        finally:
            resource.prlimit(self.pid, resource.RLIMIT_AS, before)

    def reset_peak(self):
        """From now on `peak_mb` is the most that it has had resident since."""
        Path(f"/proc/{self.pid}/clear_refs").write_text("5")

    def _steady(self, measure):
        """What `measure` gives once that has stopped changing."""
        sizes = [measure()]

        def stopped_growing():
            time.sleep(0.5)
            sizes.append(measure())
            return abs(sizes[-1] - sizes[-2]) < 0.5

        wait_until(stopped_growing, f"{self.name} to be steady")
        return sizes[-1]

    def _status_mb(self, field):
        lines = Path(f"/proc/{self.pid}/status").read_text().splitlines()
        (line,) = [line for line in lines if line.startswith(f"{field}:")]
        return int(line.split()[1]) / 2**10

    def cpu_seconds(self, threads=None):
        """The processor time that its threads have taken so far: all, or the living ones of these names."""
        stats = [Path(f"/proc/{self.pid}/stat")]
        if threads is not None:
            stats = [task / "stat" for task in Path(f"/proc/{self.pid}/task").iterdir()]
        ticks = 0
        for stat in stats:
            with contextlib.suppress(OSError):  # A thread that has ended meanwhile.
                name, _, fields = stat.read_text().partition(" (")[2].rpartition(")")
                if threads is None or name in threads:
                    user, system = fields.split()[11:13]
                    ticks += int(user) + int(system)
        return ticks / os.sysconf("SC_CLK_TCK")

    def has_crashed(self):
        return -(self.poll() or 0) in CRASH_SIGNALS or any(report in self.log() for report in CRASH_REPORTS)

    def poll(self):
        return self._ending(os.WNOHANG)

    def wait(self, timeout=None):
        if timeout is None:
            return self._ending(0)
        deadline = time.monotonic() + timeout
        while (code := self._ending(os.WNOHANG)) is None:
            if time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(self.args, timeout)
            time.sleep(0.005)
        return code

    def _ending(self, options):
        """Its exit status, or minus the signal that ended it, or None while it runs. It stays unreaped."""
        if self.returncode is not None:
            return self.returncode
        if (ended := os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOWAIT | options)) is None:
            return None
        return ended.si_status if ended.si_code == os.CLD_EXITED else -ended.si_status

    def stop(self):
        """Ends the process and its group, politely first, and then reaps it. Once it is reaped, it signals nothing."""
        if self.returncode is None:
            # Even once it has ended, what it started in its group may go on.
            for request in (signal.SIGTERM, signal.SIGKILL):
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(self.pid, request)
                    os.killpg(self.pid, signal.SIGCONT)
                with contextlib.suppress(subprocess.TimeoutExpired):
                    self.wait(timeout=3)
            super().wait()
        # Its pipes would outlive it in the test runner, which has only so many descriptors for a whole run. What is
        # still buffered for a process that has died has no reader: closing fails to flush it, and closes all the same.
        for stream in (self.stdin, self.stdout, self.stderr):
            if stream:
                with contextlib.suppress(BrokenPipeError):
                    stream.close()
