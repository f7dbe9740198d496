"""Files between a real controller and a real host. Both see the same disk."""

import contextlib
import os
import random
import re
import socket
import subprocess
import threading

import pytest
from harness import wait_until
from harness.files import Controller
from harness.peer import DIRECT_PORT

MB = 2**20
both_ways = pytest.mark.parametrize("download", [True, False], ids=["download", "upload"])


def plant(folder, files, modified=1_600_000_000):
    for name, content in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(content)
        os.utime(folder / name, (modified, modified))
    return folder


def contents(folder):
    return {str(file.relative_to(folder)): file.read_bytes() for file in folder.rglob("*") if file.is_file()}


class Gate:
    """A way to the host that lets only so many bytes through in each direction."""

    def __init__(self, budget=float("inf")):
        self.budget = budget
        self.passed = [0, 0]
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = f"127.0.0.1:{self.listener.getsockname()[1]}"
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        self.ends = self.listener.accept()[0], socket.create_connection(("127.0.0.1", DIRECT_PORT))
        threading.Thread(target=self._copy, args=[1], daemon=True).start()
        self._copy(0)

    def _copy(self, side):
        with contextlib.suppress(OSError):
            while self.passed[side] < self.budget and (data := self.ends[side].recv(65536)):
                self.ends[1 - side].sendall(data)
                self.passed[side] += len(data)

    def cut(self):
        for end in self.ends:
            with contextlib.suppress(OSError):
                end.shutdown(socket.SHUT_RDWR)


@pytest.fixture
def controller(lab, host):
    return Controller(lab, "FILE_TRANSFER")


@both_ways
def test_a_tree_arrives_identical(controller, tmp_path, download):
    files = {
        "a empty": b"",
        "exactly one block": random.randbytes(128 * 1024),
        "large.bin": random.randbytes(20 * MB + 1),
        "text/log.txt": b"the same line\n" * 300_000,
        "text/深い/Zoë 🦊.txt": "héllo".encode(),
        "text/.hidden": b"dot",
        "n" * 255: b"no room for a suffix",
        "twin": b"1",
        "twin.digest": b"2",
        "twin.download": b"3",
        "z empty": b"",
    }
    source, target = plant(tmp_path / "source", files), tmp_path / "new" / "target"
    (source / "link").symlink_to("/etc")
    os.mkfifo(source / "pipe")
    (source / os.fsdecode(b"not utf-8 \xff")).touch()

    controller.start(1, source, target, download)
    controller.start(2, source / "large.bin", tmp_path / "alone.bin", download)
    assert (controller.outcome(1), controller.outcome(2)) == ("done", "done")
    assert contents(target) == files
    assert {(target / name).stat().st_mtime for name in files} == {1_600_000_000}
    assert (tmp_path / "alone.bin").read_bytes() == files["large.bin"]

    controller.start(3, tmp_path / "missing", tmp_path / "nothing", download)
    assert controller.outcome(3) == "Not exists"


@both_ways
def test_a_killed_transfer_resumes(lab, host, tmp_path, download):
    files = {"a": b"first", "b": random.randbytes(12 * MB), "c": b"last"}
    source, target = plant(tmp_path / "source", files), plant(tmp_path / "target", {"b": b"old"}, modified=1)
    gate = Gate(budget=9 * MB)
    first = Controller(lab, "FILE_TRANSFER", gate.address)
    first.start(1, source, target, download)
    first.wait_for_question(1, 1)
    first.call("overwrite_choice", 1, 1, True, False, not download)
    partial = target / "b.download"
    wait_until(lambda: partial.exists() and partial.stat().st_size > 8 * MB)
    first.process.kill()
    gate.cut()
    host.next_event("cm_remove")
    assert (target / "b").read_bytes() == b"old"

    gate = Gate()
    second = Controller(lab, "FILE_TRANSFER", gate.address, profile=first.device.profile)
    second.resume(1, source, target, download, file_num=1)
    assert second.outcome(1) == "done"
    assert contents(target) == files
    assert sum(gate.passed) < 5 * MB


def test_an_unfinished_job_is_remembered_from_its_first_unconfirmed_file(controller, tmp_path):
    source, target = plant(tmp_path / "source", dict.fromkeys("abc", b"new")), plant(tmp_path / "target", {"c": b""})
    controller.start(7, source, target, download=False)
    controller.wait_for_question(7, 2)
    controller.call("zq_session_close")
    peers = controller.device.profile.folder / "peers"
    wait_until(lambda: any("fileNum" in file.read_text() for file in peers.glob("*.toml")))

    controller.call("start_session_for", "FILE_TRANSFER", "127.0.0.1", "secret")
    controller.process.wait_for_log("restore read_job")
    assert re.search(r'restore read_job: \{"id":7,.*"fileNum":1,', controller.process.log())


@both_ways
def test_existing_files_are_skipped_or_overwritten_as_the_user_says(controller, tmp_path, download):
    source = plant(tmp_path / "source", dict.fromkeys("abcd", b"new"))
    target = plant(tmp_path / "target", dict.fromkeys("abcd", b"old"), modified=1)
    (target / "b").chmod(0o700)
    controller.start(1, source, target, download)
    for file_num, overwrite, remember in [(0, False, False), (1, True, True)]:
        controller.wait_for_question(1, file_num)
        controller.call("overwrite_choice", 1, file_num, overwrite, remember, not download)
    assert controller.outcome(1) == "done"
    assert contents(target) == {"a": b"old", "b": b"new", "c": b"new", "d": b"new"}
    assert (target / "b").stat().st_mode & 0o777 == 0o700

    # A download skips an identical file by itself.
    controller.start(2, source / "b", target / "b", download)
    if not download:
        controller.wait_for_question(2, 0)
        controller.call("overwrite_choice", 2, 0, False, False, True)
    assert controller.outcome(2) == "skipped"


@both_ways
def test_a_full_disk_leaves_the_old_target_and_is_reported(controller, tmp_path, download):
    disk = tmp_path / "disk"
    disk.mkdir()
    subprocess.check_call(["mount", "-t", "tmpfs", "-o", "size=1m", "none", disk])
    try:
        source = plant(tmp_path / "source", {"report": random.randbytes(3 * MB)})
        controller.start(1, source, plant(disk, {"report": b"old"}), download)
        controller.wait_for_question(1, 0)
        controller.call("overwrite_choice", 1, 0, True, False, not download)
        assert "No space left on device" in controller.outcome(1)
        assert contents(disk) == {"report": b"old"}
    finally:
        subprocess.check_call(["umount", "--lazy", disk])


def test_a_cancelled_download_leaves_nothing(lab, host, tmp_path):
    source, target = plant(tmp_path / "source", {"a": random.randbytes(4 * MB)}), tmp_path / "target"
    controller = Controller(lab, "FILE_TRANSFER", Gate(budget=MB).address)
    controller.start(1, source, target, download=True)
    wait_until((target / "a.download").exists)
    controller.call("cancel_transfer", 1)
    wait_until(lambda: not os.listdir(target))


@pytest.mark.parametrize("remote", [True, False], ids=["remote", "local"])
def test_folders_are_made_renamed_and_emptied(controller, tmp_path, remote):
    outside, folder = plant(tmp_path / "outside", {"keep": b"!"}), tmp_path / "made" / "deep"
    controller.call("create_dir", str(folder), 1, remote)
    assert controller.outcome(1) == "done"
    plant(folder, {"a": b"a", "b": b"b", "sub/c": b"c"})
    (folder / "link").symlink_to(outside)

    for job, (name, outcome) in enumerate([("b", "File exists"), ("../x", "path traversal"), ("z", "done")], start=2):
        controller.call("rename_file", job, str(folder / "a"), name, remote)
        assert outcome in controller.outcome(job)
    assert (folder / "z").read_bytes() + (folder / "b").read_bytes() == b"ab"

    controller.call("prepare_dir_removal", str(folder), 5, remote, True)
    controller.call("skip_removal_confirm", 5)
    controller.call("remove_file", str(folder / "b"), 5, 0, remote)
    wait_until(lambda: not (folder / "z").exists())
    assert not (folder / "sub" / "c").exists()

    controller.call("remove_remote_dir", 6, str(folder))
    assert controller.outcome(6) == "done"
    assert not folder.exists() and contents(outside) == {"keep": b"!"}
