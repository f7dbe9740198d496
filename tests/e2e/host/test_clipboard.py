"""What the copies of a controller that has logged in may cost the host."""

import pytest
from harness import MEMORY_SCALE, UNDER_MEMORY_BOUND
from harness.peer import Peer, hostile_copies, withstands_hostile_copies, writes_on_after_a_copy_fails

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


@pytest.mark.skipif(MEMORY_SCALE > 1, reason="the address sanitizer's books leave no room for a bound on addresses")
def test_a_copy_that_fails_for_want_of_memory_gives_way_to_the_next(host):
    peer = Peer()
    peer.login()
    peer.sync()
    writes_on_after_a_copy_fails(
        "host", host, peer.send_packet, lambda text: peer.send(clipboard={"content": text.encode()})
    )
    assert not peer.is_closed()
