"""The relay that `./dev servers` starts, as strangers on the network meet it."""

import selectors
import socket
import time
import uuid

import rendezvous_pb2 as pb
from harness import wait_until
from harness.waiting import PATIENCE
from harness.servers import Servers
from stand_ins.wire import frame

RELAY_PORT = 21117
SILENT = 500
# What the relay allows for a request, with room for a machine that is busy.
FOR_A_REQUEST = 10
MARGIN = 15


def joining(servers, meeting):
    """A connection that names its meeting as soon as it stands, as peers do."""
    link = socket.create_connection((servers.address, RELAY_PORT), timeout=PATIENCE)
    request = pb.RendezvousMessage(request_relay={"uuid": meeting, "server_key": servers.key})
    link.sendall(frame(request.SerializeToString()))
    return link


def test_connections_that_never_ask_are_let_go_and_those_that_did_are_kept(lab):
    servers = Servers(lab)
    silent = [socket.create_connection((servers.address, RELAY_PORT)) for _ in range(SILENT)]
    began = time.monotonic()
    meeting = str(uuid.uuid4())
    first, second = joining(servers, meeting), joining(servers, meeting)
    servers.relay.wait_for_log("joined tcp and tcp")

    ends = selectors.DefaultSelector()
    for link in silent:
        ends.register(link, selectors.EVENT_READ)
    open_ones = set(silent)

    def closed_by_the_relay():
        for key, _ in ends.select(timeout=0.1):
            assert key.fileobj.recv(1) == b"", "the relay sent something unasked"
            ends.unregister(key.fileobj)
            open_ones.discard(key.fileobj)
        return not open_ones

    wait_until(closed_by_the_relay, f"the relay to close {SILENT} connections that sent nothing",
               timeout=FOR_A_REQUEST + MARGIN)
    assert time.monotonic() - began > FOR_A_REQUEST / 2, "the relay let go of them before they had time to ask"
    # The relay's own descriptors are two listeners and the pair, with a few of Python's own.
    assert servers.relay.descriptors() < 20

    # Long after the time for a request, the joined pair still carries bytes both ways.
    first.sendall(b"there")
    assert second.recv(5) == b"there"
    second.sendall(b"back")
    assert first.recv(4) == b"back"
