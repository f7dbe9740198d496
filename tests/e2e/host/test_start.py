"""Becoming the host, and following the process that is."""

import contextlib
import os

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
        "id",
        "names_no_server",
        "online",
        "permanent_password_enabled",
        "permanent_password_set",
        "reachable_by_address",
        "registered",
        "temporary_password",
        "temporary_password_enabled",
    ]
    assert (status["id"], status["online"], status["permanent_password_set"]) == (host.id, False, True)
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
        options = {"custom-rendezvous-server": "127.0.0.1", "av1-test": "N"}
        return lab.device(name, profile=lab.profile(name, app_name=host.profile.app_name, options=options), **how)

    follower = sibling("follower", internals=True)
    follower.call("follow_server")
    wait_until(lambda: follower.zq_agent_status()["id"] == host.id, "the host's identity")

    rival = sibling("rival")
    with contextlib.suppress(RuntimeError):
        rival.zq_agent_start()
    assert rival.process.wait(PATIENCE) == 255
    Peer().login()


@pytest.mark.logs_errors("unsafe ipc parent owner")
def test_a_folder_that_another_user_made_in_tmp_stops_the_host_only_where_the_session_has_no_runtime_folder(lab):
    stranger = 65534
    options = {"custom-rendezvous-server": "127.0.0.1", "direct-server": "Y", "av1-test": "N"}

    def squatted_host(name, **how):
        host = lab.device(name, options=options, **how)
        squatted = socket_path(host.profile).parent
        squatted.mkdir()
        os.chown(squatted, stranger, stranger)
        return host, squatted

    runtime = {"XDG_RUNTIME_DIR": str(lab.folder / "runtime")}
    (lab.folder / "runtime").mkdir(mode=0o700)
    host, _ = squatted_host("host", env=runtime)
    assert host.zq_agent_start()
    host.process.wait_for_log(f"Started ipc server at path: {lab.folder}/runtime/{host.profile.app_name}/ipc")
    follower = lab.device("follower", profile=lab.profile("follower", app_name=host.profile.app_name),
                          internals=True, env=runtime)
    follower.call("follow_server")
    wait_until(lambda: follower.zq_agent_status()["id"] == host.id, "the host's identity")
    assert host.process.poll() is None

    stopped, squatted = squatted_host("stopped")
    with contextlib.suppress(RuntimeError):
        stopped.zq_agent_start()
    assert stopped.process.wait(PATIENCE) == 255
    assert f"expected uid {os.geteuid()}, got {stranger}: {squatted}" in stopped.process.log()
