"""Local ports that lead to services behind the host."""

import contextlib
import hashlib
import random
import socket
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest
from harness import wait_until
from harness.files import Controller
from harness.peer import Peer, direct_host
from harness.waiting import PATIENCE

LOCAL = 9000
CONTENT = random.randbytes(6_000_000)
both_kinds = pytest.mark.parametrize("multiplex", [True, False], ids=["multiplexed", "plain"])


class Site(BaseHTTPRequestHandler):
    """Its answers carry no length, so one that is cut short or never closed shows."""

    def reply(self, body):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.reply(CONTENT)
        with contextlib.suppress(OSError):
            while self.path == "/endless":
                self.server.sent += self.wfile.write(bytes(65536))
        self.server.finished.append(self.path)

    def do_POST(self):
        self.reply(hashlib.sha256(self.rfile.read(int(self.headers["Content-Length"]))).digest())


@pytest.fixture
def site():
    with ThreadingHTTPServer(("127.0.0.1", 0), Site) as server:
        server.sent, server.finished = 0, []
        threading.Thread(target=server.serve_forever, daemon=True).start()
        yield server
        server.shutdown()


def forwarding(lab, port, multiplex=True, **how):
    profile = lab.profile("controller")
    profile.set_local_options({} if multiplex else {"enable-port-forward-mux": "N"})
    controller = Controller(lab, "PORT_FORWARD", profile=profile, **how)
    controller.forward(LOCAL, port)
    return controller


def curl(*arguments):
    command = ["curl", "--silent", "--max-time", str(PATIENCE), "-H", "Expect:", *arguments, f"127.0.0.1:{LOCAL}"]
    return subprocess.Popen(command, stdout=subprocess.PIPE)


def is_refused():
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", LOCAL)) != 0


@both_kinds
def test_curl_works_through_the_tunnel(lab, host, site, tmp_path, multiplex):
    controller = forwarding(lab, site.server_port, multiplex)
    (tmp_path / "body").write_bytes(CONTENT)
    downloads, upload = [curl() for _ in range(3)], curl("--data-binary", f"@{tmp_path}/body")
    assert all(download.communicate()[0] == CONTENT for download in downloads)
    assert upload.communicate()[0] == hashlib.sha256(CONTENT).digest()
    assert len({client["id"] for client in host.seen("cm_add")}) == (1 if multiplex else 4)

    controller.forward(LOCAL, site.server_port)
    assert curl().communicate()[0] == CONTENT
    controller.call("remove_port_forward", LOCAL)
    controller.process.wait_for_log(f"port forward (:{LOCAL}) exit", times=2)
    assert is_refused()


def test_a_stalled_channel_holds_up_no_other(lab, host, site):
    controller = forwarding(lab, site.server_port)
    with socket.create_connection(("127.0.0.1", LOCAL)) as stalled:
        stalled.sendall(b"GET /endless HTTP/1.0\r\n\r\n")
        assert stalled.recv(4) == b"HTTP"
        for _ in range(3):
            assert curl().communicate()[0] == CONTENT
        assert site.sent < 50_000_000
        assert len(host.seen("cm_add", authorized=True)) == 1
    wait_until(lambda: "/endless" in site.finished)

    # The next connection logs in again.
    host.zq_cm_close(host.next_event("cm_add")["id"])
    controller.process.wait_for_log("Port forward tunnel closed")
    assert curl().communicate()[0] == CONTENT


def test_the_user_is_asked_for_the_password_and_told_of_failures(lab, host, site):
    controller = forwarding(lab, site.server_port, multiplex=False, password="")
    download = curl()
    controller.device.next_event("msgbox", type="input-password")
    controller.call("zq_session_login", "secret")
    assert download.communicate()[0] == CONTENT

    controller.forward(LOCAL, 1)
    assert curl().communicate()[0] == b""
    refusal = controller.device.next_event("msgbox", type="error")["text"]
    assert refusal == "Failed to access remote 127.0.0.1:1. Please make sure it is reachable/open."

    controller.call("add_port_forward", "127.0.0.1", site.server_port, 80)
    assert controller.device.next_event("msgbox", type="error")["text"].startswith("Failed to listen on")


def test_the_echo_of_a_probe_never_reaches_the_target(lab):
    host = direct_host(lab, options={"approve-mode": "click"})
    with socket.create_server(("127.0.0.1", 0)) as target:
        peer = Peer(answers_probes=False)
        peer.request_login(port_forward={"host": "127.0.0.1", "port": target.getsockname()[1]})
        connection = host.next_event("cm_add")["id"]
        probe = peer.expect("test_delay")
        host.zq_cm_authorize(connection)
        peer.expect("login_response", lambda response: response.HasField("peer_info"))

        peer.send(test_delay=probe)
        peer.socket.sendall(b"plain")
        with target.accept()[0] as forwarded:
            assert forwarded.recv(5, socket.MSG_WAITALL) == b"plain"
            host.zq_cm_close(connection)
            assert forwarded.recv(1) == b""


def test_a_channel_reaches_only_the_target_of_its_login_and_keeps_to_its_window(host, site):
    peer = Peer()
    target = {"host": "127.0.0.1", "port": site.server_port}
    assert peer.login(port_forward={**target, "multiplex": True}).features.port_forward_mux

    def open_channel(id, **fields):
        peer.send(port_forward_channel={"open": {"channel_id": id, **target, **fields}})
        return peer.expect("port_forward_channel", lambda frame: frame.opened.channel_id == id).opened

    def received():
        return sum(len(frame.data.data) for frame in peer.seen("port_forward_channel"))

    assert open_channel(1, port=22).message == "Port forward target not authorized"
    assert open_channel(2, host="127.0.0.2").message == "Port forward target not authorized"
    assert open_channel(3, window=1000).success
    peer.send(port_forward_channel={"data": {"channel_id": 3, "data": b"GET / HTTP/1.0\r\n\r\n"}})
    wait_until(lambda: received() >= 1000)
    peer.send(port_forward_channel={"window_update": {"channel_id": 3, "add": 500}})
    wait_until(lambda: received() >= 1500)
    peer.sync()
    assert received() == 1500

    # The site is busy sending, so it reads none of this.
    for _ in range(300):
        peer.send(port_forward_channel={"data": {"channel_id": 3, "data": bytes(100_000)}})
    peer.expect("port_forward_channel", lambda frame: frame.close.channel_id == 3)

    host.zq_set_option("enable-tunnel", "N")
    assert open_channel(4).message == "No permission of IP tunneling"
