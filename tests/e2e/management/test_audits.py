"""What an administrator gets to see of a host's connections."""

import base64
import contextlib
import json
import socket
import threading
import time
import uuid

import pytest
from harness import MEMORY_SCALE
from harness.management import Management
from harness.peer import DIRECT_PORT, Peer, direct_host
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


# How long a connection that has just come may keep its place against newcomers.
GRACE = 3.5


def test_strangers_that_the_host_turns_away_cost_no_record(lab):
    server = Management(lab)
    direct_host(lab)
    # 96 connections for 64 places: each of the first 32 is closed to make room, before it has asked for anything, by
    # a newcomer from an address of its own once the places have had the grace that an honest login needs.
    strangers = [Peer(source=f"127.0.1.{1 + number % 8}") for number in range(64)]
    for stranger in strangers:
        stranger.expect("hash")
    time.sleep(GRACE)
    strangers += [Peer(source=f"127.0.3.{1 + number}") for number in range(32)]
    for stranger in strangers[64:]:
        stranger.expect("hash")
    wait_until(lambda: sum(map(Peer.is_closed, strangers)) == 32, "room for the last 32")
    # This one has asked to log in, so a connection that makes room for it leaves its records.
    asking = strangers[32]
    assert asking.try_login("guess") == "Wrong Password"
    visit(source="127.0.2.1")
    wait_until(lambda: asking.is_closed(), "room for the visitor")
    for stranger in strangers:
        stranger.close()

    records = server.records("conn", 3 + 2 * 64)
    actions = [record.get("action") for record in records]
    assert (actions.count("new"), actions.count("close"), len(records)) == (65, 65, 3 + 2 * 64)


def flood(sources, seconds, most):
    """Strangers from each source in turn, who hang up once they have the challenge. Gives the threads and a count."""
    made = []

    def strangers(source):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and len(made) < most:
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", DIRECT_PORT), 5, (source, 0)) as s:
                s.recv(1)
                made.append(source)

    threads = [threading.Thread(target=strangers, args=(source,)) for source in sources]
    for thread in threads:
        thread.start()
    return threads, made


def test_a_flood_of_strangers_for_an_absent_server_costs_little_memory_and_keeps_no_login_out(lab):
    host = direct_host(lab)
    visit()
    before = host.process.resident_mb()
    threads, made = flood([f"127.0.3.{number}" for number in range(1, 9)], seconds=10, most=8000)
    peak = before
    wait_until(lambda: len(made) > 500, "the flood")
    started = time.monotonic()
    Peer(source="127.0.4.1").login(file_transfer={})
    honest_wait = time.monotonic() - started
    while any(thread.is_alive() for thread in threads):
        peak = max(peak, host.process.resident_mb())
        time.sleep(0.1)
    # The records of the last strangers are still being tried meanwhile.
    for _ in range(100):
        peak = max(peak, host.process.resident_mb())
        time.sleep(0.1)
    figures = f"{len(made)} strangers; {before:.0f} MB, at most {peak:.0f} MB; login in {honest_wait:.1f} s"
    assert honest_wait < 10, figures
    # Far more records than may wait were made, and the oldest were given up with a word.
    assert "oldest audit records to make room" in host.process.log()
    # A sanitizer's allocator keeps freed memory back on purpose, so only the rest holds under one.
    if MEMORY_SCALE == 1:
        assert peak - before < 30, figures
        wait_until(lambda: host.process.resident_mb() - before < 15, "the memory to come back", 60)
