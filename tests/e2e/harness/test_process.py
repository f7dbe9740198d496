"""What the harness does with the processes that a test starts."""

import subprocess

from harness.process import Process


def test_stopping_a_process_that_has_died_closes_its_pipes(tmp_path):
    # It ends without reading, so what is still buffered for its standard input can't be flushed.
    process = Process("gone", ["true"], tmp_path / "gone.log", stdin=subprocess.PIPE)
    process.wait()
    process.stdin.write(b"unread")

    process.stop()

    assert process.stdin.closed
