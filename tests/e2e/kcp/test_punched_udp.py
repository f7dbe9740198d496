"""Sessions over KCP, through routers that do real NAT."""

import pytest

from harness.network import Internet
from harness.servers import Servers, connect

UDP = {"enable-udp-punch": "Y", "enable-tcp-punch": "N"}
IPV6 = {"enable-ipv6-punch": "Y", "enable-tcp-punch": "N"}


class Pair:
    """A host in an office and a controller at home, or in the same office."""

    def __init__(self, lab, ways, nat="cone", ipv6=False, options=None, same_site=False):
        internet = self.internet = Internet(lab)
        self.servers = Servers(lab, internet.address)
        self.office = internet.site(nat, ipv6)
        self.home = self.office if same_site else internet.site(nat, ipv6)
        self.display = lab.display()
        self.host = self.servers.host(options=options, display=self.display, through=self.office.machine().through)
        self.controller = self.servers.device("controller", options, ways, through=self.home.machine().through)

    def connect(self):
        connection = connect(self.controller, self.host)
        assert connection["secured"]
        self.show((0x20, 0x40, 0xC0))
        return connection["direct"], connection["stream"]

    def show(self, rgb):
        self.display.fill("#%02x%02x%02x" % rgb)
        self.controller.wait_for_colour(rgb)


@pytest.mark.parametrize("options", [{}, {"allow-kcp-congestion-control": "Y"}], ids=["turbo", "congestion control"])
def test_punches_through_two_routers_and_keeps_showing_video_under_loss(lab, options):
    pair = Pair(lab, UDP, options=options)
    assert pair.connect() == (True, "UDP")
    pair.office.lose(5)
    for step in range(40):
        pair.show((step % 2 * 200, step * 6, 100))
    assert len(pair.controller.seen("connection")) == 1, "it is still the first connection"

    pair.controller.zq_session_close()
    pair.host.next_event("cm_remove")


@pytest.mark.logs_errors("Connection closed: Timeout")
def test_notices_a_path_that_has_gone_silent(lab):
    pair = Pair(lab, UDP)
    assert pair.connect() == (True, "UDP")
    pair.office.block_peers()
    pair.controller.process.wait_for_log("Peer stopped answering, reconnecting")
    assert pair.controller.next_event("msgbox", text="Timeout")


def test_falls_back_to_the_relay_when_the_punch_is_blocked(lab):
    pair = Pair(lab, UDP)
    pair.office.block_peers()
    assert pair.connect() == (False, "Relay")
    assert pair.servers.received("punch_hole_sent", via="udp")


def test_a_punch_right_after_one_that_failed(lab):
    pair = Pair(lab, UDP)
    pair.office.block_peers()
    assert pair.connect() == (False, "Relay")
    pair.office.heal()
    assert pair.connect() == (True, "UDP")


def test_two_controllers_punch_at_once(lab):
    pair = Pair(lab, UDP)
    other = pair.servers.device("other", None, UDP, through=pair.internet.site().machine().through)
    for controller in (pair.controller, other):
        controller.zq_session_start(pair.host.id, pair.host.profile.password)
    for controller in (pair.controller, other):
        connection = controller.next_event("connection")
        assert (connection["direct"], connection["stream"]) == (True, "UDP")
        controller.next_event("connected")


@pytest.mark.parametrize("nat, same_site", [("cone", False), ("symmetric", False), ("cone", True)])
def test_meets_by_ipv6_whatever_the_host_answers(lab, nat, same_site):
    pair = Pair(lab, IPV6, nat, ipv6=True, same_site=same_site)
    pair.home.block("tcp dport 21117")  # The relay would race IPv6, and might win.
    assert pair.connect() == (True, "IPv6")


def test_the_data_channel_that_loses_to_kcp_is_no_fault_of_the_host(lab):
    pair = Pair(lab, {**UDP, "enable-webrtc": "Y"})
    assert pair.connect() == (True, "UDP")
    pair.host.process.wait_for_log("webrtc wait_connected failed")
    told = [line for line in pair.host.process.log().splitlines() if "webrtc wait_connected failed" in line]
    assert len(told) == 1 and " INFO " in told[0], told
