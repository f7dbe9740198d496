"""From an accepted stream to the login challenge."""

import concurrent.futures
import contextlib
import re
import selectors
import socket
import subprocess
import threading
import time

import nacl.public
import pytest
from harness import MEMORY_SCALE, ROOT, wait_until
from harness.peer import DIRECT_PORT, Peer, frame

PORT = 30000
# As long as a stranger's new connection is safe from being closed to make room for another.
GRACE = 3
IP_BIND_ADDRESS_NO_PORT = 24


@pytest.fixture
def host(start_host):
    host = start_host(internals=True)
    host.key = bytes.fromhex(host.call("listen_securely", PORT))
    return host


def test_both_key_exchange_versions_seal_a_login(host):
    for version in (0, 1):
        peer = Peer(PORT)
        identity = peer.exchange_keys(host.key, version)
        assert (identity.id, identity.kx_version, identity.dtls_fingerprint) == (host.id, 1, "")
        assert peer.login(username=host.id).version == "1.5.1"


def test_a_bad_reply_ends_the_handshake(host):
    def send_key(key):
        def send(peer):
            theirs = nacl.public.PublicKey(peer.expect("signed_id").id[-34:-2])
            ours = nacl.public.PrivateKey.generate()
            sealed = nacl.public.Box(ours, theirs).encrypt(key, bytes(24)).ciphertext
            peer.send(public_key={"asymmetric_value": bytes(ours.public_key), "symmetric_value": sealed})

        return send

    cases = {
        "Failed to receive public key": lambda peer: peer.socket.shutdown(socket.SHUT_WR),
        "Too big packet": lambda peer: peer.socket.sendall(frame(bytes(131073))[:100]),
        "Handshake failed: invalid message format": lambda peer: peer.send_packet(b"\xff\xff"),
        "Handshake failed: invalid public sign key length from peer": lambda peer: peer.send(
            public_key={"asymmetric_value": bytes(31)}
        ),
        "Handshake failed: box decryption failure": lambda peer: peer.send(
            public_key={"asymmetric_value": b"k" * 32, "symmetric_value": bytes(48)}
        ),
        "Handshake failed: invalid secret key length from peer": send_key(b""),
        "Handshake failed: key exchange version 2 not offered, 1 was": lambda peer: peer.exchange_keys(host.key, 2),
    }
    for error, misbehave in cases.items():
        peer = Peer(PORT)
        misbehave(peer)
        assert host.next_event("handshake_failed") == {"error": error}
        peer.wait_until_closed()
        assert peer.kinds_seen() == {"signed_id"}


def test_a_controller_that_cannot_verify_the_host_goes_on_unsealed(host):
    peer = Peer(PORT)
    peer.send(public_key={})
    peer.login()
    assert "Force to update pk" in host.process.log()


def test_strangers_are_limited_by_address_and_in_total(host):
    def stranger(source, port=DIRECT_PORT):
        peer = Peer(port, source=source)
        peer.expect("signed_id" if port == PORT else "hash")
        return peer

    def is_refused(source):
        peer = Peer(source=source)
        wait_until(lambda: peer.is_closed() or peer.seen("hash"))
        return not peer.messages

    shaking_hands, waiting = stranger("127.0.1.1", PORT), stranger("127.0.1.1")
    others = [stranger("127.0.1.1") for _ in range(14)]
    assert is_refused("127.0.1.1")
    others.pop().login()
    others.append(stranger("127.0.1.1"))

    crowd = [stranger(f"127.0.2.{1 + index % 3}") for index in range(48)]
    # All places are taken, and once they have had their grace, a newcomer may displace one. The oldest is in the
    # handshake, and its address holds as many as any other.
    time.sleep(GRACE)
    Peer(source="127.0.3.1").login()
    assert "evicted" in host.next_event("handshake_failed")["error"]
    shaking_hands.wait_until_closed()

    # Now the addresses of the crowd hold the most, so their oldest makes room, although the oldest is elsewhere.
    others.append(stranger("127.0.3.1"))
    Peer(source="127.0.3.2").login()
    crowd.pop(0).wait_until_closed()
    assert not any(peer.is_closed() for peer in [waiting, *others, *crowd])


class Crowd:
    """Strangers that hold connections without a word, and dial again as soon as the host closes one."""

    def __init__(self, sources, address):
        self.address = address
        self.last_greeted = time.monotonic()
        self._selector = selectors.DefaultSelector()
        self._running = True
        for source in sources:
            self._dial(source)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _dial(self, source):
        connection = socket.socket(socket.AF_INET6 if ":" in source else socket.AF_INET)
        connection.setblocking(False)
        # The port is then chosen at connect, which may reuse one that an earlier connection left waiting to close.
        # Else a source address would run out of ports at the pace at which the host refuses it.
        connection.setsockopt(socket.SOL_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        connection.bind((source, 0))
        connection.connect_ex((self.address, DIRECT_PORT))
        self._selector.register(connection, selectors.EVENT_READ, source)

    def _run(self):
        while self._running:
            for key, _ in self._selector.select(0.1):
                try:
                    if key.fileobj.recv(65536):
                        self.last_greeted = time.monotonic()
                        continue
                except OSError:
                    pass
                self._selector.unregister(key.fileobj)
                key.fileobj.close()
                self._dial(key.data)

    def is_quiet(self):
        """No connection of the crowd has been let in for a while: for longer than a connection is spared, since a
        busy host may greet one that it let in some time after it did."""
        return time.monotonic() - self.last_greeted > 2 * GRACE

    def stop(self):
        self._running = False
        self._thread.join()
        for key in list(self._selector.get_map().values()):
            key.fileobj.close()


def logins(source, address, tries=20, wait=0.5):
    """How many times a controller gets in that waits as long as given between the challenge and its login."""
    count = 0
    for _ in range(tries):
        peer = Peer(address=address, source=source)
        try:
            peer.expect("hash")
            time.sleep(wait)
            peer.login()
            count += 1
        except (AssertionError, OSError):
            pass
        peer.close()
    return count


ATTACKS = {
    "64 addresses": [f"127.0.4.{1 + index}" for index in range(64)],
    "200 addresses": [f"127.0.{5 + index // 100}.{1 + index % 100}" for index in range(200)],
    "64 IPv6 networks": [f"2001:db8:0:{index:x}::1" for index in range(64)],
    "5 addresses": [f"127.0.7.{1 + index % 5}" for index in range(80)],
    "400 addresses": [f"127.0.{8 + index // 200}.{1 + index % 200}" for index in range(400)],
}


@pytest.mark.parametrize("attack", ATTACKS)
def test_strangers_that_dial_again_at_once_leave_room_for_a_login(start_host, attack):
    sources = ATTACKS[attack]
    if ":" in sources[0]:
        address, honest = "2001:db8:ffff::1", "2001:db8:1::1"
        subprocess.run(
            ["ip", "-batch", "-"],
            input="\n".join(f"addr add {source}/64 dev lo nodad" for source in {*sources, address, honest}),
            text=True,
            check=True,
        )
    else:
        address, honest = "127.0.0.1", "127.0.3.1"
    host = start_host()
    crowd = Crowd(sources, address)
    try:
        wait_until(crowd.is_quiet, "the crowd to be kept out")
        assert logins(honest, address) >= 18
    finally:
        crowd.stop()


class Churn:
    """Processes that dial together at a pace, each time from a fresh address of a network (harness/churn.py)."""

    COUNTS = re.compile(r"^dialled (\d+) greeted (\d+) closed (\d+)$", re.MULTILINE)

    def __init__(self, lab, address, network, rate, processes=4):
        command = [
            "/usr/bin/python3", ROOT / "tests/e2e/harness/churn.py", "--address", address, "--port", DIRECT_PORT,
            "--network", network, "--rate", rate / processes, "--stride", processes,
        ]
        self._processes = [lab.spawn("churn", [*command, "--first", first]) for first in range(processes)]
        self._started = time.monotonic()

    def rate(self):
        """Connections a second since they started."""
        return self.counts()[0] / (time.monotonic() - self._started)

    def counts(self):
        """How many they have dialled, how many of those the host greeted, and how many of the greeted it closed."""
        return [sum(column) for column in zip(*(self._last_counts(process) for process in self._processes))]

    def _last_counts(self, process):
        counts = self.COUNTS.findall(process.log())
        return [int(count) for count in counts[-1]] if counts else [0, 0, 0]

    def stop(self):
        for process in self._processes:
            process.stop()


def time_to_log_in(source, address, within, wait=0.5):
    """How long a controller takes to get in that tries again whenever it is refused or closed, or None if it takes
    longer than `within` seconds. It waits as long as given between the challenge and its login."""
    start = time.monotonic()
    while time.monotonic() - start < within:
        with contextlib.suppress(AssertionError, OSError):
            peer = Peer(address=address, source=source)
            try:
                peer.expect("hash")
                time.sleep(wait)
                peer.login()
                taken = time.monotonic() - start
                return taken if taken <= within else None
            finally:
                peer.close()
        time.sleep(0.1)
    return None


def test_strangers_that_dial_each_time_from_a_fresh_64_of_one_48_leave_room_for_logins(start_host, lab):
    address, site = "2001:db8:ffff::1", "2001:db8:a::/48"
    # Twenty people, each from a /48 of their own.
    users = [f"2001:db8:{0x100 + index:x}::1" for index in range(20)]
    addresses = [f"addr add {source}/64 dev lo nodad" for source in [address, *users]]
    subprocess.run(
        ["ip", "-batch", "-"], input="\n".join([*addresses, f"route add local {site} dev lo"]), text=True, check=True
    )
    start_host()
    # A host built with sanitizers takes connections several times slower, so the same crowd would weigh several times
    # as much on it.
    churn = Churn(lab, address, site, rate=4600 if MEMORY_SCALE == 1 else 1500)
    try:
        # Once a connection of theirs has been closed, the host has had to choose between them.
        wait_until(lambda: churn.counts()[2], "a stranger's connection to be closed")
        with concurrent.futures.ThreadPoolExecutor(len(users)) as pool:
            times = list(pool.map(lambda source: time_to_log_in(source, address, within=15), users))
        rate = churn.rate()
    finally:
        churn.stop()
    in_time = sorted(taken for taken in times if taken is not None)
    median = f"{in_time[len(in_time) // 2]:.1f} s" if in_time else "none"
    assert len(in_time) >= 18, f"{len(in_time)} of 20 in within 15 s (median {median}), with {rate:.0f} dials a second"


def test_large_packets_are_taken_only_after_the_login(host):
    padding = {"cursor_data": {"colors": bytes(200_000)}}
    member = Peer()
    member.login()
    member.send(**padding)
    member.sync()

    stranger = Peer()
    stranger.socket.sendall(frame(bytes(200_000))[:100])
    stranger.wait_until_closed()
    host.process.wait_for_log("Connection closed: Too big packet")


def test_the_rendezvous_servers_word_outranks_the_options(start_host):
    host = start_host({"enable-keyboard": "N"}, internals=True)
    keyboard_allowed, clipboard_denied, files_denied = 2 << 0, 1 << 4, 1 << 6
    key = host.call("listen_securely", PORT, keyboard_allowed | clipboard_denied | files_denied)
    peer = Peer(PORT)
    peer.exchange_keys(bytes.fromhex(key))
    assert peer.try_login("secret", file_transfer={}) == "No permission of file transfer"
    assert [notice.permission for notice in peer.seen("misc.permission_info")] == [2, 4]
