"""A sealed session by id goes on, and the host stays small, whatever happens around it."""

import contextlib
import itertools
import random
import socket
import struct
import subprocess
import threading

import message_pb2 as pb
import pytest
import rendezvous_pb2
from harness import MEMORY_SCALE, wait_until
from harness.peer import DIRECT_PORT, Peer
from harness.servers import Servers, connect
from harness.sound import SoundServer
from harness.viewer import Viewer
from stand_ins.wire import frame

KCP = {"enable-udp-punch": "Y", "enable-tcp-punch": "N"}


class Session:
    """A host with sound and with direct access, and a controller that watches it."""

    def __init__(self, lab, local_options=None):
        self.servers = Servers(lab)
        self.display = lab.display(640, 480)
        self.microphone = SoundServer(lab, "host").start()
        self.microphone.hum(1000)
        self.speaker = SoundServer(lab, "controller").start()
        self.host = self.servers.host(options={"direct-server": "Y"}, display=self.display, env=self.microphone.environment)
        self.host.process.wait_for_log("Direct server listening")
        self.controller = self.servers.device("controller", local_options=local_options, env=self.speaker.environment)
        self.connection = connect(self.controller, self.host)
        assert self.connection["secured"]
        self._colours = itertools.cycle([(200, 40, 40), (40, 200, 40), (40, 40, 200)])
        for _ in range(10):
            self.show_next()
        wait_until(self.microphone.recorders, "the host to record")
        self.at_start = self.peak = self.usage()

    def usage(self):
        process = self.host.process
        return {"megabytes": round(process.resident_mb()), "threads": len(process.threads()), "files": process.descriptors()}

    def show_next(self):
        rgb = next(self._colours)
        self.display.fill("#%02x%02x%02x" % rgb)
        self.controller.wait_for_colour(rgb)

    def watch_until(self, done):
        """Keeps the screen changing, and sees each change arrive."""
        over = threading.Event()

        def measure():
            while not over.wait(0.02):
                self.peak = {name: max(value, self.peak[name]) for name, value in self.usage().items()}

        threading.Thread(target=measure, daemon=True).start()
        try:
            wait_until(lambda: self.show_next() or done(), "the trouble to end", timeout=180)
        finally:
            over.set()

    def check_unharmed(self):
        self.show_next()
        assert len(self.controller.seen("connection")) == 1, "it is still the first connection"
        print("at the start", self.at_start, "at most", self.peak)
        limits = {"megabytes": 100 * MEMORY_SCALE, "threads": 100, "files": 300}
        for name, limit in limits.items():
            assert self.peak[name] - self.at_start[name] <= limit, name
        wait_until(lambda: self.usage()["files"] <= self.at_start["files"] + 8, "descriptors to be given back")


def udp_ports(process):
    sockets = subprocess.check_output(["ss", "-Huanp"], text=True).splitlines()
    return [int(line.split()[3].rpartition(":")[2]) for line in sockets if f"pid={process.pid}," in line]


def flood_with_connections(count=3000):
    """From many addresses, since each has a small share. The newest are held open, the others reset."""
    chance = random.Random(1)
    greetings = [
        b"",
        b"\xff\xff\xff\xff",
        b"GET / HTTP/1.1\r\n\r\n",
        frame(bytes(120_000))[:-1],
        frame(b"") * 500,
        frame(chance.randbytes(2000)),
        frame(pb.Message(test_delay={"from_client": True}).SerializeToString()) * 500,
        frame(pb.Message(login_request={"username": "127.0.0.1", "password": bytes(32)}).SerializeToString()),
    ]
    held = []
    for number in range(count):
        with contextlib.suppress(OSError):
            held.append(junk := socket.create_connection(("127.0.0.1", DIRECT_PORT), 2, (f"127.0.1.{1 + number % 250}", 0)))
            junk.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            junk.sendall(chance.choice(greetings))
        # At first they leave at once, so that there is always room for the next.
        if len(held) > (0 if number < count * 2 // 3 else 400):
            held.pop(0).close()
    for junk in held:
        junk.close()


def flood_with_datagrams(ports, count=30_000):
    chance = random.Random(2)
    ping = rendezvous_pb2.RendezvousMessage(peer_discovery={"cmd": "ping"}).SerializeToString()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stranger:
        for _ in range(count):
            junk = chance.choice([b"", ping, chance.randbytes(14), chance.randbytes(1200), bytes(60_000)])
            stranger.sendto(junk, ("127.0.0.1", chance.choice(ports)))


@pytest.mark.parametrize("ways, stream", [({}, "TCP"), (KCP, "UDP")], ids=["tcp", "kcp"])
def test_a_flood_of_junk_connections_and_datagrams(lab, ways, stream):
    session = Session(lab, ways)
    assert session.connection["stream"] == stream
    ports = udp_ports(session.host.process)
    assert ports
    floods = [threading.Thread(target=flood_with_connections), threading.Thread(target=flood_with_datagrams, args=[ports])]
    for flood in floods:
        flood.start()
    session.watch_until(lambda: not any(flood.is_alive() for flood in floods))
    session.check_unharmed()

    def is_let_in():
        with contextlib.closing(Peer()) as peer:
            wait_until(lambda: peer.seen("hash") or peer.is_closed())
            return peer.seen("hash") and peer.login()

    wait_until(is_let_in, "room for an honest peer")


@pytest.mark.parametrize("acknowledges", [False, True], ids=["unnoticed", "waited for"])
def test_a_second_viewer_that_stops_reading_is_dropped(lab, acknowledges):
    session = Session(lab)
    viewer = Viewer(login={"video_ack_required": acknowledges})
    viewer.expect("video_frame")
    with viewer.stalled():
        session.watch_until(lambda: "Connection closed" in session.host.process.log())
    viewer.wait_until_closed()
    session.check_unharmed()


def test_a_restart_of_the_rendezvous_server(lab):
    session = Session(lab)
    session.servers.restart()
    session.watch_until(lambda: session.servers.received("register_pk", id=session.host.id))
    session.check_unharmed()


@pytest.mark.logs_errors("Audio capture stream interrupted")
def test_both_sound_servers_go_and_return(lab):
    session = Session(lab)
    for server in (session.microphone, session.speaker):
        server.process.stop()
        session.show_next()
    session.microphone.start().hum(1000)
    session.speaker.start()
    session.watch_until(lambda: session.microphone.recorders() and session.speaker.players())
    session.speaker.listen().wait_for_tone(1000)
    session.check_unharmed()
