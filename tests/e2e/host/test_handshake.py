"""From an accepted stream to the login challenge."""

import socket

import nacl.public
import pytest
from harness import wait_until
from harness.peer import DIRECT_PORT, Peer, frame

PORT = 30000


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
    # All places are taken. The oldest is in the handshake, and its address holds as many as any other.
    Peer(source="127.0.3.1").login()
    assert "evicted" in host.next_event("handshake_failed")["error"]
    shaking_hands.wait_until_closed()

    # Now the addresses of the crowd hold the most, so their oldest makes room, although the oldest is elsewhere.
    others.append(stranger("127.0.3.1"))
    Peer(source="127.0.3.2").login()
    crowd.pop(0).wait_until_closed()
    assert not any(peer.is_closed() for peer in [waiting, *others, *crowd])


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
