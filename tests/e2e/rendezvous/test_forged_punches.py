"""Punch requests forged in the rendezvous server's name, which anyone can send over plain UDP, don't make the host
flood the address that they name."""

import base64
import socket
import struct
import threading
import time

import pytest

from harness import wait_until
from harness.servers import Servers

import rendezvous_pb2 as pb
from stand_ins.wire import mangle

SERVER = ("127.0.0.1", 21116)
TARGET_PORT = 40000
# Ten a second.
SPACING = 0.1
REQUESTS = 100
# What one punch sends to the address: two reports and the probes of three seconds.
ONE_PUNCH = 21


class Forger:
    """Writes the UDP header itself, so that its datagrams come from the server's port."""

    def __init__(self, host_port):
        self.host_port = host_port
        self.raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)

    def punch_hole(self, target, link_port):
        """Names `target` for the punch. The controller's address, which the reply repeats, differs in its port from
        one request to the next, as a forger's may, so that the host takes none for a repeat. Gives it as the reply
        will carry it."""
        socket_addr = mangle((target[0], link_port))
        request = pb.RendezvousMessage(punch_hole={"socket_addr": socket_addr, "udp_port": target[1], "nat_type": 1})
        payload = request.SerializeToString()
        header = struct.pack("!HHHH", SERVER[1], self.host_port, 8 + len(payload), 0)
        self.raw.sendto(header + payload, (SERVER[0], 0))
        return base64.b64encode(socket_addr).decode()

    def flood(self, targets):
        sent = []
        for number, target in enumerate(targets):
            sent.append(self.punch_hole(target, 1000 + number))
            time.sleep(SPACING)
        return sent


class Target:
    """Counts the datagrams that arrive at any address of the loopback network on one port."""

    def __init__(self):
        self.socket = socket.socket(type=socket.SOCK_DGRAM)
        self.socket.bind(("0.0.0.0", TARGET_PORT))
        self.socket.settimeout(0.1)
        self.arrivals = []
        self.listening = True
        self.thread = threading.Thread(target=self.count)
        self.thread.start()

    def count(self):
        while self.listening:
            try:
                self.socket.recv(2048)
            except TimeoutError:
                continue
            self.arrivals.append(time.monotonic())

    def wait_for_quiet(self, since):
        """Until the host's last punch is over: one second without a datagram, and three after `since`."""
        wait_until(
            lambda: time.monotonic() > since + 3 and time.monotonic() - max(self.arrivals, default=0) > 1,
            "the punches to end",
        )

    def busiest_second(self):
        return max(sum(1 for other in self.arrivals if at <= other < at + 1) for at in self.arrivals)

    def close(self):
        self.listening = False
        self.thread.join()
        self.socket.close()


@pytest.fixture
def servers(lab):
    return Servers(lab)


@pytest.fixture
def forger(servers):
    host = servers.host()
    registration = servers.wait_for("register_pk", via="udp", id=host.id)
    return Forger(registration["port"])


@pytest.fixture
def target():
    target = Target()
    yield target
    target.close()


def flood_and_count(servers, forger, target, targets):
    """Gives the datagrams that arrived, and the seconds that the flood took."""
    start = time.monotonic()
    sent = forger.flood(targets)
    seconds = time.monotonic() - start
    target.wait_for_quiet(time.monotonic())
    print(f"{len(target.arrivals)} datagrams, {target.busiest_second()} in the busiest second")
    # Declined or not, each request is answered: the controller that asked waits for the answer before it tries a relay.
    answered = lambda: {report["socket_addr"] for report in servers.received("punch_hole_sent")} >= set(sent)
    wait_until(answered, "every request to be answered")
    return len(target.arrivals), seconds


def test_an_address_that_is_being_punched_is_not_punched_again(servers, forger, target):
    arrived, seconds = flood_and_count(servers, forger, target, [("127.0.0.9", TARGET_PORT)] * REQUESTS)
    # A punch to nobody gives up after three seconds, and only then may the next one start.
    assert ONE_PUNCH <= arrived <= (seconds // 3 + 1) * ONE_PUNCH


def test_punches_to_many_addresses_start_a_few_a_second(servers, forger, target):
    arrived, seconds = flood_and_count(servers, forger, target, [(f"127.0.1.{n}", TARGET_PORT) for n in range(REQUESTS)])
    burst, per_second = 4, 2
    assert arrived <= (burst + per_second * seconds) * ONE_PUNCH
    # Over any four seconds, at most the burst and eight more start. Those that start within the second send their
    # first 11 datagrams in it, those of the three seconds before send 6 at most.
    started_within, started_before = burst + per_second, 3 * per_second
    assert target.busiest_second() <= started_within * 11 + started_before * 6
