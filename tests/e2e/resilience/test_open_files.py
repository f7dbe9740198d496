"""A peer that knows the password may hold many sessions, but it can't leave the host without files to open."""

import contextlib
import resource
import socket
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest
from harness import wait_until
from harness.channel import Channel
from harness.peer import Peer
from harness.servers import Servers

SOFT_LIMIT = 1024
_, HARD_LIMIT = resource.getrlimit(resource.RLIMIT_NOFILE)


def host_with_limits(lab, soft, hard):
    """Registered with a rendezvous server, and reachable by address. It is started under the given limits on open
    files, as a login shell may start it."""
    servers = Servers(lab)
    through = ["prlimit", f"--nofile={soft}:{hard}", "--"]
    host = servers.host(options={"direct-server": "Y"}, display=lab.display(320, 240), through=through)
    host.process.wait_for_log("Direct server listening")
    return servers, host


def log_in(number):
    """A session that the host has let in, or None if it gave no greeting in good time."""
    try:
        peer = Peer(source=f"127.0.1.{1 + number % 250}")
    except OSError:  # The host has stopped accepting, and its backlog is full.
        return None
    try:
        wait_until(lambda: peer.seen("hash") or peer.is_closed(), "a greeting", timeout=10)
    except TimeoutError:
        peer.close()
        return None
    if not peer.seen("hash") or peer.try_login("secret"):
        peer.close()
        return None
    return peer


def log_in_many(count, until_refused=True):
    """Sessions one after another, a few at a time, until the host lets one no longer in unless told to go on. Gives
    those that got in."""
    refused = threading.Event()

    def attempt(number):
        peer = None if refused.is_set() else log_in(number)
        if not peer and until_refused:
            refused.set()
        return peer

    with ThreadPoolExecutor(8) as pool:
        return [peer for peer in pool.map(attempt, range(count)) if peer]


def is_let_in():
    with contextlib.suppress(OSError), contextlib.closing(Peer()) as peer:
        wait_until(lambda: peer.seen("hash") or peer.is_closed(), "a greeting", timeout=10)
        return peer.seen("hash") and not peer.try_login("secret")


def stays_registered(servers, host):
    servers.restart()
    wait_until(lambda: servers.received("register_pk", id=host.id), "the host to register again")
    return host.zq_agent_status()["registered"]


@pytest.mark.skipif(HARD_LIMIT < 4 * SOFT_LIMIT, reason="the hard limit on open files is too low")
def test_a_thousand_sessions_leave_room_for_an_honest_login(lab):
    servers, host = host_with_limits(lab, SOFT_LIMIT, HARD_LIMIT)
    sessions = log_in_many(1000)
    print("sessions", len(sessions), "files", host.process.descriptors(), "threads", len(host.process.threads()))
    assert len(sessions) == 1000
    assert is_let_in()
    assert stays_registered(servers, host)
    for session in sessions:
        session.close()


def open_terminal(peer, id):
    """The host's refusal, or "" once the terminal is open."""
    peer.send(terminal_action={"open": {"terminal_id": id}})
    answer = peer.expect("terminal_response", lambda reply: reply.HasField("error") or reply.opened.terminal_id == id)
    return answer.error.message


def open_channel(peer, id, target):
    """The host's refusal, or "" once the channel is open."""
    peer.send(port_forward_channel={"open": {"channel_id": id, **target}})
    answer = peer.expect("port_forward_channel", lambda frame: frame.opened.channel_id == id).opened
    return "" if answer.success else answer.message


def test_at_the_hard_limit_new_connections_are_refused_and_the_rest_goes_on(lab):
    servers, host = host_with_limits(lab, 512, 512)
    terminal, tunnel = Peer(), Peer()
    terminal.login(terminal={"service_id": ""})
    site = socket.create_server(("127.0.0.1", 0), backlog=100)
    target = {"host": "127.0.0.1", "port": site.getsockname()[1]}
    tunnel.login(port_forward={**target, "multiplex": True})

    sessions = log_in_many(300, until_refused=False)
    print("sessions", len(sessions), "files", host.process.descriptors())
    assert len(sessions) < 300
    host.process.wait_for_log("Refusing connections, terminals and tunnels")
    refusals = {open_terminal(terminal, id) for id in range(1, 33)} - {""}
    assert refusals == {"Failed to handle action: too few open files left for another terminal"}
    refusals = {open_channel(tunnel, id, target) for id in range(1, 65)} - {""}
    assert refusals == {"too few open files left for another tunnel"}

    terminal.sync()
    assert Channel(host.profile).ask("HasNoActiveConns") is False
    assert stays_registered(servers, host)
    assert host.process.descriptors() < 512

    for session in sessions[:100]:
        session.close()
    wait_until(is_let_in, "room for an honest peer")
    assert open_terminal(terminal, 33) == ""
    site.close()
