"""What a peer can and can't do to the host's desktop, and what is left of it afterwards."""

import contextlib
import subprocess
import threading

import message_pb2 as pb
import pytest
import Xlib.display
from harness import MEMORY_SCALE, wait_until
from harness.channel import Channel
from harness.management import Management
from harness.peer import Peer
from harness.servers import Servers

YES = pb.OptionMessage.Yes
KEY_A, KEY_SHIFT = 0, 56
LEFT_DOWN = 1 << 3 | 1
PRIVACY = pb.BackNotification


class Desktop:
    """The host's screen as a local program sees it."""

    def __init__(self, display):
        self.display = display
        self.x = Xlib.display.Display(display.name)

    def pointer(self):
        state = self.x.screen().root.query_pointer()
        return state.root_x, state.root_y

    def held(self):
        """How many keys and buttons are down."""
        buttons = self.x.screen().root.query_pointer().mask >> 8
        return sum(byte.bit_count() for byte in [*self.x.query_keymap(), buttons])

    def copy(self, text):
        command = ["xclip", "-quiet", "-selection", "clipboard"]
        owner = self.display.lab.spawn("xclip", command, {"DISPLAY": self.display.name}, stdin=subprocess.PIPE)
        with owner.stdin:
            owner.stdin.write(text.encode())
        wait_until(lambda: self.paste() == text)

    def paste(self):
        with contextlib.suppress(subprocess.CalledProcessError):
            return self.display.run("xclip", "-o", "-selection", "clipboard")


@pytest.fixture
def desktop(host):
    return Desktop(host.display)


def join(host, **fields):
    """A logged-in peer, with `id` as the connection manager knows it."""
    peer = Peer()
    peer.login(**fields)
    peer.id = host.next_event("cm_add", peer_id=peer.identity["my_id"], authorized=True)["id"]
    return peer


def switch(host, peer, name, enabled):
    host.zq_cm_switch_permission(peer.id, name, enabled)
    assert peer.expect("misc.permission_info", lambda notice: notice.enabled == enabled)


def meddle(peer):
    peer.send(mouse_event={"x": 11, "y": 22})
    peer.send(key_event={"mode": pb.Map, "chr": KEY_A, "down": True})
    peer.send(clipboard={"content": b"planted"})
    peer.sync()


def test_only_a_permitted_desktop_session_reaches_the_desktop(host, desktop):
    witness = join(host, option={"show_remote_cursor": YES})
    start = desktop.pointer()

    stranger = Peer()
    assert stranger.try_login("wrong", option={"show_remote_cursor": YES}) == "Wrong Password"
    stranger.id = host.next_event("cm_add", authorized=False)["id"]
    outsiders = [stranger, *(join(host, **{kind: {}}) for kind in ("file_transfer", "terminal", "view_camera"))]
    for peer in outsiders:
        for name in ("keyboard", "clipboard", "audio"):
            switch(host, peer, name, True)
        meddle(peer)

    demoted = join(host)
    switch(host, demoted, "keyboard", False)
    switch(host, demoted, "clipboard", False)
    meddle(demoted)
    demoted.fence()
    assert (desktop.pointer(), desktop.held(), desktop.paste()) == (start, 0, None)

    desktop.copy("private")
    host.display.run("xdotool", "mousemove", 300, 200)
    assert witness.expect("multi_clipboards")
    witness.expect("cursor_position", lambda at: (at.x, at.y) == (300, 200))
    for peer in [*outsiders, demoted]:
        peer.sync()
        assert not peer.kinds_seen() & {"multi_clipboards", "cursor_position", "misc.focus_report"}
    for peer in outsiders:
        assert not peer.kinds_seen() & {"cursor_data", "cursor_id", "peer_info", "video_frame", "misc.audio_format"}

    meddle(witness)
    wait_until(lambda: (desktop.pointer(), desktop.held(), desktop.paste()) == ((11, 22), 1, "planted"))


def test_a_message_outside_the_scope_is_reported_once_and_may_close(host):
    peer = join(host, file_transfer={})
    meddle(peer)
    meddle(peer)
    assert host.process.log().count("Received out-of-scope message in file_transfer session: mouse_event") == 1

    host.zq_set_option("allow-scope-violation-close", "Y")
    peer.misc(refresh_video=True)
    peer.sync()
    peer.misc(restart_remote_device=True)
    assert peer.expect("misc.close_reason") == "Connection not allowed"
    peer.wait_until_closed()


def test_a_peer_killed_mid_keystroke_leaves_nothing_behind(host, desktop):
    def visit():
        peer = join(host)
        peer.expect("cursor_data")
        for key in (KEY_SHIFT, KEY_A):
            peer.send(key_event={"mode": pb.Map, "chr": key, "down": True})
        peer.send(mouse_event={"mask": LEFT_DOWN, "modifiers": [pb.Shift]})
        wait_until(lambda: desktop.held() == 3, "two keys and a button")
        peer.close()
        host.next_event("cm_remove", id=peer.id)
        host.process.wait_for_log(f"#{peer.id} connection loop exited")
        wait_until(lambda: desktop.held() == 0, "everything to be released")

    # The first visit starts what then lives as long as the process.
    visit()
    threads, descriptors = len(host.process.threads()), host.process.descriptors()
    for _ in range(5):
        visit()
    wait_until(lambda: "input" not in host.process.threads() and len(host.process.threads()) <= threads, "the threads")
    wait_until(lambda: host.process.descriptors() <= descriptors, "the descriptors")
    assert Channel(host.profile).ask("HasNoActiveConns") is True
    assert not host.has_leaks()


def test_a_peers_own_keys_go_up_when_it_leaves_or_loses_the_keyboard(host, desktop):
    staying, leaving = join(host), join(host)
    staying.send(key_event={"mode": pb.Map, "chr": KEY_A, "down": True})
    leaving.send(key_event={"mode": pb.Map, "chr": KEY_SHIFT, "down": True})
    wait_until(lambda: desktop.held() == 2)
    leaving.close()
    host.process.wait_for_log(f"#{leaving.id} connection loop exited")
    staying.fence()
    assert desktop.held() == 1

    switch(host, staying, "keyboard", False)
    staying.fence()
    assert desktop.held() == 0


def test_a_peer_that_does_not_read_is_not_buffered_for(host):
    peer = join(host, view_camera={})
    before = host.process.resident_mb()
    # An unknown field inside the probe, which the echo has to carry back.
    padding = pb.CursorData(colors=bytes(100_000)).SerializeToString()
    probe = pb.TestDelay.FromString(pb.TestDelay(from_client=True).SerializeToString() + padding)

    def flood():
        with contextlib.suppress(OSError):
            for _ in range(3000):
                peer.send(test_delay=probe)

    with peer.stalled():
        flooder = threading.Thread(target=flood)
        flooder.start()
        host.process.wait_for_log("Connection closed: deadline has elapsed")
        assert host.process.resident_mb() - before < 100 * MEMORY_SCALE
    flooder.join()


def test_privacy_mode_is_for_one_peer_and_ends_with_its_permission(host):
    def state(peer):
        return peer.expect("misc.back_notification").privacy_mode_state

    owner, rival, files = join(host), join(host), join(host, file_transfer={})
    waiting = Peer(my_id="waiting")
    waiting.request_login()
    waiting_id = host.next_event("cm_add", peer_id="waiting")["id"]
    owner.misc(toggle_privacy_mode={"on": True})
    assert (state(owner), state(rival)) == (PRIVACY.PrvOnSucceeded, PRIVACY.PrvOnByOther)
    rival.wait_until_closed()
    files.sync()
    assert Peer().try_login("secret") == "Someone turns on privacy mode, exit"
    host.zq_cm_authorize(waiting_id)
    assert waiting.expect("login_response").error == "Someone turns on privacy mode, exit"

    switch(host, owner, "privacy_mode", False)
    assert state(owner) == PRIVACY.PrvOffByPeer
    owner.misc(toggle_privacy_mode={"on": True})
    assert state(owner) == PRIVACY.PrvOnFailedDenied

    old = join(host, version="1.2.3", option={"privacy_mode": YES})
    assert state(old) == PRIVACY.PrvOnSucceeded
    old.close()
    host.process.wait_for_log(f"#{old.id} connection loop exited")
    Peer().login()


def test_display_requests_survive_any_index_and_are_undone(host):
    host.display.run("xrandr", "--newmode", "800x600", 0, 800, 0, 0, 0, 600, 0, 0, 0)
    host.display.run("xrandr", "--addmode", "screen", "800x600")
    peer = join(host)
    for index in (-1, 1, 2**31 - 1, -(2**31)):
        peer.misc(switch_display={"display": index})
        assert peer.expect("misc.switch_display").display == 0
        peer.misc(capture_displays={"add": [index]})
        peer.misc(message_query={"switch_display": index})
        peer.misc(refresh_video_display=index)
        peer.misc(request_keyframe=index)
        peer.misc(change_display_resolution={"display": index, "resolution": {"width": 800, "height": 600}})
    peer.sync()
    assert host.display.screenshot().size == host.display.size

    peer.misc(change_resolution={"width": 800, "height": 600})
    changed = peer.expect("peer_info", lambda info: info.displays[0].width == 800).displays[0]
    assert (changed.original_resolution.width, changed.original_resolution.height) == host.display.size
    peer.close()
    wait_until(lambda: host.display.screenshot().size == host.display.size, "the resolution to be restored")


def test_a_capture_of_displays_that_have_all_gone_stops_no_picture(host):
    """As when the peer asks for a display just as it goes: the display shown goes on being streamed."""
    peer = join(host)
    peer.expect("video_frame")
    peer.misc(capture_displays={"set": [1, 5]})
    peer.sync()
    for colour in ("#e0c010", "#10c0e0", "#c01060"):
        count = len(peer.seen("video_frame"))
        peer.misc(video_received=True)
        host.display.fill(colour)
        wait_until(lambda: len(peer.seen("video_frame")) > count, f"a frame of {colour}")


def test_an_unanswered_chat_keeps_the_peer_on_show(host):
    peer = join(host)
    peer.misc(chat_message={"text": "anyone there?"})
    host.next_event("cm_chat", id=peer.id, text="anyone there?")
    peer.close()
    assert host.next_event("cm_remove", id=peer.id)["close"] is False


def test_stopping_the_service_sends_peers_away(host):
    peer, latecomer = join(host), Peer()
    latecomer.expect("hash")
    channel = Channel(host.profile)
    channel.ask("Options", channel.ask("Options") | {"stop-service": "Y"})
    assert peer.expect("misc.close_reason") == "Closed manually by the peer"
    host.process.wait_for_log("Exit direct access listen")

    # The notice is repeated once a cycle, not in a busy loop.
    latecomer.login()
    latecomer.expect("peer_info")
    latecomer.sync()


def test_a_silent_peer_is_dropped_and_an_answering_one_is_not(host):
    answering, silent = join(host), join(host)
    silent.answers_probes = False
    wait_until(silent.is_closed, timeout=90)
    answering.sync()
    host.process.wait_for_log(f"#{silent.id} Connection closed: Timeout")


def test_the_machine_stays_awake_for_any_session_and_the_display_for_a_desktop(host):
    files = join(host, file_transfer={})
    host.process.wait_for_log("new wakelock, require display on: false")
    viewer = join(host)
    host.process.wait_for_log("set wakelock display to true")
    viewer.close()
    host.process.wait_for_log("set wakelock display to false")
    host.zq_set_option("keep-awake-during-incoming-sessions", "N")
    host.process.wait_for_log("drop wakelock")
    files.sync()


def test_sessions_that_end_as_sessions_do_bring_no_warning(lab):
    """With all its servers, on a machine without IPv6, as many are."""
    Management(lab)
    host = Servers(lab).host(options={"direct-server": "Y"}, display=lab.display())
    host.process.wait_for_log("Direct server listening")
    ends = {
        "says goodbye": lambda peer: peer.misc(close_reason="Closed manually by the peer"),
        "vanishes": lambda peer: peer.close(),
        "is sent away by the local user": lambda peer: host.zq_cm_close(peer.id),
    }
    for end in ends.values():
        peer = join(host)
        end(peer)
        host.next_event("cm_remove", id=peer.id)
    host.process.wait_for_log("ipc to connection manager exit", times=len(ends))
    warnings = [line for line in host.process.log().splitlines() if " WARN " in line]
    assert warnings == [], "\n".join(warnings)
