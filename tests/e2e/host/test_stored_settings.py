"""Settings take effect once they are on disk, and writing them leaves nothing behind."""

import json
import os
import random
import signal
import threading
import time

import pytest
from harness.channel import Channel
from harness.disk import fill, on_small_disk

DISK_FULL = {"error": "Failed to write configuration file: the disk is full"}
OPTIONS = {"custom-rendezvous-server": "127.0.0.1", "av1-test": "N"}


def options_in_effect(host):
    channel = Channel(host.profile)
    try:
        return channel.ask("Options")
    finally:
        channel.close()


@pytest.mark.logs_errors(r"Failed to store config '.*': Failed to write configuration file: the disk is full")
def test_on_a_full_disk_an_option_is_refused_and_the_host_goes_on_as_before(lab):
    profile = lab.profile("host", password="secret", options=OPTIONS)
    on_small_disk(profile.folder)
    host = lab.device("host", profile=profile)
    host.start_host()
    host.process.wait_for_log("Started ipc server")
    host.process.wait_for_log("Generated new keypair")
    ballast = fill(profile.folder)
    stored = profile.file("2").read_bytes()

    answer = host.zq_set_option("direct-server", "Y")
    assert "direct-server" not in options_in_effect(host)
    assert answer == DISK_FULL
    channel = Channel(profile)
    channel.send("Options", {**OPTIONS, "direct-server": "Y"})
    assert channel.receive() == ("SecurityConfigError", DISK_FULL["error"])
    assert "direct-server" not in options_in_effect(host)
    assert not host.zq_agent_status()["reachable_by_address"]
    assert profile.file("2").read_bytes() == stored
    assert not host.zq_agent_set_password("another")
    for suffix in ("2", ""):
        line = f"Failed to store config '{profile.file(suffix)}': Failed to write configuration file: the disk is full"
        assert line in host.process.log()
    host.process.stop()

    again = lab.device("again", profile=profile)
    again.start_host()
    again.process.wait_for_log("Started ipc server")
    assert "direct-server" not in options_in_effect(again)
    assert profile.file("2").read_bytes() == stored

    # Once there is room, the same change is stored and applied.
    ballast.unlink()
    assert again.zq_set_option("direct-server", "Y") == {}
    again.process.wait_for_log("Direct server listening")
    assert again.zq_agent_status()["reachable_by_address"]
    assert 'direct-server = "Y"' in profile.file("2").read_text()
    assert "Direct server listening" not in host.process.log()


def test_kills_in_the_middle_of_writes_leave_no_temporary_file_after_the_next_start(lab):
    profile = lab.profile("writer", password="secret", options={"av1-test": "N"})
    (profile.folder / "notes.toml.bak").write_text("the user's own")
    records = {profile.file(suffix).name for suffix in ("", "2", "_local", "_status")} | {"notes.toml.bak"}

    def strays():
        return sorted(path.name for path in profile.folder.iterdir() if path.is_file() and path.name not in records)

    def write_until_killed(device):
        value = "v" * 100_000
        try:
            for n in range(10_000):
                password, option = ["zq_agent_set_password", f"password {n}"], ["zq_set_option", "big", f"{value}{n}"]
                print(json.dumps(password if n % 3 == 0 else option), file=device.process.stdin, flush=True)
        except (BrokenPipeError, ValueError):
            pass

    # A process that may write no file beyond 100 kB dies in the middle of writing a larger one, with its copy left.
    limited = lab.device("limited", profile=profile, through=["prlimit", "--fsize=100000", "--core=0"])
    print(json.dumps(["zq_set_option", "big", "v" * 200_000]), file=limited.process.stdin, flush=True)
    assert limited.process.wait() == -signal.SIGXFSZ
    assert strays() != []

    for kill in range(30):
        device = lab.device(f"writer-{kill}", profile=profile)
        assert strays() == [], f"left after the start that followed kill {kill}"
        writer = threading.Thread(target=write_until_killed, args=(device,))
        writer.start()
        # At any moment of the writes.
        time.sleep(random.uniform(0.05, 0.3))
        os.kill(device.process.pid, signal.SIGKILL)
        device.process.wait()
        writer.join()

    lab.device("last", profile=profile)
    assert strays() == []
    assert (profile.folder / "notes.toml.bak").read_text() == "the user's own"
