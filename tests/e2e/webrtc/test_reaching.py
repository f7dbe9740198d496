"""Whole sessions over the data channel, signalled through the rendezvous server."""

import pytest
from harness.network import Internet
from harness.servers import Servers, connect

STUN = f"stun:{Internet.address}"
TURN = f"turn://user:p%40ss@{Internet.address}"
WEBRTC_ONLY = {"enable-tcp-punch": "N", "enable-udp-punch": "N", "enable-ipv6-punch": "N"}


class World:
    def __init__(self, lab, **settings):
        self.lab = lab
        self.internet = Internet(lab)
        # On the real internet a packet for a private address vanishes. Here it would be an error, which ends a
        # TURN allocation.
        self.internet.ip("link add void up type bridge", "route add default dev void")
        self.servers = Servers(lab, Internet.address, **settings)
        flags = ["-n", "--no-cli", "--no-tcp", "--no-tls", "--no-dtls", "--verbose", "--log-file=stdout"]
        files = [f"--pidfile={lab.folder}/turn.pid", f"--userdb={lab.folder}/turn.db"]
        addresses = [f"--listening-ip={Internet.address}", f"--relay-ip={Internet.address}"]
        account = ["--lt-cred-mech", "--realm=test", "--user=user:p@ss"]
        self.turn = lab.spawn("turn", ["turnserver", *flags, *files, *addresses, *account])
        self.turn.wait_for_log("UDP listener opened")

    def pair(self, ice_servers, nat="cone", ipv6=False, local_options=WEBRTC_ONLY, options=None):
        self.sites = [self.internet.site(nat, ipv6), self.internet.site(nat, ipv6)]
        self.display = self.lab.display(640, 480)
        self.display.fill("#ff0000")
        options = {"ice-servers": ice_servers, **(options or {})}
        there, here = (site.machine().through for site in self.sites)
        self.host = self.servers.host(options=options, display=self.display, through=there)
        # However loaded the machine is, the relay doesn't win by the clock.
        local_options = {"enable-webrtc": "Y", "relay-fallback-delay": "15", **local_options}
        self.controller = self.servers.device("controller", options, local_options, through=here)

    def connect(self):
        connection = connect(self.controller, self.host)
        self.controller.wait_for_colour((255, 0, 0))
        return connection["stream"], connection["direct"], connection["secured"]


@pytest.fixture
def world(lab):
    return World(lab)


@pytest.mark.logs_errors("Connection closed: Timeout")
def test_a_session_passes_two_nats_and_notices_when_the_path_dies(world):
    world.pair(STUN)
    assert world.connect() == ("WebRTC", True, True)
    assert all(message["sealed"] for message in world.servers.received("ice_candidate"))

    world.sites[0].block_peers()
    world.controller.process.wait_for_log("Peer stopped answering")


def test_ipv6_finds_a_way_where_symmetric_nats_send_the_host_to_the_relay(world):
    world.pair(STUN, nat="symmetric", ipv6=True, local_options={"enable-ipv6-punch": "N", "enable-udp-punch": "N"})
    assert world.connect() == ("WebRTC/IPv6", True, True)


def test_a_session_bound_to_relays_shows_only_turn_addresses_and_frees_them(world):
    # With the plain relay forbidden, nothing but TURN is left.
    world.pair(TURN, options={"allow-raw-relay": "N"})
    world.host.id += "/r"
    assert world.connect() == ("WebRTC", False, True)
    assert all("typ relay" in message["candidate"] for message in world.servers.received("ice_candidate"))

    world.controller.zq_session_close()
    world.turn.wait_for_log("lifetime=0", times=2)


def test_the_relay_takes_over_when_ice_finds_no_way(world):
    world.pair(STUN, local_options={**WEBRTC_ONLY, "relay-fallback-delay": "1"})
    world.sites[0].block_peers()
    assert world.connect() == ("Relay", False, True)


def test_a_host_that_webrtc_refuses_is_put_to_the_user_over_the_relay(lab):
    world = World(lab, wrong_voucher=True)
    world.pair(STUN)
    world.controller.zq_session_start(world.host.id, world.host.profile.password)
    connection = world.controller.next_event("connection")
    assert (connection["stream"], connection["secured"]) == ("Relay", False)
    assert "WebRTC secure handshake failed" in world.controller.process.log()

    world.controller.next_event("msgbox", type="insecure-connection-nocancel-hasclose")
    world.controller.zq_session_continue_insecure(1)
    world.controller.wait_for_colour((255, 0, 0))


def test_no_offer_crosses_a_link_that_cannot_be_sealed(lab):
    world = World(lab, no_key_exchange=True)
    world.pair(STUN)
    assert world.connect()[0] == "Relay"
    assert not any("webrtc_sdp_offer" in request for request in world.servers.received("punch_hole_request"))


def test_a_repeated_offer_is_answered_alike_and_served_once(world):
    world.pair(STUN)
    # The first report is lost, so the controller asks again. The host's candidates are held up with it.
    world.sites[0].block("tcp dport 21116")
    world.controller.zq_session_start(world.host.id, world.host.profile.password)
    world.controller.process.wait_for_log("#2 WebRTC punch attempt")
    world.sites[0].heal()

    assert world.controller.next_event("connection")["stream"] == "WebRTC"
    world.controller.wait_for_colour((255, 0, 0))
    world.servers.wait_for("punch_hole_sent", times=2)
    assert len({report["webrtc_sdp_answer"] for report in world.servers.received("punch_hole_sent")}) == 1
    assert "failed to create WebRTC server connection" not in world.host.process.log()
