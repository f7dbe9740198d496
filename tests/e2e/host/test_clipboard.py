"""What the copies of a controller that has logged in may cost the host."""

import message_pb2 as pb
import pytest
from harness import MEMORY_SCALE, UNDER_MEMORY_BOUND, wait_until
from harness.peer import (
    FloodOfNames,
    Peer,
    hostile_copies,
    withstands_hostile_copies,
    writes_on_after_a_copy_fails,
)

# Before the bound, from 154 MB resident, one copy of a text cost the host 411 MB at peak, of 4 texts 1,176 MB, of 8
# 1,558 MB and then it ran out of its 3 GB of addresses; the picture cost 923 MB as it was made a PNG.
HOSTILE_COPIES = hostile_copies(1, 4, 8)


@pytest.mark.parametrize("packets, each_unpacked", HOSTILE_COPIES.values(), ids=HOSTILE_COPIES.keys())
def test_a_copy_from_the_controller_unpacks_to_no_more_than_a_controller_sends(start_host, packets, each_unpacked):
    """Copies that unpack past what a controller sends in one: each is refused as it unpacks, or gives way unpacked
    to a newer one, the session goes on, and the memory is given back."""
    packets = packets()
    # Under a bound on its address space, so that a host without the bound fails instead of taking the machine.
    host = start_host(through=UNDER_MEMORY_BOUND)
    peer = Peer()
    peer.login()
    peer.sync()
    withstands_hostile_copies(
        "host",
        host,
        peer.send_packet,
        lambda text: peer.send(clipboard={"content": text.encode()}),
        packets,
        each_unpacked,
    )
    assert not peer.is_closed()


def test_the_names_of_a_controllers_formats_leave_the_x_server_as_it_was(start_host):
    """A controller's copies that name their formats anew, 10,000 in one or 63 in each of many across sessions that
    come and go, leave the X server of the host's display within a few MB of its level; and a format that an
    application of the display knows still arrives from an honest controller."""
    host = start_host()
    flood = FloodOfNames(host)
    peer = Peer()
    peer.login()
    # 84 MB in all. Before the bounds, the X server grew by 111 MB with them and by 125 MB with all of the flood, which
    # it kept after the sessions ended.
    flood.send(peer.send_packet, copies=40, formats=10_000)
    flood.growth_mb("the copies of 10,000")
    assert host.process.log().count("it holds 10001 formats, where a peer sends 64 at most") == 40
    for _ in range(2):
        peers = [Peer(), Peer()]
        for other in peers:
            other.login()
        for _ in range(16):
            for other in peers:
                flood.send(other.send_packet, copies=16, formats=63, at_once=8)
        for other in peers:
            other.close()
    peer.close()
    assert flood.growth_mb("the sessions ended") < 4

    known = "application/x-sheet-cells"
    host.display.paste(known)
    honest = Peer()
    honest.login()
    cells = pb.Clipboard(format=pb.Special, content=b"1\t2", special_name=known)
    honest.send(multi_clipboards={"clipboards": [cells, pb.Clipboard(format=pb.Text, content=b"1 2")]})
    wait_until(lambda: host.display.paste() == "1 2", "the honest copy on the host's clipboard")
    assert host.display.paste(known) == "1\t2"


@pytest.mark.skipif(MEMORY_SCALE > 1, reason="the address sanitizer's books leave no room for a bound on addresses")
def test_a_copy_that_fails_for_want_of_memory_gives_way_to_the_next(host):
    peer = Peer()
    peer.login()
    peer.sync()
    writes_on_after_a_copy_fails(
        "host", host, peer.send_packet, lambda text: peer.send(clipboard={"content": text.encode()})
    )
    assert not peer.is_closed()
