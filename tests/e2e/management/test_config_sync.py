"""A host that runs as an ordinary user, and a privileged service that keeps its configuration."""

import contextlib
import json
import os
import socket
import threading
import time

import pytest
from harness.channel import Channel, socket_path
from harness.peer import direct_host, frame, read_frame
from harness.servers import Servers
from harness.waiting import wait_until

USER = 65534
# The capability only lets it reach the build and the test's folder, which may lie in root's home.
AS_USER = ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups", "--pdeathsig=keep"]
AS_USER += ["--inh-caps=+dac_override", "--ambient-caps=+dac_override"]


class Service:
    """Listens where the privileged service does. Its `mood` is to "confirm", "refuse" or "ignore" what is pushed."""

    def __init__(self, profile, records, user=0):
        self.records = records
        self.mood = "confirm"
        self.requests = 0
        self.pushes = 0
        path = socket_path(profile, "_service")
        path.parent.mkdir()
        self._listener = socket.socket(socket.AF_UNIX)
        self._listener.bind(str(path))
        path.chmod(0o666)
        os.seteuid(user)
        self._listener.listen()
        os.seteuid(0)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            self.link, _ = self._listener.accept()
            with contextlib.suppress(OSError), self.link.makefile("rb") as file:
                while packet := read_frame(file):
                    self._on_sync(json.loads(packet).get("c"))

    def _on_sync(self, pushed):
        if pushed is None:
            self.requests += 1
            return self.send("SyncConfig", self.records)
        self.pushes += 1
        if self.mood == "confirm":
            self.records = pushed
            self.send("SyncConfig", None)
        elif self.mood == "refuse":
            self.send("SecurityConfigError", "locked by the administrator")

    def send(self, member, content):
        self.link.sendall(frame(json.dumps({"t": member, "c": content}).encode()))

    def wait_for_option(self, key, value):
        wait_until(lambda: self.records[1]["options"].get(key) == value, f"{key} to be {value} at the service")


@pytest.fixture
def records(lab, tmp_path):
    """Those of another installation, whose host has run."""
    try:
        os.chown(tmp_path, USER, USER)
    except OSError:
        pytest.skip("only root can act as another user")
    other = direct_host(lab, "other")
    channel = Channel(other.profile)
    wait_until(lambda: channel.ask("SyncConfig")[0]["key_pair"][0], "a key pair")
    identity, settings = channel.ask("SyncConfig")
    other.process.stop()
    return [identity, settings]


@pytest.fixture
def host(lab, records):
    return lab.device("host", options={"custom-rendezvous-server": "127.0.0.2", "av1-test": "N"}, through=AS_USER)


def test_the_host_takes_the_services_configuration_and_registers_with_it(lab, host, records):
    servers = Servers(lab)
    Service(host.profile, records)
    host.start_host()
    wait_until(lambda: host.zq_agent_status()["id"] == records[0]["id"] != host.id)
    servers.wait_for("register_pk", id=records[0]["id"])


@pytest.mark.logs_errors("Configuration sync rejected", "sync config to root failed")
def test_an_empty_service_is_given_the_configuration_and_every_change(host, records):
    service = Service(host.profile, [records[0] | {"id": "", "enc_id": ""}, records[1]])
    host.start_host()
    service.wait_for_option("custom-rendezvous-server", "127.0.0.2")
    assert service.records[0]["id"] == host.zq_agent_status()["id"] == host.id

    service.mood = "refuse"
    before = service.pushes
    host.zq_set_option("whitelist", "refused at first")
    wait_until(lambda: service.pushes >= before + 3)
    assert host.process.log().count("Configuration sync rejected: locked by the administrator") == 1
    service.mood = "confirm"
    service.wait_for_option("whitelist", "refused at first")

    service.mood = "ignore"
    host.zq_set_option("whitelist", "unanswered at first")
    host.process.wait_for_log("reconnected to ipc_service")
    service.mood = "confirm"
    service.wait_for_option("whitelist", "unanswered at first")

    service.link.shutdown(socket.SHUT_RDWR)
    host.zq_set_option("whitelist", "while the link is broken")
    service.wait_for_option("whitelist", "while the link is broken")

    settled = service.pushes
    time.sleep(1)
    assert service.pushes <= settled + 1


@pytest.mark.logs_errors("(Configuration sync rejected|Failed to store config '.*'): .*the settings would be larger")
def test_a_configuration_too_large_for_its_file_is_refused_whole(host, records):
    identity, settings = records
    Service(host.profile, [identity, settings | {"options": settings["options"] | {"whitelist": "x" * 4_500_000}}])
    host.start_host()
    host.process.wait_for_log("Configuration sync rejected")
    status = host.zq_agent_status()
    assert status["id"] == host.id != identity["id"]
    assert status["settings_damage"] is None
    assert host.profile.file("2").stat().st_size < 64 << 10


def test_a_service_that_is_not_root_is_neither_asked_nor_told(host, records):
    service = Service(host.profile, records, user=USER)
    host.start_host()
    host.process.wait_for_log("skipped config sync")
    assert [service.requests, service.pushes, host.zq_agent_status()["id"]] == [0, 0, host.id]
