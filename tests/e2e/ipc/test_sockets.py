"""The sockets lie among dead processes' leftovers and other users' traps."""

import os
import resource
import socket
import stat
import time

import pytest
from harness import ROOT
from harness.channel import Channel, bind, socket_path
from harness.waiting import PATIENCE

STRANGER = 65534


@pytest.fixture
def device(lab):
    return lab.device("device", internals=True)


def mode(path):
    return stat.S_IMODE(path.stat().st_mode)


def give_to_stranger(folder):
    folder.mkdir()
    try:
        os.chown(folder, STRANGER, STRANGER)
    except OSError:
        pytest.skip("only root can act as another user")


def listen(path, backlog=8, user=None):
    listener = socket.socket(socket.AF_UNIX)
    bind(listener, path)
    own_user = os.geteuid()
    os.seteuid(user or own_user)
    try:
        listener.listen(backlog)
    finally:
        os.seteuid(own_user)
    return listener


@pytest.mark.logs_errors("Failed to start ipc server")
def test_a_live_socket_is_never_taken_over_and_a_stale_one_is(lab, device):
    path = socket_path(device.profile)
    assert device.call("ipc_serve", "") is None
    second = lab.device("second", profile=device.profile, internals=True)
    assert "Address already in use" in second.call("ipc_serve", "")
    assert path.with_suffix(".pid").read_text() == str(device.process.pid)
    assert Channel(device.profile).ask("HasNoActiveConns")

    device.process.kill()
    device.process.wait()
    path.parent.chmod(0o755)
    assert second.call("ipc_serve", "") is None
    assert Channel(device.profile).ask("HasNoActiveConns")
    assert path.with_suffix(".pid").read_text() == str(second.process.pid)
    assert [mode(path.parent), mode(path), mode(path.with_suffix(".pid"))] == [0o700, 0o600, 0o600]


@pytest.mark.logs_errors("Failed to start ipc server")
def test_a_full_backlog_is_not_a_stale_socket(lab):
    profile = lab.profile("device")
    path = socket_path(profile)
    path.parent.mkdir(0o700)
    with listen(path) as listener:
        # A device asks the main channel for the proxy as it starts, and that would take the one place in the backlog.
        device = lab.device("device", profile=profile, internals=True)
        listener.settimeout(PATIENCE)
        asked, _ = listener.accept()
        asked.close()
        listener.listen(0)
        waiting = Channel(profile)
        assert "Address already in use" in device.call("ipc_serve", "")
        waiting.close()


def test_links_are_not_followed(lab, device):
    path = socket_path(device.profile)
    victim = lab.folder / "victim"
    victim.mkdir()
    path.parent.symlink_to(victim)
    error = device.call("ipc_serve", "")
    path.parent.unlink()
    assert "failed to open ipc parent dir (no-follow)" in error
    assert not list(victim.iterdir())

    (victim / "file").write_text("precious")
    path.parent.mkdir(0o700)
    path.with_suffix(".pid").symlink_to(victim / "file")
    assert device.call("ipc_serve", "") is None
    assert (victim / "file").read_text() == "precious"


def test_another_users_folder_and_listener_are_refused(device):
    path = socket_path(device.profile)
    give_to_stranger(path.parent)
    with listen(path, user=STRANGER) as listener:
        assert "unsafe ipc parent owner" in device.call("ipc_serve", "")
        assert device.call("ipc_get_socks_ws") == [None, ""]
        connection, _ = listener.accept()
        assert connection.recv(1) == b"", "a request was sent to the stranger"


def test_the_service_must_be_root_and_serves_only_sync_to_this_program(lab, device):
    path = socket_path(device.profile, "_service")
    give_to_stranger(path.parent)
    with listen(path, user=STRANGER):
        assert device.call("ipc_connect_service") == "Trusted-device system service is not an authenticated root peer"

    service = lab.device("service", profile=device.profile, internals=True)
    assert service.call("ipc_serve", "_service") is None
    assert [path.parent.stat().st_uid, mode(path.parent), mode(path)] == [0, 0o711, 0o666]
    assert device.call("ipc_connect_service") is None
    assert device.call("ipc_ask_service") == ["SyncConfig", None]
    assert Channel(device.profile, "_service").receive() is None
    service.process.wait_for_log("executable mismatch")


@pytest.mark.logs_errors("Couldn't get client: Too many open files")
def test_running_out_of_descriptors_neither_spins_nor_ends_the_listener(lab):
    suppressions = f"suppressions='{ROOT}/tests/sanitizers/no_descriptors.supp'"
    device = lab.device("device", internals=True, env={"UBSAN_OPTIONS": suppressions})
    device.call("ipc_serve", "")
    limits = resource.prlimit(device.process.pid, resource.RLIMIT_NOFILE)
    started = time.monotonic()
    resource.prlimit(device.process.pid, resource.RLIMIT_NOFILE, (3, limits[1]))
    channel = Channel(device.profile)
    device.process.wait_for_log("Couldn't get client", times=3)
    resource.prlimit(device.process.pid, resource.RLIMIT_NOFILE, limits)
    assert channel.ask("HasNoActiveConns")
    assert device.process.log().count("Couldn't get client") <= (time.monotonic() - started) * 20
