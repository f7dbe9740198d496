"""A real shell on the host."""

import os
import re
import subprocess
from collections import Counter

from harness import MEMORY_SCALE, wait_until
from harness.files import Controller
from harness.packing import zstd_of_repeated
from harness.peer import Peer

MB = 2**20


class TerminalPeer(Peer):
    def __init__(self, service_id="", persistent=False):
        super().__init__()
        self.login(terminal={"service_id": service_id}, option={"terminal_persistent": "Yes" if persistent else "No"})

    def answer(self, member):
        return getattr(self.expect("terminal_response", lambda response: response.HasField(member)), member)

    def open(self, id=1, rows=24, cols=80):
        self.send(terminal_action={"open": {"terminal_id": id, "rows": rows, "cols": cols}})
        return self.answer("opened")

    def type(self, text, id=1):
        self.send(terminal_action={"data": {"terminal_id": id, "data": text.encode()}})

    def screen(self, id=1):
        pieces = [response.data for response in self.seen("terminal_response") if response.data.terminal_id == id]
        return b"".join(
            subprocess.check_output(["zstd", "-d"], input=piece.data) if piece.compressed else piece.data
            for piece in pieces
        ).decode()

    def wait_for(self, text, id=1):
        wait_until(lambda: text in self.screen(id), text)


def is_running(pid):
    return os.path.exists(f"/proc/{pid}")


def test_a_shell_runs_resizes_and_reports_its_exit_code(host):
    peer = TerminalPeer()
    opened = peer.open(rows=30, cols=100)
    assert (opened.success, opened.message, opened.service_id[:3]) == (True, "Terminal opened", "ts_")
    peer.type("stty size; echo $PWD:$TERM:$((6 * 7))\n")
    peer.wait_for(f"30 100\r\n{host.profile.home}:xterm-256color:42")
    held = {os.readlink(f"/proc/{opened.pid}/fd/{fd}") for fd in os.listdir(f"/proc/{opened.pid}/fd")}
    assert len(held) == 1 and held.pop().startswith("/dev/pts/")

    peer.send(terminal_action={"resize": {"terminal_id": 1, "rows": 50, "cols": 132}})
    peer.type("sh -c 'stty size; exec sleep 1000'\n")
    peer.wait_for("50 132")
    peer.type("\x03")
    peer.wait_for("^C")

    peer.type("seq 20000; exit 7\n")
    assert peer.answer("closed").exit_code == 7
    assert "\r\n".join(map(str, range(1, 20001))) in peer.screen()
    assert peer.open().message == "Terminal opened"


def test_a_persistent_shell_survives_a_reconnect(host, tmp_path):
    first = TerminalPeer(persistent=True)
    opened, ending = first.open(1), first.open(2)
    wait = f"until [ -e {tmp_path}/away ]; do sleep 0.05; done"
    first.type(f"kept=4; {wait}; echo missed $((kept * 2)); touch {tmp_path}/printed\n", id=1)
    first.type(f"{wait}; exit 3\n", id=2)
    first.sync()
    first.close()
    host.next_event("cm_remove")
    (tmp_path / "away").touch()
    wait_until(lambda: (tmp_path / "printed").exists() and not is_running(ending.pid))

    second = TerminalPeer(opened.service_id, persistent=True)
    again = second.open(1)
    assert (again.pid, again.persistent_sessions, again.replay_terminal_output) == (opened.pid, [1, 2], True)
    assert again.message == "Reconnected to existing terminal with pending output"
    second.wait_for("missed 8")
    second.open(2)
    assert second.answer("closed").exit_code == 3

    # The latest connection has the service, and the end of an earlier one takes nothing from it.
    third = TerminalPeer(opened.service_id, persistent=True)
    second.type("exit\n")
    assert "taken over" in second.answer("error").message
    second.close()
    third.open(1)
    third.type("echo still $((kept + 1))\n")
    third.wait_for("still 5")

    third.misc(option={"terminal_persistent": "No"})
    third.sync()
    third.close()
    wait_until(lambda: not is_running(opened.pid))


def test_a_flood_holds_up_no_other_terminal_and_every_shell_is_cleaned_up(host):
    peer = TerminalPeer()
    flood, stubborn, plain = (peer.open(id).pid for id in (1, 2, 3))
    peer.type("yes\n", id=1)
    peer.type("trap '' HUP; echo deaf$((1 + 1)); while :; do sleep 0.1; done\n", id=2)
    peer.wait_for("deaf2", id=2)

    peer.send(terminal_action={"close": {"terminal_id": 2}})
    closed = peer.answer("closed")
    assert (closed.terminal_id, closed.exit_code) == (2, 128 + 9)
    peer.close()
    wait_until(lambda: not any(map(is_running, (flood, stubborn, plain))))


def test_input_unpacks_to_no_more_than_a_terminal_holds(host):
    """Into a shell that reads nothing, input of 8 KB that unpacks to 255 MB, and of 530 bytes that unpacks to 16 MB."""
    peer = TerminalPeer()
    peer.open()
    peer.type("echo rea$((1 + 1))dy; sleep 1000\n")
    peer.wait_for("rea2dy")
    process = host.process
    before = process.resident_mb()
    process.reset_peak()
    bomb, full = zstd_of_repeated(255 * MB, ord("x")), zstd_of_repeated(16 * MB, ord("x"))
    bombs, fills = 8, 64
    for _ in range(bombs):
        peer.send(terminal_action={"data": {"terminal_id": 1, "data": bomb, "compressed": True}})
    for _ in range(fills):
        peer.send(terminal_action={"data": {"terminal_id": 1, "data": full, "compressed": True}})
    peer.sync()

    def errors():
        return [response.error.message for response in peer.seen("terminal_response") if response.HasField("error")]

    # The terminal tells of the input that it can't hold as it comes to it.
    not_reading = "The terminal is not reading its input"
    wait_until(lambda: not_reading in errors())
    peak = process.peak_mb()
    sent = bombs * len(bomb) + fills * len(full)
    print(f"{sent} bytes sent; the host {before:.0f} MB resident, at most {peak:.0f}; answered {Counter(errors())}")
    refused = "Failed to handle action: decompressed data exceeds size limit"
    assert errors()[:bombs] == [refused] * bombs and set(errors()[bombs:]) == {not_reading}
    assert peak - before < 128 * MEMORY_SCALE


def test_the_controller_finds_its_service_again(lab, host, tmp_path):
    controller = Controller(lab, "TERMINAL")
    controller.call("type_into_terminal", 1, f"touch {tmp_path}/was-here\n")
    wait_until((tmp_path / "was-here").exists)
    peers = controller.device.profile.folder / "peers"
    wait_until(lambda: any("ts_" in file.read_text() for file in peers.glob("*.toml")))

    controller.call("zq_session_close")
    host.process.wait_for_log("connection loop exited")
    controller.call("start_session_for", "TERMINAL", "127.0.0.1", "secret")
    host.process.wait_for_log("Creating new terminal service", times=2)
    assert len(set(re.findall(r"terminal service: (ts_[-0-9a-f]+)", host.process.log()))) == 1


def test_a_connection_has_only_so_many_terminals_at_once(host):
    peer = TerminalPeer()
    for id in range(1, 33):
        assert peer.open(id).success
    peer.send(terminal_action={"open": {"terminal_id": 33}})
    assert peer.answer("error").message == "Failed to handle action: no more than 32 terminals may be open at once"

    peer.type("exit\n", id=32)
    assert peer.answer("closed").terminal_id == 32
    assert peer.open(33).success
