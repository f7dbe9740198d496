"""What an administrator gets to see of a host's connections."""

import base64
import json
import uuid

import pytest
from harness.management import Management
from harness.peer import Peer, direct_host
from harness.waiting import wait_until

COMMON = {"id", "uuid", "conn_id", "nonce"}
ADA = {"ip": "127.0.0.1", "id": "987654321", "name": "Ada"}


def own_keys(record):
    return {key: value for key, value in record.items() if key not in COMMON}


def visit(**identity):
    peer = Peer(**identity)
    peer.login(file_transfer={})
    peer.close()


@pytest.mark.parametrize("statuses", [[], [200, 503, 200], [503]], ids=["smooth", "failed logon", "failed opening"])
def test_a_session_arrives_whole_and_in_order(lab, statuses):
    server = Management(lab, statuses=statuses)
    host = direct_host(lab)
    visit(session_id=2**64 - 1)

    records = server.records("conn", 3)
    assert list(map(own_keys, records)) == [
        {"action": "new", "ip": "127.0.0.1", "session_id": 0},
        {"peer": ["987654321", "Ada"], "type": 1, "primary_auth": 3, "session_id": 2**64 - 1},
        {"action": "close", "session_id": 2**64 - 1},
    ]
    assert {(record["id"], record["conn_id"]) for record in records} == {(host.id, records[0]["conn_id"])}
    assert base64.b64decode(records[0]["uuid"], validate=True)
    assert [uuid.UUID(nonce).version for nonce in {record["nonce"] for record in records}] == [4, 4, 4]

    # A retry repeats the very same text.
    texts = {request["body"] for request in server.requests("/api/audit/conn")}
    assert texts == {json.dumps(record, sort_keys=True, separators=(",", ":")) for record in records}
    assert host.process.log().count("Audit post failed (attempt 1/3): status 503") == statuses.count(503)


@pytest.mark.logs_errors("Audit post dropped")
def test_a_refused_record_is_dropped_and_holds_up_no_other(lab):
    server = Management(lab, statuses=[404])
    host = direct_host(lab)
    visit()
    assert [record.get("action") for record in server.records("conn", 2)] == [None, "close"]
    assert len(server.requests("/api/audit/conn")) == 3
    assert "Audit post dropped (attempt 1/3, " in host.process.log()


def test_refused_peers_raise_alarms(lab):
    server = Management(lab)
    direct_host(lab, options={"whitelist": "127.0.0.1", "id-whitelist": "987*"})

    Peer(source="127.0.0.2").expect("login_response")
    server.records("alarm", 1)
    assert Peer(my_id="111").try_login("secret") == "Your ID is blocked by the peer"
    server.records("alarm", 2)
    guesser = Peer()
    wait_until(lambda: guesser.try_login("guess") == "Please try 1 minute later")

    assert list(map(own_keys, server.records("alarm", 3))) == [
        {"typ": 0, "info": {"ip": "127.0.0.2"}},
        {"typ": 10, "info": ADA | {"id": "111"}},
        {"typ": 2, "info": ADA},
    ]
    assert "127.0.0.2" not in [record.get("ip") for record in server.records("conn")]


@pytest.mark.parametrize("enabled", ["Y", "N"])
def test_a_scope_violation_raises_one_alarm_if_asked_for(lab, enabled):
    server = Management(lab)
    direct_host(lab, options={"allow-scope-violation-alarm": enabled})
    peer = Peer()
    peer.login(file_transfer={})
    for _ in range(3):
        peer.send(mouse_event={"x": 1})
    peer.sync()
    peer.close()
    server.records("conn", 3)

    expected = [{"typ": 9, "info": ADA | {"conn_type": "file_transfer", "message": "mouse_event"}}] * (enabled == "Y")
    assert list(map(own_keys, server.records("alarm", len(expected)))) == expected


def test_a_flood_of_alarms_for_a_stalled_server_delays_no_session(lab):
    server = Management(lab, stall=True)
    host = direct_host(lab)
    guesser = Peer(source="127.0.0.2")
    for _ in range(300):
        guesser.request_login("guess")
    guesser.sync()
    wait_until(lambda: server.requests("/api/audit/alarm"))

    visit()
    assert host.process.threads().count("blocking") < 64


def test_a_file_record_counts_all_files_and_lists_the_ten_largest(lab, tmp_path):
    server = Management(lab)
    direct_host(lab)
    peer = Peer()
    peer.login(file_transfer={})
    files = [{"name": f"f{number}", "size": number % 3} for number in range(25)]
    peer.send(file_action={"receive": {"id": 1, "path": str(tmp_path / "up"), "files": files}})

    largest = [[file["name"], file["size"]] for file in sorted(files, key=lambda file: -file["size"])[:10]]
    assert own_keys(server.records("file", 1)[0]) == {
        "peer_id": "987654321",
        "type": 1,
        "path": str(tmp_path / "up"),
        "is_file": False,
        "info": {"ip": "127.0.0.1", "name": "Ada", "num": 25, "files": largest},
    }
