"""What the user is told when there is no way to the host, and what is kept from those who must not have it."""

import base64
import secrets
import socket

import nacl.signing
import pytest

from harness import wait_until
from harness.peer import read_frame
from harness.servers import Servers, connect
from harness.waiting import PATIENCE

import message_pb2
import rendezvous_pb2 as pb
from stand_ins.wire import frame, mangle

SIGNED_IN = {"access_token": "the-token"}
OTHER_KEY = base64.b64encode(bytes(nacl.signing.SigningKey.generate().verify_key)).decode()


def error_of_session(controller, peer):
    controller.zq_session_start(peer, "secret")
    return controller.next_event("msgbox", title="Connection error")["text"]


@pytest.mark.logs_errors("Connection closed: ")
def test_says_why_a_host_cannot_be_reached(lab):
    servers = Servers(lab)
    host = servers.host(options={"disable-udp": "Y"})
    refused_relay = "relay transport unavailable: no QUIC or H2 session, and raw TCP relay not allowed"
    cases = [
        ({"allow-direct": "", "allow-raw-relay": ""}, {}, f"Failed to connect via relay server: {refused_relay}"),
        ({"key": OTHER_KEY}, {}, "Key mismatch"),
        ({"key": OTHER_KEY}, SIGNED_IN, "Failed to secure tcp: Signature mismatch in key exchange"),
        ({"custom-rendezvous-server": "127.0.0.1:9"}, {}, "Failed to connect to 127.0.0.1:9"),
    ]
    for number, (options, local_options, text) in enumerate(cases):
        controller = servers.device(f"controller{number}", options, local_options)
        assert error_of_session(controller, host.id) == text + (": Please try later" * text.startswith("Failed"))

    controller = servers.device("controller")
    assert error_of_session(controller, "123456") == "ID does not exist"
    host.process.stop()
    assert error_of_session(controller, host.id) == "Remote desktop is offline"


def test_the_token_travels_sealed_and_to_the_users_own_server_alone(lab):
    own, foreign = Servers(lab, feedback=1, keep_alive=2), Servers(lab, "127.0.0.2", feedback=1)
    display = lab.display()
    controller = own.device("controller", {"allow-direct": ""}, SIGNED_IN)

    abroad = foreign.host("abroad", display=display)
    controller.zq_session_start(f"{abroad.id}@127.0.0.2?key={foreign.key}", "secret")
    controller.next_event("connection", secured=True)
    controller.next_event("connected")

    connect(controller, own.host(display=display))
    for kind in ("punch_hole_request", "request_relay", "hc"):
        assert own.wait_for(kind, token="the-token")["sealed"]
    own.wait_for("keep_alive", times=2, port=own.received("hc")[0]["port"])
    assert "the-token" not in foreign.rendezvous.log()
    assert len(own.received("hc")) == 1 and not foreign.received("hc")


@pytest.mark.logs_errors("Connection closed: ")
@pytest.mark.parametrize("key", [OTHER_KEY, ""], ids=["the server skips the exchange", "no key is configured"])
def test_the_token_is_not_sent_on_a_link_that_could_not_be_sealed(lab, key):
    options = {"custom-rendezvous-server": "127.0.0.1", "key": key}
    profile = lab.profile("controller", options=options)
    profile.set_local_options(SIGNED_IN)
    # With a type stored the NAT test tries only once, and leaves the server below to the session.
    profile.file("2").write_text("nat_type = 1\n" + profile.file("2").read_text())
    controller = lab.device("controller", profile=profile)
    controller.process.wait_for_log("test nat: ")

    with socket.create_server(("127.0.0.1", 21116)) as server:
        server.settimeout(PATIENCE)
        controller.zq_session_start("123456", "secret")
        link, _ = server.accept()
    link.settimeout(PATIENCE)
    link.sendall(frame(pb.RendezvousMessage(punch_hole_response={}).SerializeToString()))
    assert b"the-token" not in link.makefile("rb").read()
    expected = "the rendezvous server did not complete the key exchange" if key else "ID does not exist"
    assert expected in controller.next_event("msgbox", title="Connection error")["text"]


class Impostor:
    """Stands where the server expects a host, but lacks the key that the server vouches for."""

    id = "555000111"

    def __init__(self):
        self.registration = socket.socket(type=socket.SOCK_DGRAM)
        self.registration.settimeout(PATIENCE)
        self.registration.connect(("127.0.0.1", 21116))
        self.tell_server(register_pk={"id": self.id, "pk": base64.b64decode(OTHER_KEY)})
        self.registration.recv(2048)

    def tell_server(self, **member):
        self.registration.send(pb.RendezvousMessage(**member).SerializeToString())

    def lure(self):
        """Has the next controller connect, challenges it, and gives the messages that it sends."""
        request = pb.RendezvousMessage.FromString(self.registration.recv(2048)).fetch_local_addr
        with socket.create_server(("127.0.0.1", 0)) as listener:
            listener.settimeout(PATIENCE)
            where = mangle(listener.getsockname())
            self.tell_server(local_addr={"id": self.id, "socket_addr": request.socket_addr, "local_addr": where})
            link, _ = listener.accept()
        link.settimeout(PATIENCE)
        forged = nacl.signing.SigningKey.generate().sign(
            pb.IdPk(id=self.id, pk=secrets.token_bytes(32)).SerializeToString()
        )
        for member in ({"signed_id": {"id": bytes(forged)}}, {"hash": {"salt": "salt", "challenge": "challenge"}}):
            link.sendall(frame(message_pb2.Message(**member).SerializeToString()))
        packets = link.makefile("rb")

        def next_packet():
            # A controller that declines may close before reading the challenge, which resets the link.
            try:
                return read_frame(packets)
            except ConnectionResetError:
                return None

        return map(message_pb2.Message.FromString, iter(next_packet, None))


@pytest.mark.logs_errors("Connection closed: Reset by the peer")
@pytest.mark.parametrize("consent", [False, True])
def test_an_impostor_gets_no_password_proof_without_the_users_consent(lab, consent):
    controller = Servers(lab).device("controller")
    impostor = Impostor()
    controller.zq_session_start(impostor.id, "secret")
    heard = impostor.lure()
    assert not controller.next_event("connection")["secured"]
    controller.next_event("msgbox", type="insecure-connection-nocancel-hasclose")

    controller.zq_session_continue_insecure(int(consent))
    assert any(message.login_request.password for message in heard) == consent


def test_the_servers_permissions_bind_the_host(lab):
    keyboard_denied = 0b01
    servers = Servers(lab, permissions=keyboard_denied)
    host = servers.host(display=lab.display())
    connect(servers.device("controller"), host)
    admitted = wait_until(lambda: host.seen("cm_add", authorized=True), "the connection")[0]
    assert not admitted["keyboard"] and admitted["clipboard"]
