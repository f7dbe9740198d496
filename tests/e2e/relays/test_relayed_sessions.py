"""Whole sessions between two sites that can reach nothing but the servers."""

import math
import re
import signal
import time

import pytest
from harness import wait_until
from harness.network import Internet, LossyLink
from harness.process import MEMORY_SCALE, program
from harness.servers import Servers, connect, relay_certificate

QUIC_PORT, H2_PORT = 21118, 21121
DATAGRAM_LOG = {"PAVRINEL_LOG": "info,libkelvoran::transport::video_datagrams=trace"}


def trusting(cert, key):
    return {"relay-quic-cert": str(cert), "relay-h2-cert": str(cert), "relay-h2-key": str(key)}


class World:
    def __init__(self, lab, **settings):
        self.lab = lab
        internet = Internet(lab)
        self.servers = Servers(lab, internet.address, **settings)
        certificate = relay_certificate(lab.folder / "relay")
        self.trust = trusting(*certificate)
        arguments = [*certificate, self.servers.key]
        self.h2 = lab.stand_in("h2_relay", f"{internet.address}:{H2_PORT}", *arguments)
        self.quic = lab.spawn("quic_relay", [program("quic_relay"), f"{internet.address}:{QUIC_PORT}", *arguments])
        self.quic.wait_for_log("ready")

        self.there, self.here = internet.site(), internet.site()
        self.display = lab.display(640, 480)
        self.display.fill("#ff0000")

    def start_host(self, options=None):
        how = {"display": self.display, "through": self.there.machine().through, "env": DATAGRAM_LOG}
        self.host = self.servers.host(options={**self.trust, **(options or {})}, **how)

    def new_controller(self, options=None):
        wishes = {"relay-quic": "Y", "relay-h2": "Y", "allow-raw-relay": "N", "allow-direct": "N"}
        options = {**self.trust, **wishes, **(options or {})}
        return self.servers.device("controller", options=options, through=self.here.machine().through, env=DATAGRAM_LOG)

    def connect(self, options=None):
        self.controller = self.new_controller(options)
        connection = connect(self.controller, self.host)
        assert connection["secured"] and not connection["direct"]
        self.controller.wait_for_colour((255, 0, 0))

    def show(self, colour):
        self.display.fill(colour)
        self.controller.wait_for_colour(tuple(bytes.fromhex(colour[1:])))

    def animate(self):
        """Keeps the lower part of the screen changing."""
        script = "while :; do head -c 60 /dev/urandom | base64; sleep 0.05; done"
        return self.display.spawn("xterm", "-geometry", "80x6+0+200", "-e", "sh", "-c", script)

    def datagram_frames(self):
        return len(re.findall(r"datagram frame \d+ opened", self.controller.process.log()))

    def wait_for_datagram_frames(self, count):
        goal = self.datagram_frames() + count
        wait_until(lambda: self.datagram_frames() >= goal, f"{count} more frames as datagrams")


@pytest.fixture
def world(lab):
    return World(lab)


def test_sessions_over_h2_share_the_hosts_connection(world):
    world.start_host()
    for _ in range(2):
        world.connect({"relay-quic": "N"})
    world.show("#00ff00")
    assert world.h2.log().count("joined") == 2
    assert world.h2.log().count(f"connection from {world.there.public_address}") == 1


def test_a_relay_that_the_server_names_with_its_scheme_is_reached(lab):
    world = World(lab, relay=f"h2://{Internet.address}")
    world.start_host()
    world.connect({"relay-quic": "N", "relay-h2": "N"})
    assert world.servers.received("request_relay", relay_server=f"h2://{Internet.address}")
    assert "joined" in world.h2.log()


def test_a_host_without_udp_to_the_relay_leads_the_controller_to_h2(world):
    world.there.block(f"udp dport {QUIC_PORT}")
    world.start_host()
    world.connect()
    assert "QUIC relay: no handshake in 3000 ms" in world.host.process.log()
    assert "joined" in world.h2.log()


def test_a_host_that_trusts_neither_relay_takes_the_plain_one(world):
    world.start_host(trusting(*relay_certificate(world.lab.folder / "other")))
    world.connect({"allow-raw-relay": "Y"})
    for relay in ("QUIC", "H2"):
        assert re.search(f"{relay} relay unavailable: .*certificate", world.host.process.log())
    assert "joined" in world.servers.relay.log()


@pytest.mark.logs_errors("Connection closed: Failed to connect via relay server")
def test_a_controller_that_does_not_trust_the_relay_stays_away(world):
    world.start_host()
    controller = world.new_controller(trusting(*relay_certificate(world.lab.folder / "other")))
    controller.zq_session_start(world.host.id, world.host.profile.password)
    assert "the peer is on the QUIC relay, which is out of reach here" in controller.next_event("msgbox")["text"]
    assert "joined" not in world.quic.log()


def test_video_stays_on_the_quic_stream_if_datagrams_are_switched_off(world):
    world.start_host()
    world.connect({"video-datagrams": "N"})
    for colour in ("#00ff00", "#0000ff", "#ffffff"):
        world.show(colour)
    assert "joined" in world.quic.log()
    assert "datagram" not in world.host.process.log()

    world.controller.zq_session_close()
    world.host.process.wait_for_log("Connection closed: Peer close")
    world.quic.wait_for_log("ended")


def test_video_goes_on_as_datagrams_while_a_tenth_of_the_packets_are_lost(world):
    world.start_host()
    world.connect()
    world.animate()
    world.wait_for_datagram_frames(5)

    world.here.lose(10)
    world.wait_for_datagram_frames(60)
    wait_until(lambda: re.search(r" [1-9]\d+‰ lost", world.controller.process.log()), "the loss to be measured")
    for colour in ("#00ff00", "#0000ff"):
        world.show(colour)
    assert "more than parity rebuilds" not in world.host.process.log()
    assert len(world.controller.seen("connected")) == 1


def test_video_goes_on_after_an_outage_has_swallowed_all_that_was_in_flight(world):
    world.start_host()
    world.connect()
    world.animate()
    world.wait_for_datagram_frames(5)

    for site in (world.there, world.here):
        # Loss shrinks the congestion window, so that datagrams alone fill it.
        site.lose(10)
        world.wait_for_datagram_frames(10)
        site.block("meta l4proto udp")
        time.sleep(1)
        site.heal()
        world.wait_for_datagram_frames(10)
    world.show("#00ff00")
    assert len(world.controller.seen("connected")) == 1


def test_video_moves_to_the_stream_under_heavy_loss_and_comes_back(world):
    world.start_host()
    world.connect()
    world.animate()
    world.wait_for_datagram_frames(5)

    world.quic.send_signal(signal.SIGUSR1)
    world.host.process.wait_for_log("more than parity rebuilds; video goes on the stream for 10s")
    world.show("#00ff00")

    world.quic.send_signal(signal.SIGUSR2)
    world.wait_for_datagram_frames(20)
    world.show("#0000ff")


def test_a_frame_that_a_relay_forges_far_ahead_stops_no_picture(world):
    world.start_host()
    world.connect()
    world.animate()
    world.wait_for_datagram_frames(5)

    world.quic.send_signal(signal.SIGRTMIN)
    world.quic.wait_for_log("forged frame")
    world.wait_for_datagram_frames(20)
    world.show("#00ff00")


def test_a_relay_that_floods_with_frames_that_never_complete_costs_the_controller_little(world):
    world.start_host()
    world.connect()
    world.animate()
    world.wait_for_datagram_frames(5)
    before = world.controller.process.resident_mb()

    world.quic.send_signal(signal.SIGRTMIN + 1)
    world.quic.wait_for_log("forged 204000 shards")
    grown = world.controller.process.resident_mb() - before
    print(f"the controller grew by {grown:.0f} MB")
    assert grown < 80 * MEMORY_SCALE
    world.wait_for_datagram_frames(20)
    world.show("#00ff00")


def test_a_lost_last_frame_is_made_good_though_the_screen_stays_still(world):
    world.start_host()
    world.connect()
    animation = world.animate()
    world.wait_for_datagram_frames(5)
    animation.stop()

    # Every shard fills its packet, and nothing else that must get through does.
    world.here.block("udp length > 1100")
    world.display.fill("#00ff00")
    world.controller.process.wait_for_log("video datagram frame lost; recovering")
    world.here.heal()
    world.controller.wait_for_colour((0, 255, 0))


def test_a_session_that_loses_the_quic_relay_comes_back_without_it(world):
    world.start_host()
    world.connect()
    world.here.block(f"udp dport {QUIC_PORT}")

    world.controller.next_event("connected")
    world.show("#00ff00")
    assert "QUIC relay session lost (timed out); reconnecting over TCP" in world.controller.process.log()
    assert world.servers.received("request_relay")[-1]["relay_server"].startswith("h2://")
    assert not world.controller.seen("msgbox", type="error")


def reported_loss(controller):
    """Each of the controller's reports on the video datagrams: (lost per mille, packets)."""
    reports = re.findall(r"video datagrams: \d+ kbps, (\d+)‰ lost of (\d+) packets", controller.process.log())
    return [(int(permille), int(packets)) for permille, packets in reports if int(packets)]


# A report that says this much was lost caps the encoder's bit rate.
CAPPING_LOSS_PERMILLE = 50


def chance_of_losing(packets, lost, loss):
    """The chance that `lost` or more of these packets go, were each lost on its own with the probability `loss`."""
    chance, exactly = 1.0, (1 - loss) ** packets
    for count in range(lost):
        chance -= exactly
        exactly *= (packets - count) / (count + 1) * loss / (1 - loss)
    return max(chance, 0.0)


def capping_reports_by_chance(reports, loss):
    """The most of these reports that may claim a capping loss by chance alone: more come in fewer than one run in a
    thousand."""
    lost = [math.ceil(packets * CAPPING_LOSS_PERMILLE / 1000) for _, packets in reports]
    # Such reports are rare and each on its own, so their number is close to Poisson's.
    expected = sum(chance_of_losing(packets, at_least, loss) for (_, packets), at_least in zip(reports, lost))
    bound, term = 0, math.exp(-expected)
    beyond = 1 - term
    while beyond > 1e-3:
        bound += 1
        term *= expected / bound
        beyond -= term
    return bound


class LossyWorld:
    """A host beside the servers, and a controller behind a link of 8 Mbit/s, 20 ms and 1% loss each way, as a poor
    home line might give. They meet over the QUIC relay."""

    def __init__(self, lab):
        self.link = LossyLink(lab, delay_ms=20, mbit=8, loss_percent=1)
        servers = Servers(lab, self.link.address)
        cert, key = relay_certificate(lab.folder / "relay")
        relay = [program("quic_relay"), f"{self.link.address}:{QUIC_PORT}", cert, key, servers.key]
        lab.spawn("quic_relay", relay).wait_for_log("ready")
        trust = trusting(cert, key)

        self.display = lab.display(1280, 720)
        self.display.fill("#ff0000")
        self.host = servers.host(options=trust, display=self.display, through=self.link.near.through, env=DATAGRAM_LOG)
        wishes = {"relay-quic": "Y", "allow-raw-relay": "N", "allow-direct": "N"}
        how = {"through": self.link.far.through, "env": DATAGRAM_LOG}
        self.controller = servers.device("controller", {**trust, **wishes}, **how)
        assert not connect(self.controller, self.host)["direct"]
        self.controller.wait_for_colour((255, 0, 0))

    def controller_bytes(self):
        """What has gone either way through the controller's network card."""
        card = next(line for line in self.link.far.run("cat", "/proc/net/dev").splitlines() if "eth0:" in line)
        fields = card.split(":")[1].split()
        return int(fields[0]) + int(fields[8])


def test_video_over_the_quic_relay_loses_what_a_lossy_link_loses_and_no_more(lab):
    world = LossyWorld(lab)
    host, controller = world.host, world.controller

    # A screenful of text that changes in bursts, which take an encoder's whole bit rate. Video comes back from the
    # stream, where a key frame takes it, once the controller has that frame.
    burst = "for i in $(seq 45); do head -c 4000 /dev/urandom | base64 -w 160; sleep 0.03; done"
    script = f"while :; do {burst}; sleep 0.6; done"
    world.display.spawn("xterm", "-geometry", "160x45+0+0", "-e", "sh", "-c", script)
    # While the paths through the relay ramp up, the first frames can lose more than the link does. What follows counts.
    time.sleep(3)
    settled = len(reported_loss(controller)), len(host.process.log()), world.link.packets_towards_far()
    time.sleep(17)

    reports = reported_loss(controller)[settled[0] :]
    assert sum(packets for _, packets in reports) > 1000, "the video went as datagrams"
    lost = sum(permille * packets for permille, packets in reports) / sum(packets for _, packets in reports)
    # The datagrams are most of what crosses the link, so their loss is the link's, give or take chance.
    sent, arrived = (now - then for now, then in zip(world.link.packets_towards_far(), settled[2]))
    assert abs(lost - 1000 * (sent - arrived) / sent) < 6, reports
    # A report covers some hundred packets, of which a link that loses one in a hundred at random loses five now and
    # then: about one run in ten has such a report, and the host caps the encoder for a while. A queue that overflowed
    # would lose more at once, or more often, than chance does.
    rate = (sent - arrived) / sent
    assert all(chance_of_losing(n, math.ceil(n * permille / 1000), rate) > 1e-6 for permille, n in reports), reports
    capping = sum(permille >= CAPPING_LOSS_PERMILLE for permille, _ in reports)
    assert capping <= capping_reports_by_chance(reports, rate), reports
    since = host.process.log()[settled[1] :]
    assert since.count("transport cap") <= capping
    assert "more than parity rebuilds" not in since


def test_a_still_screen_over_the_quic_relay_costs_next_to_nothing(lab):
    world = LossyWorld(lab)
    world.display.fill("#00ff00")
    world.controller.wait_for_colour((0, 255, 0))
    time.sleep(3)
    before = world.controller_bytes()
    time.sleep(6)
    # Here that is the QUIC connection's keep-alive and the servers' share; a report every 250 ms would double it.
    assert (world.controller_bytes() - before) * 8 / 6 < 7000
