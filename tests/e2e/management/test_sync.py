"""The heartbeat, the orders that come back, and the way round through the rendezvous server."""

import time

import pytest
from harness.channel import Channel
from harness.management import Management
from harness.peer import Peer, direct_host
from harness.servers import Servers, connect
from harness.waiting import wait_until


def test_a_disconnect_order_closes_the_connections_that_it_names(lab):
    server = Management(lab)
    host = direct_host(lab)
    staying, leaving, waiting = peers = [Peer() for _ in range(3)]
    for number, peer in enumerate(peers):
        peer.request_login("secret" if peer is not waiting else "", file_transfer={}, my_id=str(number))
    ids = [host.next_event("cm_add", peer_id=str(number))["id"] for number in range(3)]
    wait_until(lambda: any(sorted(beat["conns"]) == sorted(ids) for beat in server.heartbeats()))
    assert server.heartbeats()[0]["id"] == host.id

    server.steer(heartbeat={"disconnect": [ids[1], ids[2], ids[0] + 2**32, "all"]})
    for peer in leaving, waiting:
        assert peer.expect("misc.close_reason") == "Closed manually by web console"
        peer.wait_until_closed()
    server.wait_for_connections([ids[0]])
    staying.sync()


def test_only_a_full_server_lets_the_connection_manager_hide(lab):
    server = Management(lab, heartbeat={"pro": True})
    plain = Management(lab, port=8000, heartbeat="nonsense")
    # Under any other name it is a custom client, which always may.
    profile = lab.profile("host", app_name="Kelvoran", options={"custom-rendezvous-server": "127.0.0.1", "av1-test": "N"})
    host = lab.device("host", profile=profile)
    host.start_host()
    server.wait_for_connections([])
    channel = Channel(host.profile)
    wait_until(lambda: channel.ask("Config", ["hide_cm", None])[1] is not None)

    host.zq_set_option("api-server", plain.url)
    plain.wait_for_connections([])
    assert channel.ask("Config", ["hide_cm", None])[1] is None


@pytest.mark.parametrize("direct", ["refused", "broken"])
def test_the_rendezvous_server_carries_what_http_cannot(lab, direct):
    server = Management(lab, port=8000)
    if direct == "broken":
        Management(lab, statuses=[502] * 10)
    servers = Servers(lab, api=server.url, audit_ref="ref-1")
    host = servers.host(display=lab.display(), options={"api-server": "http://admin:hunter2@127.0.0.1:21114/"})
    controller = servers.device("controller")
    connect(controller, host)
    controller.zq_session_close()

    opened, logged_in, closed = server.records("conn", 3)
    assert [opened["conn_audit_ref"], logged_in["peer"][0], closed["action"]] == ["ref-1", controller.id, "close"]
    assert not servers.received("http_proxy_request", sealed=False)
    assert "HTTP POST to http://127.0.0.1:21114/api/audit/conn failed or 5xx" in host.process.log()
    assert "hunter2" not in host.process.log()


def test_nothing_goes_to_a_rendezvous_server_that_cannot_prove_its_key(lab):
    servers = Servers(lab, api=Management(lab, port=8000).url)
    host = servers.device("host", options={"key": "A" * 43 + "="})
    host.start_host()
    host.process.wait_for_log("TCP proxy fallback also failed")
    assert not servers.received("http_proxy_request")


def test_without_a_management_server_the_host_says_so_once(lab):
    servers = Servers(lab)
    host = servers.host()
    host.process.wait_for_log("TCP proxy fallback also failed")
    time.sleep(3)
    assert len(servers.received("http_proxy_request")) == 1
    assert host.process.log().count("/api/heartbeat") == 1
