"""What a scripted controller can and cannot make the host do to its files."""

import os
import time

import pytest
from harness import MEMORY_SCALE, wait_until
from harness.packing import zstd_of_repeated
from harness.peer import Peer

MB = 2**20


@pytest.fixture
def target(tmp_path):
    (tmp_path / "room" / "target").mkdir(parents=True)
    return tmp_path / "room" / "target"


@pytest.fixture
def peer(host, target):
    peer = Peer()
    peer.login(file_transfer={"dir": str(target)})
    assert peer.expect("file_response").dir.path == str(target)
    peer.id = host.next_event("cm_add", authorized=True)["id"]
    return peer


def announce(peer, job, target, *names):
    peer.send(file_action={"receive": {"id": job, "path": str(target), "files": [{"name": name} for name in names]}})


def send_block(peer, job, data, **fields):
    peer.send(file_response={"block": {"id": job, "data": data, **fields}})


def finish(peer, job):
    """The host's one verdict on the job: "done" or an error."""
    peer.send(file_response={"done": {"id": job}})
    peer.send(file_action={"read_dir": {"path": "/"}})
    peer.expect("file_response", lambda response: response.dir.path == "/")
    (verdict,) = [response for response in peer.seen("file_response") if job in (response.done.id, response.error.id)]
    return verdict.error.error or "done"


def test_hostile_names_write_nothing_outside_the_folder(peer, target):
    room = target.parent
    (target / "door").symlink_to(room)
    cases = [
        (["../escaped"], "path traversal detected in file name"),
        (["a/../../escaped"], "path traversal detected in file name"),
        ([str(room / "escaped")], "absolute path detected in file name"),
        (["..\0/escaped"], "file name contains null bytes"),
        (["door/escaped"], "symlink path component is not allowed"),
        (["fine", ""], "empty file name in multi-file transfer"),
    ]
    for job, (names, refusal) in enumerate(cases, start=1):
        announce(peer, job, target, *names)
        send_block(peer, job, b"evil")
        assert finish(peer, job) == refusal

    for staged in ("trap.download", "trap.digest"):
        (target / staged).symlink_to(room / "escaped")
    announce(peer, 9, target, "trap")
    send_block(peer, 9, b"harmless")
    assert finish(peer, 9) == "done"
    assert os.listdir(room) == ["target"] and (target / "trap").read_bytes() == b"harmless"


@pytest.mark.logs_errors("Failed to finish download")
def test_a_broken_upload_never_replaces_the_target(peer, target):
    (target / "file").write_bytes(b"old")
    for job, (fields, error) in enumerate([({"compressed": True}, "decompress"), ({"file_num": 1}, "file number")], 1):
        announce(peer, job, target, "file")
        send_block(peer, job, b"begin")
        send_block(peer, job, b"broken", **fields)
        assert error in finish(peer, job)
        assert os.listdir(target) == ["file"] and (target / "file").read_bytes() == b"old"

    (target / "folder").mkdir()
    announce(peer, 3, target, "folder")
    send_block(peer, 3, b"cannot take its place")
    assert "Is a directory" in finish(peer, 3)


def test_a_block_unpacks_to_no_more_than_a_reader_reads(host, peer, target):
    """Each of 3 uploads at once, of files announced at 10 bytes, gets blocks of 8 KB that unpack to 255 MB each."""
    jobs, bombs = range(1, 4), 3
    bomb = zstd_of_repeated(255 * MB)
    before = host.process.resident_mb()
    host.process.reset_peak()
    for job in jobs:
        announce(peer, job, target, f"file-{job}")
        peer.send(file_response={"digest": {"id": job, "file_size": 10, "last_modified": 1_600_000_000}})
        send_block(peer, job, b"begin")
    for _ in range(bombs):
        for job in jobs:
            send_block(peer, job, bomb, compressed=True)
    verdicts = [finish(peer, job) for job in jobs]

    peak, written = host.process.peak_mb(), sum(file.stat().st_size for file in target.iterdir())
    sent = len(jobs) * (bombs * len(bomb) + 5)
    print(f"{sent} bytes sent, {written} bytes kept in the folder; the host {before:.0f} MB resident, at most {peak:.0f}")
    assert verdicts == ["decompressed data exceeds size limit"] * len(jobs)
    assert os.listdir(target) == []
    assert peak - before < 100 * MEMORY_SCALE


def test_the_file_permission_stops_everything(host, peer, target):
    def switch(enabled):
        host.zq_cm_switch_permission(peer.id, "file", enabled)
        peer.expect("misc.permission_info", lambda info: info.enabled == enabled)

    (target / "wanted").write_bytes(b"content")
    peer.send(file_action={"send": {"id": 1, "path": str(target / "wanted")}})
    peer.expect("file_response", lambda response: response.HasField("digest"))
    announce(peer, 2, target, "upload")
    send_block(peer, 2, b"begin")
    peer.sync()

    switch(False)
    before = len(peer.seen("file_response"))
    peer.send(file_action={"send_confirm": {"id": 1, "offset_blk": 0}})
    peer.send(file_action={"remove_file": {"id": 3, "path": str(target / "wanted")}})
    peer.send(file_action={"send": {"id": 4, "path": str(target)}})
    send_block(peer, 2, b"dropped")
    peer.sync()

    switch(True)
    send_block(peer, 2, b"end")
    assert finish(peer, 2) == "No permission of file transfer"
    assert [response.WhichOneof("union") for response in peer.seen("file_response")[before:]] == ["error", "dir"]
    assert (target / "wanted").exists() and not (target / "upload").exists()


def test_a_download_waits_for_a_peer_that_does_not_read(host, peer, target):
    with open(target / "huge.zip", "wb") as file:
        file.truncate(2**32)
    before = host.process.resident_mb()

    def bytes_read():
        with open(f"/proc/{host.process.pid}/io") as counters:
            return int(counters.readline().split()[1])

    def has_stopped_reading():
        earlier = bytes_read()
        time.sleep(0.3)
        return bytes_read() - earlier < 100_000

    start = bytes_read()
    peer.send(file_action={"send": {"id": 1, "path": str(target)}})
    peer.expect("file_response", lambda response: response.HasField("digest"))
    with peer.stalled():
        peer.send(file_action={"send_confirm": {"id": 1, "offset_blk": 0}})
        wait_until(lambda: bytes_read() > start + 200_000)
        wait_until(has_stopped_reading)
        assert host.process.resident_mb() < before + 50 * MEMORY_SCALE
        peer.send(file_action={"cancel": {"id": 1}})
    peer.sync()
