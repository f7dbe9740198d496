"""What one packet of a controller that has logged in may cost the host, and what a packet past the bound does."""

import contextlib
import threading

import message_pb2 as pb
import pytest
import Xlib.display
from harness import MEMORY_SCALE, UNDER_MEMORY_BOUND, wait_until
from harness.peer import Peer

MB = 1 << 20
# The longest packet that a peer takes once it is let in, seal included: room around the largest copy that a peer
# shares, whose message is 64 MiB at most. The peers of the test dial the port for direct access, where nothing is
# sealed, so a packet is its message.
LARGEST_COPY = 64 << 20
BOUND = LARGEST_COPY + (64 << 10)
ENDED = "and its session ends"
UNKNOWN_FIELD = 2000


def sized(make, length):
    """The message that `make(n)` gives, with `n` chosen so that it is `length` bytes on the wire."""
    size = length
    for _ in range(3):
        packet = make(size).SerializeToString()
        size += length - len(packet)
    assert len(packet) == length
    return packet


def copy(length):
    """An uncompressed copy of one text, as an honest controller sends one."""

    def of_text(size):
        return pb.Message(multi_clipboards=pb.MultiClipboards(clipboards=[pb.Clipboard(content=b"a" * size)]))

    return sized(of_text, length)


def cursor(length):
    """A cursor, which the host drops unread."""
    return sized(lambda size: pb.Message(cursor_data=pb.CursorData(colors=bytes(size))), length)


def unknown_entries(length):
    """Fields that this version doesn't know, of three bytes each, which a host keeps to pass on; and one longer such
    field that makes up the length."""
    entry = bytes([0x80 | (UNKNOWN_FIELD << 3) & 0x7F, UNKNOWN_FIELD << 3 >> 7, 0])
    filler = 3 + length % 3
    delimited = bytes([0x80 | ((UNKNOWN_FIELD + 1) << 3 | 2) & 0x7F, ((UNKNOWN_FIELD + 1) << 3 | 2) >> 7, filler - 3])
    packet = delimited + bytes(filler - 3) + entry * ((length - filler) // 3)
    assert len(packet) == length
    return packet


ENDS, GOES_ON = "ends", "goes on"
# What a packet does to its session, and the most that it may cost the host above its level.
PACKETS = {
    "256-MiB-copy": (copy, 256 * MB, ENDS, 64),
    "300-MiB-copy": (copy, 300 * MB, ENDS, 64),
    "one-byte-past-the-bound": (copy, BOUND + 1, ENDS, 64),
    "largest-copy": (copy, LARGEST_COPY, GOES_ON, 512),
    "cursor-at-the-bound": (cursor, BOUND, GOES_ON, 512),
    "tiny-entries-at-the-bound": (unknown_entries, BOUND, ENDS, 512),
}


@pytest.fixture
def host(start_host):
    """With keyboard and mouse off for every peer: none of this needs them. Under a bound on its address space, so
    that a host without the bound on packets fails instead of taking the machine."""
    return start_host({"enable-keyboard": "N"}, through=UNDER_MEMORY_BOUND)


def logged_in():
    peer = Peer()
    peer.login()
    peer.sync()
    return peer


def send_at_once(peers, packet):
    """Each peer sends the packet, all at the same time; a host that ends a session meanwhile cuts its send short."""

    def send(peer):
        with contextlib.suppress(OSError):
            peer.send_packet(packet)

    senders = [threading.Thread(target=send, args=(peer,)) for peer in peers]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()


@pytest.mark.parametrize("sessions", [1, 2])
@pytest.mark.parametrize("make, length, outcome, most", PACKETS.values(), ids=PACKETS.keys())
def test_a_packet_past_the_bound_ends_its_session_and_one_within_costs_little(
    host, make, length, outcome, most, sessions
):
    """A packet past the bound ends its session when its length is known, before the host holds it, and one within
    it costs the host little; the other sessions go on. Two sessions send theirs at once."""
    witness = logged_in()
    senders = [logged_in() for _ in range(sessions)]
    packet = make(length)
    before = host.process.steady_mb()
    host.process.reset_peak()
    send_at_once(senders, packet)
    if outcome == ENDS:
        with contextlib.suppress(TimeoutError):  # Told below, with the figures.
            wait_until(lambda: all(peer.is_closed() for peer in senders), "the host to end the sessions", timeout=20)
    else:
        for peer in senders:
            peer.sync()
    if make is copy and outcome == GOES_ON and sessions == 1:
        text = len(pb.Message.FromString(packet).multi_clipboards.clipboards[0].content)
        wait_until(lambda: len(host.display.paste()) == text, "the copy on the host's clipboard")
    cost = host.process.peak_mb() - before
    print(f"{sessions} x {make.__name__} of {len(packet)} bytes: from {before:.0f} MB, {cost:.0f} MB more at the peak")

    assert [peer.is_closed() for peer in senders] == [outcome == ENDS] * sessions
    assert host.process.log().count(ENDED) == (sessions if outcome == ENDS else 0)
    assert cost < most * MEMORY_SCALE, f"{cost:.0f} MB"
    witness.sync()
    assert not witness.is_closed()


# A copy of so many clipboards that hold nothing is within the bound on entries and takes some tens of MB as the host
# handles it. Eight at once take more than the room that the test leaves the host, so that some of the sessions fail for
# want of memory, and others may go on.
EMPTY_CLIPBOARDS = 1_000_000
SESSIONS_AT_ONCE = 8
ROOM_MB = 100
CLOSED = "Connection closed: "


def keys_down(display):
    """How many keys the host's desktop holds down."""
    with contextlib.closing(Xlib.display.Display(display.name)) as desktop:
        return sum(byte.bit_count() for byte in desktop.query_keymap())


def settled(peer):
    """Whether the session goes on, once the host has handled all that it sent or has ended it."""
    with contextlib.suppress(AssertionError):  # It ended before the answer.
        peer.sync()
    return not peer.is_closed()


@pytest.mark.skipif(MEMORY_SCALE > 1, reason="the address sanitizer's books leave no room for a bound on addresses")
def test_each_session_that_fails_for_want_of_memory_closes_with_its_reason(start_host):
    """Sessions that each hold a key down and then send a copy of a million empty clipboards, all at once, within every
    bound but together past the memory that the host has left. Each session that fails so closes as any other does:
    its close line says why, the connection manager hears of it, its key is let go, and a new session logs in."""
    host = start_host(through=UNDER_MEMORY_BOUND)
    sessions = {}
    for key in range(SESSIONS_AT_ONCE):  # A, S, D, F, H, G, Z and X, as macOS numbers them.
        peer = Peer(my_id=f"{key + 1}00000000")
        peer.login()
        sessions[host.next_event("cm_add", peer_id=peer.identity["my_id"], authorized=True)["id"]] = peer
        peer.send(key_event={"mode": pb.Map, "chr": key, "down": True})
        peer.fence()
    assert keys_down(host.display) == SESSIONS_AT_ONCE
    packet = pb.Message(multi_clipboards=pb.MultiClipboards(clipboards=[pb.Clipboard()] * EMPTY_CLIPBOARDS))
    packet = packet.SerializeToString()

    before = host.process.steady_mb()
    host.process.reset_peak()
    with host.process.address_space_bound(ROOM_MB) as bound:
        send_at_once(sessions.values(), packet)
        going_on = [number for number, peer in sessions.items() if settled(peer)]
    cost = host.process.peak_mb() - before
    ended = [number for number in sessions if number not in going_on]

    def reason(number):
        lines = host.process.log().splitlines()
        return next((line.partition(CLOSED)[2] for line in lines if f"#{number} {CLOSED}" in line), None)

    with contextlib.suppress(TimeoutError):  # Told below, with the figures.
        wait_until(lambda: all(reason(number) for number in ended), "a close line for each", timeout=20)
    reasons = {number: reason(number) for number in ended}
    print(f"under a bound of {bound:.0f} MB of addresses, {len(ended)} of {SESSIONS_AT_ONCE} sessions ended, closed as")
    print(f"{reasons}; from {before:.0f} MB resident, {cost:.0f} MB more at the peak")

    assert ended, "every session went on, so that the test no longer shows what a failed allocation does"
    assert all(reason and "memory" in reason for reason in reasons.values()), reasons
    for number in ended:
        host.next_event("cm_remove", id=number)
        host.process.wait_for_log(f"#{number} connection loop exited")
    wait_until(lambda: keys_down(host.display) == len(going_on), "the keys of the sessions that ended to be let go")
    newcomer = Peer(my_id="900000000")
    newcomer.login()
    newcomer.sync()
    for number in going_on:
        sessions[number].sync()
