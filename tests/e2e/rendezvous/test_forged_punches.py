"""Punch and relay requests forged in the rendezvous server's name, which anyone can send over plain UDP, don't make the
host flood the address that they name, and don't keep an honest controller out."""

import base64
import socket
import struct
import threading
import time

import pytest

from harness import wait_until
from harness.network import Internet
from harness.servers import PASSWORD, Servers, connect
from harness.tenant import Tenant

import rendezvous_pb2 as pb
from stand_ins.wire import mangle

SERVER = ("127.0.0.1", 21116)
TARGET_PORT = 40000
REQUESTS = 100
# What a UDP punch sends to the address: two reports and the probes of three seconds.
UDP_PUNCH = 21
# The dials of a TCP punch to a closed port, over its 18 seconds.
TCP_PUNCH = 14
SYN, ACK = 0x02, 0x10


class Forger:
    """Writes the UDP header itself, so that its datagrams come from the server's address and port to the address and
    port that the host registered from."""

    def __init__(self, registration, server=SERVER):
        self.host, self.server = (registration["ip"], registration["port"]), server
        self.raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
        self.raw.bind((server[0], 0))

    def send(self, **member):
        payload = pb.RendezvousMessage(**member).SerializeToString()
        header = struct.pack("!HHHH", self.server[1], self.host[1], 8 + len(payload), 0)
        self.raw.sendto(header + payload, (self.host[0], 0))

    def punch_hole(self, controller, udp_port, **more):
        """Gives the controller's address as the reply will carry it."""
        socket_addr = mangle(controller)
        self.send(punch_hole={"socket_addr": socket_addr, "udp_port": udp_port, "nat_type": 1, **more})
        return base64.b64encode(socket_addr).decode()

    def request_relay(self, controller, relay_server):
        uuid = f"forged-{controller[1]}"
        self.send(request_relay={"socket_addr": mangle(controller), "uuid": uuid, "relay_server": relay_server})

    def flood(self, requests, spacing):
        sent = []
        for controller, udp_port in requests:
            sent.append(self.punch_hole(controller, udp_port))
            time.sleep(spacing)
        return sent


def udp_punches(ips):
    """The controller's address, which the reply repeats, differs in its port from one request to the next, as a
    forger's may, so that the host takes none for a repeat of the one before."""
    return [((ip, 1000 + number), TARGET_PORT) for number, ip in enumerate(ips)]


class Target:
    """Counts what arrives at any address of the loopback network on one port: datagrams, or the first packets of
    dials."""

    def __init__(self, way):
        if way == "udp":
            self.socket = socket.socket(type=socket.SOCK_DGRAM)
            self.socket.bind(("0.0.0.0", TARGET_PORT))
        else:
            # Sees every TCP packet, while nothing listens on the port and the host's dials are refused.
            self.socket = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_TCP)
        self.way = way
        self.socket.settimeout(0.1)
        self.arrivals = []
        self.listening = True
        self.thread = threading.Thread(target=self.count)
        self.thread.start()

    def is_arrival(self, packet):
        if self.way == "udp":
            return True
        tcp = packet[(packet[0] & 0xF) * 4 :]
        port, flags = struct.unpack("!H", tcp[2:4])[0], tcp[13]
        return port == TARGET_PORT and flags & (SYN | ACK) == SYN

    def count(self):
        while self.listening:
            try:
                packet = self.socket.recv(65536)
            except TimeoutError:
                continue
            if self.is_arrival(packet):
                self.arrivals.append(time.monotonic())

    def wait_for_quiet(self, since):
        """Until the host's last punch is over: longer without an arrival than its longest pause, and three seconds
        after `since`."""
        pause = 1 if self.way == "udp" else 3
        wait_until(
            lambda: time.monotonic() > since + 3 and time.monotonic() - max(self.arrivals, default=0) > pause,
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
    return Forger(servers.wait_for("register_pk", via="udp", id=host.id))


@pytest.fixture
def target(request):
    target = Target(getattr(request, "param", "udp"))
    yield target
    target.close()


def flood_and_count(servers, forger, target, requests, spacing=0.1):
    """Ten requests a second by default. Gives what arrived, and the seconds that the flood took."""
    start = time.monotonic()
    sent = forger.flood(requests, spacing)
    seconds = time.monotonic() - start
    target.wait_for_quiet(time.monotonic())
    print(f"{len(target.arrivals)} arrived, {target.busiest_second()} in the busiest second")
    # Declined or not, each request is answered: the controller that asked waits for the answer before it tries a relay.
    answered = lambda: {report["socket_addr"] for report in servers.received("punch_hole_sent")} >= set(sent)
    wait_until(answered, "every request to be answered")
    return len(target.arrivals), seconds


def test_an_address_that_is_being_punched_is_not_punched_again(servers, forger, target):
    arrived, seconds = flood_and_count(servers, forger, target, udp_punches(["127.0.0.9"] * REQUESTS))
    # A punch to nobody gives up after three seconds, and only then may the next one start.
    assert UDP_PUNCH <= arrived <= (seconds // 3 + 1) * UDP_PUNCH


@pytest.mark.parametrize("target", ["tcp"], indirect=True)
def test_an_address_that_is_being_dialled_is_not_dialled_again(servers, forger, target):
    # Here the controller's address is the one dialled, so the requests come just far enough apart not to be taken for
    # repeats.
    requests = [(("127.0.0.9", TARGET_PORT), 0)] * REQUESTS
    arrived, seconds = flood_and_count(servers, forger, target, requests, spacing=0.15)
    assert TCP_PUNCH // 2 <= arrived <= (seconds // 18 + 1) * TCP_PUNCH


def test_punches_to_many_addresses_start_a_few_a_second(servers, forger, target):
    ips = [f"127.0.1.{n}" for n in range(REQUESTS)]
    arrived, seconds = flood_and_count(servers, forger, target, udp_punches(ips))
    burst, per_second = 4, 2
    assert arrived <= (burst + per_second * seconds) * UDP_PUNCH
    # Over any four seconds, at most the burst and eight more start. Those that start within the second send their
    # first 11 datagrams in it, those of the three seconds before send 6 at most.
    started_within, started_before = burst + per_second, 3 * per_second
    assert target.busiest_second() <= started_within * 11 + started_before * 6


@pytest.mark.parametrize("target", ["tcp"], indirect=True)
def test_relays_that_forged_requests_name_are_dialled_a_few_a_second_in_all(servers, forger, target):
    """Each request names another relay and another controller, and asks in one of the two ways that have the host dial
    a relay: a punch request that demands one, and a request to join one that the host has named."""
    start = time.monotonic()
    for number in range(REQUESTS // 2):
        relay = f"127.0.1.{number}:{TARGET_PORT}"
        forger.punch_hole(("127.0.0.9", 1000 + number), 0, force_relay=True, relay_server=relay)
        time.sleep(0.05)
        forger.request_relay(("127.0.0.9", 2000 + number), relay)
        time.sleep(0.05)
    seconds = time.monotonic() - start
    target.wait_for_quiet(time.monotonic())
    print(f"{len(target.arrivals)} dials in {seconds:.1f} s")
    burst, per_second = 4, 2
    assert burst <= len(target.arrivals) <= burst + per_second * seconds


class Flood:
    """Forged punch requests at `rate` a second, TCP and UDP in turn, each for another controller, while it is
    entered."""

    def __init__(self, forger, rate):
        self.forger, self.rate = forger, rate
        self.flooding = True
        self.thread = threading.Thread(target=self.flood)

    def flood(self):
        number = 0
        while self.flooding and self.rate:
            self.forger.punch_hole(("198.51.100.9", 1000 + number % 60000), number % 2 * TARGET_PORT)
            number += 1
            time.sleep(1 / self.rate)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.flooding = False
        self.thread.join()


COLOUR = (0x20, 0x40, 0xC0)
UDP_WAYS = {"enable-udp-punch": "Y", "enable-tcp-punch": "N"}


@pytest.mark.parametrize(
    "ways, rate",
    [({}, 0), ({}, 5), ({}, 50), (UDP_WAYS, 0), (UDP_WAYS, 5), (UDP_WAYS, 50)],
    ids=["default ways", "default ways, 5 a second", "default ways, 50 a second", "UDP", "UDP, 5 a second",
         "UDP, 50 a second"],
)  # fmt: skip
def test_a_controller_that_never_met_the_host_sees_it_within_seconds(lab, ways, rate):
    """While forged requests use up the host's punch budget, so that it declines the controller's punch."""
    internet = Internet(lab)
    servers = Servers(lab, internet.address)
    display = lab.display()
    host = servers.host(display=display, through=internet.site().machine().through)
    display.fill("#%02x%02x%02x" % COLOUR)
    forger = Forger(servers.wait_for("register_pk", via="udp", id=host.id), (internet.address, SERVER[1]))
    home = internet.site()
    seconds, ways_taken = [], []
    with Flood(forger, rate):
        if rate:
            host.process.wait_for_log("declined a punch")
        for number in range(2):
            controller = servers.device(f"controller{number}", None, ways, through=home.machine().through)
            start = time.monotonic()
            connection = connect(controller, host)
            controller.wait_for_colour(COLOUR)
            seconds.append(round(time.monotonic() - start, 2))
            ways_taken.append(connection["stream"])
    print(f"{seconds} s to the picture, by {ways_taken}")
    if rate:
        # A second at most for what it may still try directly, then the relay; a UDP punch alone takes three.
        assert max(seconds) < 2.5
    else:
        # As fast as without a budget: directly.
        assert "Relay" not in ways_taken and max(seconds) < 2


class ForgedRelay:
    """A relay of the forger's, which accepts and closes, at an address that the host can reach even when its site lets
    nothing but the servers out. Counts the host's dials."""

    def __init__(self, address):
        self.socket = socket.create_server(address)
        self.socket.settimeout(0.1)
        self.dials = 0
        self.listening = True
        self.thread = threading.Thread(target=self.accept)
        self.thread.start()

    def accept(self):
        while self.listening:
            try:
                connection, _ = self.socket.accept()
            except TimeoutError:
                continue
            self.dials += 1
            connection.close()

    def close(self):
        self.listening = False
        self.thread.join()
        self.socket.close()


class RelayFlood(Flood):
    """Forged requests to join the forger's relay at `rate` a second, each for another controller, while it is entered.
    One forged punch request first has the host offer that relay, so that it takes requests for it."""

    def __init__(self, forger, rate, relay):
        super().__init__(forger, rate)
        self.relay = relay

    def flood(self):
        if self.rate:
            self.forger.punch_hole(("198.51.100.9", 999), 0, relay_server=self.relay)
        number = 0
        while self.flooding and self.rate:
            self.forger.request_relay(("198.51.100.9", 1000 + number % 60000), self.relay)
            number += 1
            time.sleep(1 / self.rate)


# Where the host knows the relay of the controller's request from: beside its rendezvous server, or only from the
# control plane's list, the rendezvous server suggesting it.
BESIDE_THE_SERVER, LISTED = "beside the server", "listed"
LISTED_PORT = 21120


def blocked_host(lab, servers, internet, display, known):
    """A host on a site that lets nothing but the servers out, so that a controller reaches it by relay alone."""
    office = internet.site()
    office.block_peers()
    profile = lab.profile("host", password=PASSWORD, options={**servers.options, "av1-test": "N"})
    if known == LISTED:
        relays = [{"name": "listed", "region": "here", "public_addr": f"{internet.address}:{LISTED_PORT}"}]
        tenant = Tenant(lab, address=internet.address, options=servers.options, relays=relays)
        tenant.enrol(profile, signed_in=True)
    host = lab.device("host", profile=profile, display=display, through=office.machine().through)
    if known == LISTED:
        host.zq_control_configure("", "")
        assert host.zq_control_pull()["relays"] == relays
    host.start_host()
    wait_until(lambda: host.zq_agent_status()["registered"], "the host to register")
    return host


@pytest.mark.parametrize(
    "rate, known",
    [(0, BESIDE_THE_SERVER), (3, BESIDE_THE_SERVER), (10, BESIDE_THE_SERVER), (50, BESIDE_THE_SERVER), (50, LISTED)],
    ids=lambda value: f"{value} a second" if isinstance(value, int) else value,
)
def test_forged_relay_requests_leave_a_known_relay_to_a_controller_whose_direct_way_is_blocked(lab, rate, known):
    """The forger names a relay of its own, and spends what the host may dial of such relays; the controller's request
    names one that the host knows, which is budgeted apart."""
    internet = Internet(lab)
    if known == LISTED:
        servers = Servers(lab, internet.address, relay=f"{internet.address}:{LISTED_PORT}")
        lab.stand_in("relay", "--key", servers.key, "--address", internet.address, "--port", LISTED_PORT)
    else:
        servers = Servers(lab, internet.address)
    display = lab.display()
    host = blocked_host(lab, servers, internet, display, known)
    display.fill("#%02x%02x%02x" % COLOUR)
    forger = Forger(servers.wait_for("register_pk", via="udp", id=host.id), (internet.address, SERVER[1]))
    relay = ForgedRelay((internet.address, TARGET_PORT))
    try:
        with RelayFlood(forger, rate, f"{internet.address}:{TARGET_PORT}"):
            if rate:
                host.process.wait_for_log("declined a relay:")
            controller = servers.device("controller", through=internet.site().machine().through)
            start = time.monotonic()
            connection = connect(controller, host)
            controller.wait_for_colour(COLOUR)
            seconds = round(time.monotonic() - start, 2)
    finally:
        relay.close()
    print(f"{seconds} s to the picture, by {connection['stream']}; the forger's relay was dialled {relay.dials} times")
    assert connection["stream"] == "Relay"
    known_relay = f"{internet.address}:{LISTED_PORT if known == LISTED else SERVER[1] + 1}"
    assert servers.received("request_relay", relay_server=known_relay)
    # The controller gives its punch 18 seconds before it asks for the relay; the forger costs it nothing beyond that.
    assert seconds < 22
    if rate:
        assert relay.dials >= 4
