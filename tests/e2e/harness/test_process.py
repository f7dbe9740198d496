"""What the harness does with the processes that a test starts."""

import os
import subprocess
from pathlib import Path

from harness.process import Process
from harness.waiting import wait_until


def test_stopping_a_process_that_has_died_closes_its_pipes(tmp_path):
    # It ends without reading, so what is still buffered for its standard input can't be flushed.
    process = Process("gone", ["true"], tmp_path / "gone.log", stdin=subprocess.PIPE)
    process.wait()
    process.stdin.write(b"unread")

    process.stop()

    assert process.stdin.closed


def ended(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0] == "Z"
    except FileNotFoundError:
        return True


def test_a_process_that_has_ended_keeps_its_number_until_it_is_stopped_and_then_signals_no_other(tmp_path, monkeypatch):
    # Once reaped, its number may be given to any process that starts after it, and its group be another's.
    left = tmp_path / "left"
    process = Process("gone", ["sh", "-c", f"sleep 600 & echo $! >{left}; exit 3"], tmp_path / "gone.log")
    assert process.wait() == 3 and process.poll() == 3
    assert Path(f"/proc/{process.pid}").exists(), "no other process can have its number yet"

    process.stop()

    assert process.returncode == 3
    stray = int(wait_until(left.read_text))
    wait_until(lambda: ended(stray), "what it left in its group to end")
    signalled = []
    monkeypatch.setattr(os, "killpg", lambda *request: signalled.append(request))
    process.stop()
    assert signalled == [], "a number that is no longer its own"
