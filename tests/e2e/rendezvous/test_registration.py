"""A host becomes reachable, and stays so."""

import base64
import signal
import socket
import subprocess

import pytest

from harness import BUILD, program, wait_until
from harness.channel import Channel
from harness.servers import Servers, connect
from harness.waiting import PATIENCE

import rendezvous_pb2 as pb
from stand_ins.wire import mangle

TRANSPORTS = {"udp": {}, "tcp": {"disable-udp": "Y"}, "websocket": {"allow-websocket": "Y"}}


def packet(**member):
    return pb.RendezvousMessage(**member).SerializeToString()


def udp_socket(address=None):
    opened = socket.socket(type=socket.SOCK_DGRAM)
    opened.settimeout(PATIENCE)
    if address:
        opened.bind(address)
    return opened


def wait_until_online(host, online=True):
    wait_until(lambda: host.zq_agent_status()["online"] == online, f"online to be {online}")


@pytest.mark.logs_errors("rendezvous mediator error")
@pytest.mark.parametrize("via", TRANSPORTS)
def test_stays_registered_and_outlives_a_restart_of_the_server(lab, internet, servers, via):
    home = internet.site()
    host = servers.host(options=TRANSPORTS[via], display=lab.display(), through=home.machine().through)
    key = servers.wait_for("register_pk", id=host.id, via=via, ip=home.public_address, sealed=via == "tcp")["pk"]
    assert len(base64.b64decode(key)) == 32
    wait_until_online(host)
    if via != "udp":
        servers.wait_for("keep_alive", times=2, via=via)

    servers.restart()
    servers.wait_for("register_pk", id=host.id, via=via, pk=key)
    if via == "udp":
        assert servers.received("register_peer", id=host.id), "it is the announcement that makes the server ask"
    assert connect(servers.device("controller", through=internet.site().machine().through), host)["secured"]


@pytest.mark.logs_errors("rendezvous mediator error")
def test_gives_up_a_link_on_which_the_server_is_silent(lab):
    servers = Servers(lab, keep_alive=2)
    host = servers.host(options=TRANSPORTS["tcp"])
    servers.rendezvous.send_signal(signal.SIGSTOP)
    host.process.wait_for_log("rendezvous mediator error: Rendezvous connection is timeout")
    wait_until_online(host, False)


@pytest.mark.logs_errors("Connection closed: Remote desktop is offline")
def test_follows_changed_settings_at_once(lab):
    servers = Servers(lab)
    host = servers.host()
    channel = Channel(host.profile)
    channel.ask("Options", {**servers.options, **TRANSPORTS["tcp"]})
    servers.wait_for("register_pk", via="tcp")
    wait_until_online(host)

    channel.ask("Options", {**servers.options, "stop-service": "Y"})
    wait_until_online(host, False)
    controller = servers.device("controller")
    controller.zq_session_start(host.id, "secret")
    controller.next_event("msgbox", text="Remote desktop is offline")


def test_takes_a_new_id_when_its_own_belongs_to_another_machine(lab):
    servers = Servers(lab)
    owner = servers.host("owner")
    latecomer = servers.host("latecomer", id=owner.id)
    new_id = latecomer.zq_agent_status()["id"]
    assert 1_000_000_000 <= int(new_id) < 2_000_000_000 and servers.received("register_pk", id=new_id)
    assert owner.zq_agent_status()["id"] == owner.id


def test_obeys_its_server_alone_and_dials_only_relays_that_it_offered(lab):
    server, stranger = udp_socket(("127.0.0.1", 21116)), udp_socket()
    host = lab.device("host", options={"custom-rendezvous-server": "127.0.0.1", "av1-test": "N"})
    host.start_host()
    _, address = server.recvfrom(2048)

    stranger.sendto(packet(register_pk_response={"result": "UUID_MISMATCH"}), address)
    stranger.sendto(packet(punch_hole={"relay_server": "127.0.0.1:5000", "force_relay": True}), address)
    server.sendto(b"\xff junk", address)
    request = {"uuid": "a-1", "relay_server": "h2://127.0.0.1:5000", "socket_addr": mangle(("192.0.2.1", 1))}
    server.sendto(packet(request_relay=request), address)

    host.process.wait_for_log('Ignored relay request: relay server "h2://127.0.0.1:5000" was not offered by this peer')
    assert host.zq_agent_status()["id"] == host.id
    assert "create_relay" not in host.process.log()


def test_an_installed_host_answers_discovery_on_its_network(lab, internet, servers):
    home = internet.site()
    machine, neighbour = home.machine(), home.machine()
    servers.host("not installed", through=machine.through)

    # The test has mounts of its own, so the real folder stays untouched.
    subprocess.check_call(["mount", "-t", "tmpfs", "none", "/opt"])
    profile = lab.profile("installed", options=servers.options)
    installed = f"/opt/{profile.app_name}/bin/host"
    subprocess.check_call(["install", "-D", program("boundary_driver"), installed])
    through = [*machine.through, "sh", "-c", f"exec {installed}"]
    host = lab.device("installed", profile=profile, through=through, env={"LD_LIBRARY_PATH": str(BUILD / "lib")})
    host.start_host()
    host.process.wait_for_log("lan discovery listener started")
    subprocess.check_call(["umount", "--lazy", "/opt"])

    with neighbour.entered():
        asker, ignored = udp_socket(), udp_socket()
    for fields in ({"cmd": "ping", "id": host.id}, {"cmd": "pong"}, {"cmd": "PING"}):
        ignored.sendto(packet(peer_discovery=fields), (machine.address, 21119))
    asker.sendto(packet(peer_discovery={"cmd": "ping", "id": "1"}), (machine.address, 21119))

    pong = pb.RendezvousMessage.FromString(asker.recv(2048)).peer_discovery
    assert (pong.cmd, pong.id, pong.platform) == ("pong", host.id, "Mac OS")
    assert f"link/ether {pong.mac} " in machine.run("ip", "link", "show", "eth0")
    ignored.setblocking(False)
    with pytest.raises(BlockingIOError):
        ignored.recv(2048)
