"""What the copies of a controller that has logged in may cost the host."""

import contextlib

import pytest
from harness import MEMORY_SCALE, UNDER_MEMORY_BOUND, wait_until
from harness.peer import Peer, hostile_copies

# Before the bound, from 154 MB resident, one copy of a text cost the host 411 MB at peak, of 4 texts 1,176 MB, of 8
# 1,558 MB and then it ran out of its 3 GB of addresses; the picture cost 923 MB as it was made a PNG.
HOSTILE_COPIES = hostile_copies(1, 4, 8)
REFUSED_COPY = "A copy from the peer is refused"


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
    process = host.process
    before = process.steady_mb()
    process.reset_peak()
    for packet in packets:
        peer.send_packet(packet)
    peer.send(clipboard={"content": b"after all of it"})

    def written():
        assert process.peak_mb() - before < 1024 * MEMORY_SCALE, f"at most {process.peak_mb():.0f} MB"
        return host.display.paste() == "after all of it"

    wait_until(written, "the honest copy on the host's clipboard")
    peak = process.peak_mb()
    with contextlib.suppress(TimeoutError):
        wait_until(lambda: process.resident_mb() - before < 50 * MEMORY_SCALE, timeout=10)
    after = process.resident_mb()
    refused = process.log().count(REFUSED_COPY)
    figures = f"{before:.0f} MB resident, at most {peak:.0f} MB, then {after:.0f} MB"
    print(f"the host: {figures}; {refused} of {len(packets)} copies refused as they unpacked")
    assert (refused == len(packets)) if each_unpacked else (0 < refused <= len(packets))
    assert not peer.is_closed()
    if MEMORY_SCALE == 1:  # Sanitizers keep freed memory for a while.
        assert peak - before < 512 and after - before < 50, figures
