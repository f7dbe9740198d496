"""Moves a 1 GB file each way between a controller and a host on loopback, and watches the memory of both."""

import filecmp
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests/e2e"))

from harness import Lab, isolate
from harness.files import Controller
from harness.peer import direct_host

MEGABYTES = 1000


def peak_mb(process):
    status = dict(line.split(":", 1) for line in Path(f"/proc/{process.pid}/status").read_text().splitlines())
    return int(status["VmHWM"].split()[0]) / 1024


def main():
    isolate()
    with tempfile.TemporaryDirectory() as folder, Lab(Path(folder)) as lab:
        source, target = lab.folder / "source.bin", lab.folder / "target.bin"
        with open(source, "wb") as file:
            for _ in range(MEGABYTES):
                file.write(os.urandom(10**6))
        host = direct_host(lab)
        controller = Controller(lab, "FILE_TRANSFER")

        def memory():
            return f"peak memory: host {peak_mb(host.process):.0f} MB, controller {peak_mb(controller.process):.0f} MB"

        print(f"{'before':8} {'':10}  {memory()}")
        for job, direction in enumerate(["download", "upload"], start=1):
            start = time.monotonic()
            controller.start(job, source, target, download=direction == "download")
            assert controller.outcome(job, timeout=300) == "done"
            print(f"{direction:8} {MEGABYTES / (time.monotonic() - start):5.0f} MB/s  {memory()}")
            assert filecmp.cmp(source, target, shallow=False)
            target.unlink()


if __name__ == "__main__":
    main()
