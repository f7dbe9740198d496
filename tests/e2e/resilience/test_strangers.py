"""What the host does for each stranger must not pile up when it is slow."""

import contextlib
import signal

from harness import MEMORY_SCALE, wait_until
from harness.channel import listen_at, socket_path
from harness.peer import Peer, direct_host


def test_connections_do_not_each_take_a_thread_to_wake_a_display_that_hangs(lab):
    display = lab.display(320, 240)
    host = direct_host(lab, display=display)
    before = len(host.process.threads())
    display.server.send_signal(signal.SIGSTOP)
    for number in range(1, 121):
        with contextlib.closing(Peer(source=f"127.0.1.{number}")) as stranger:
            stranger.expect("hash")
    assert len(host.process.threads()) - before < 60


def test_login_requests_do_not_each_start_a_missing_connection_manager(lab):
    host = direct_host(lab, env={"PAVRINEL_LOG": "debug"})
    manager = socket_path(host.profile, "_cm")
    wait_until(manager.exists, "the manager to listen")
    manager.unlink()
    strangers = [Peer(source=f"127.0.1.{number}") for number in range(1, 21)]
    for stranger in strangers:
        stranger.expect("hash")
    for stranger in strangers:
        stranger.request_login()
    host.process.wait_for_log("Failed to connect to connection manager", times=len(strangers))
    # One, unless the machine is so slow that the first attempt has been given up meanwhile.
    assert 1 <= host.process.log().count("Start --cm") < 5


def test_login_requests_are_not_queued_for_a_manager_that_does_not_read(lab):
    host = direct_host(lab)
    manager = socket_path(host.profile, "_cm")
    wait_until(manager.exists, "the manager to listen")
    manager.unlink()
    with listen_at(manager) as deaf_manager:
        stranger = Peer()
        stranger.expect("hash")
        before = host.process.resident_mb()
        for _ in range(1500):
            stranger.request_login(avatar="x" * 100_000)
        stranger.sync()
        assert host.process.resident_mb() - before < 75 * MEMORY_SCALE
