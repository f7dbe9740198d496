"""Becoming the host, and following the process that is."""

import contextlib
import os
from pathlib import Path

import pytest
from harness import wait_until
from harness.channel import socket_path
from harness.peer import Peer, direct_host
from harness.waiting import PATIENCE


def test_the_agent_needs_a_server_and_follows_its_options(lab):
    host = lab.device("host", password="secret", display=lab.display())
    assert not host.zq_agent_start()
    status = host.zq_agent_status()
    assert list(status) == [
        "damaged_settings",
        "id",
        "names_no_server",
        "online",
        "permanent_password_enabled",
        "permanent_password_set",
        "reachable_by_address",
        "registered",
        "settings_damage",
        "temporary_password",
        "temporary_password_enabled",
    ]
    assert (status["id"], status["online"], status["permanent_password_set"]) == (host.id, False, True)
    assert status["damaged_settings"] == []
    for server, names_none in [("", True), ("none.invalid", True), ("none.invalid,127.0.0.1", False), ("127.0.0.1", False)]:
        host.zq_set_option("custom-rendezvous-server", server)
        assert host.zq_agent_status()["names_no_server"] is names_none, server

    for key, value in {"custom-rendezvous-server": "127.0.0.1", "direct-server": "Y", "av1-test": "N"}.items():
        host.zq_set_option(key, value)
    assert host.zq_agent_start() and host.zq_agent_start()
    host.process.wait_for_log("Direct server listening")
    peer = Peer()
    peer.login()

    host.zq_set_option("direct-access-port", "+8080")
    host.process.wait_for_log("Direct server listening", times=2)
    Peer(8080).login()
    peer.sync()
    with pytest.raises(ConnectionRefusedError):
        Peer()


def test_a_host_named_no_server_is_reachable_by_address_and_quiet_about_it(lab):
    host = direct_host(lab, display=lab.display(), options={"custom-rendezvous-server": "none.invalid"})
    host.process.wait_for_log("not registering with none.invalid")
    peer = Peer()
    peer.login()
    peer.sync()
    status = host.zq_agent_status()
    assert (status["online"], status["reachable_by_address"]) == (False, True)

    # Neither registration nor heartbeats nor audits look the name up.
    faults = [line for line in host.process.log().splitlines() if " ERROR " in line or " WARN " in line]
    assert [line for line in faults if "mediator" in line or "none.invalid" in line or "Audit" in line] == []


def test_a_first_start_where_no_interface_has_a_hardware_address_is_no_fault(lab):
    profile = lab.profile("fresh")
    profile.file("").write_text('password = ""\n')
    device = lab.device("fresh", profile=profile)
    assert device.zq_agent_status()["id"] == ""
    module = "vadro_common::config::store::identity_store"
    assert f"INFO  {module}] ID is invalid, generating new one" in device.process.log()
    assert device.process.log().count(f"WARN  {module}] Failed to generate new id") == 3


@pytest.mark.logs_errors("Failed to start ipc", "Failed to start cm ipc server")
def test_a_second_process_follows_the_host_and_cannot_replace_it(lab, host):
    def sibling(name, **how):
        return lab.device(name, profile=host.profile, **how)

    follower = sibling("follower", internals=True)
    follower.call("follow_server")
    wait_until(lambda: follower.zq_agent_status()["id"] == host.id, "the host's identity")

    rival = sibling("rival")
    with contextlib.suppress(RuntimeError):
        rival.zq_agent_start()
    assert rival.process.wait(PATIENCE) == 255
    Peer().login()


def test_folders_that_another_user_made_first_stop_no_host_with_or_without_a_runtime_folder(lab):
    stranger = 65534
    options = {"custom-rendezvous-server": "127.0.0.1", "direct-server": "Y", "av1-test": "N"}

    def squat(folder):
        folder.mkdir()
        os.chown(folder, stranger, stranger)

    # A runtime folder that anyone may write in is no folder of the user's own.
    shared = lab.folder / "shared"
    shared.mkdir()
    shared.chmod(0o1777)
    for name, runtime in (("bare", {}), ("shared", {"XDG_RUNTIME_DIR": str(shared)})):
        # Named at length, so that the sockets' paths are too long for a socket's address.
        host = lab.device(f"{name}-host-whose-home-lies-deep-in-folders", options=options, env=runtime)
        squat(Path(f"/tmp/{host.profile.app_name}-{os.geteuid()}"))
        squat(shared / host.profile.app_name)
        assert host.zq_agent_start()
        host.process.wait_for_log(f"Started ipc server at path: {host.profile.folder}/ipc/ipc\n")
        assert len(str(host.profile.folder / "ipc/ipc")) > 108

        follower = lab.device(f"{name}-follower", profile=host.profile, internals=True, env=runtime)
        follower.call("follow_server")
        wait_until(lambda: follower.zq_agent_status()["id"] == host.id, "the host's identity")
        assert host.process.poll() is None
        follower.process.stop()
        host.process.stop()
