"""What the session exports put on the wire and what the events say, with the test in the host's place."""

import base64
import contextlib
import functools
import re
import socket
import subprocess
import tempfile
import time
import tomllib
from pathlib import Path

import av
import numpy
import pytest
from google.protobuf import text_format
from harness import MEMORY_SCALE, UNDER_MEMORY_BOUND, program, raw, wait_until
from harness.coded_streams import (
    filler,
    h264_shown_out_of_order,
    h265_stating_one_picture,
    picture_parameters_repeated,
    user_data,
)
from harness.packing import zstd_of_repeated
from harness.peer import (
    DIRECT_PORT,
    FloodOfNames,
    frame,
    hostile_copies,
    read_frame,
    withstands_hostile_copies,
    writes_on_after_a_copy_fails,
)
from harness.waiting import PATIENCE

from message_pb2 import Message

# The test's host goes when the test does, and the controller, still running, sees it go.
pytestmark = pytest.mark.logs_errors("Connection closed: (Reset by the peer|Connection reset by peer)")

PEER_INFO = """
    hostname: "mac" platform: "Mac OS" version: "1.5.1"
    displays { width: 2560 height: 1440 scale: 1 } displays { x: -800 width: 800 height: 600 scale: 2 }
    resolutions { resolutions { width: 1280 height: 720 } }
    features { input_ack: true view_layers: true keyframe_request: true }"""

# How a session ends whose host sends more than it may.
MB = 1 << 20
TOO_BIG = "Too big packet"
TOO_LONG = "Invalid Message: a field is longer than its use allows"
TOO_MANY = "Invalid Message: a field holds more entries than its use allows"
TOO_MANY_IN_ALL = "Invalid Message: it holds more entries than its use allows"


def message(text):
    return text_format.Parse(text, Message())


class Host:
    def __init__(self, connection):
        connection.settimeout(PATIENCE)
        self.connection = connection
        self.input = connection.makefile("rb")

    def send(self, text):
        self.connection.sendall(frame(message(text).SerializeToString()))

    def send_message(self, message):
        self.connection.sendall(frame(message.SerializeToString()))

    def receive(self):
        packet = read_frame(self.input)
        return None if packet is None else Message.FromString(packet)

    def admit(self, controller):
        self.send(f"login_response {{ peer_info {{ {PEER_INFO} }} }}")
        controller.next_event("connected")


@pytest.fixture
def controller(lab):
    return lab.device("controller")


@pytest.fixture
def connect(controller):
    def connect():
        assert controller.zq_session_start("127.0.0.1", None)
        return Host(listener.accept()[0])

    with socket.create_server(("127.0.0.1", DIRECT_PORT)) as listener:
        listener.settimeout(PATIENCE)
        yield connect


def test_the_header_serves_a_c_program(lab):
    subprocess.run([program("plain_c_client")], env=lab.environment, check=True)


def test_each_export_sends_its_message(controller, connect):
    host = connect()
    assert not controller.zq_session_input_fence(1), "the host has not said yet that it answers fences"
    host.admit(controller)

    contact = {"id": 1, "x16": 2, "y16": 3, "pressure": 4, "tilt_x": 5, "tilt_y": 6, "rotation": 7}
    contact |= {"hover": False, "eraser": False, "barrel": True}
    calls = [
        (("key", "VK_RETURN", 9), "key_event { press: true control_key: Return modifiers: [Shift, Control] }"),
        (("key_event", "x", 1, 6), "key_event { down: true chr: 120 modifiers: [Alt, Meta] }"),
        (("key", "VK_UNHEARD_OF", 0),),
        (("text", "héllo"), 'key_event { seq: "héllo" }'),
        (("mouse", 1, 2, 10, -20), "mouse_event { mask: 17 x: 10 y: -20 }"),
        (
            ("mouse_precise", 2, 1, 1, 2, 3, 4, 5, 6, 7, 8),
            "mouse_event { mask: 10 x: 1 y: 2 zq_display: 3 zq_x16: 4 zq_y16: 5 zq_ref_w: 6 zq_ref_h: 7"
            " modifiers: Shift }",
        ),
        (("scroll", 1, 0, 0.0, 0.6),),
        (("scroll", 1, 0, 0.0, 2.6), "mouse_event { mask: 4 y: 3 zq_display: -1 }"),
        (("scroll", 0, 0, 0.0, 2.0), "mouse_event { mask: 3 y: 2 }"),
        (
            ("touch", 1, 2, 30, 40, [contact]),
            "pointer_device_event { zq_touch { pen: true display: 2 ref_width: 30 ref_height: 40"
            " contacts { id: 1 x16: 2 y16: 3 pressure: 4 tilt_x: 5 tilt_y: 6 rotation: 7 barrel: true } } }",
        ),
        (
            ("gamepad", 1, 2, 3, 4, 5, 6, 7, 8, True),
            "pointer_device_event { zq_gamepad { index: 1 buttons: 2 left_x: 3 left_y: 4 right_x: 5 right_y: 6"
            " left_trigger: 7 right_trigger: 8 removed: true } }",
        ),
        (("input_fence", 2**40), f"misc {{ input_fence: {2**40} }}"),
        (("clipboard_png", []),),
        (("clipboard_png", [65]), 'multi_clipboards { clipboards { format: ImagePng content: "A" } }'),
        (("clipboard_text", None), "multi_clipboards { clipboards {} }"),
        # The host would end the session at a copy larger than it takes.
        (("clipboard_text", "x" * (64 * MB + 1)),),
        (("switch_display", 1), "misc { switch_display { display: 1 } }", "misc { capture_displays { set: 1 } }"),
        (("capture_displays", [1, 0]), "misc { capture_displays { set: [1, 0] } }"),
        (
            ("view", *range(1, 12)),
            "misc { view_request { display: 1 x: 2 y: 3 width: 4 height: 5 ref_width: 6 ref_height: 7"
            " out_width: 8 out_height: 9 base_width: 10 base_height: 11 } }",
        ),
        (("mobile_resolution", 1), "misc { change_display_resolution { resolution { width: 1280 height: 720 } } }"),
        (("subscribe_focus_report", True),),
        (("request_keyframe", 1), "misc { request_keyframe: 1 }"),
        (("close",), 'misc { close_reason: "" }'),
    ]
    for (export, *arguments), *expected in calls:
        controller.call(f"zq_session_{export}", *arguments)
        for text in expected:
            assert host.receive() == message(text), export
    assert host.receive() is None


def test_each_report_of_the_host_becomes_its_event(controller, connect):
    host = connect()
    assert controller.next_event("connection") == {"direct": True, "secured": False, "stream": "TCP"}
    host.admit(controller)
    main, second = {"x": 0, "y": 0, "w": 2560, "h": 1440}, {"x": -800, "y": 0, "w": 800, "h": 600}
    assert controller.next_event("display") == {**main, "scale": 1}
    peer = {"current_display": 0, "displays": [main, second], "hostname": "mac", "platform": "Mac OS"}
    assert controller.next_event("peer_info") == peer

    nowhere = {"x": 0, "y": 0, "w": 0, "h": 0}
    focus = {"kind": "secure", "caret": {**nowhere, "h": 9}, "window": nowhere, "menu_bar": nowhere, "dock": nowhere}
    reports = [
        ("misc { switch_display { display: 1 x: -800 width: 800 height: 600 } }", "display", {**second, "index": 1}),
        ("", "display", {**second, "scale": 2}),
        ("peer_info { displays {} }", "displays", {"displays": [nowhere]}),
        (f"cursor_id: {2**64 - 1}", "cursor_id", {"id": str(2**64 - 1)}),
        ("cursor_position { x: 3 y: -4 }", "cursor_position", {"x": 3, "y": -4}),
        ("misc { focus_report { kind: Secure caret { h: 9 } } }", "focus", focus),
        (
            "misc { input_ack { seq: 1 host_time_ms: 2 frame: 3 still: true } }",
            "input_ack",
            {"seq": 1, "host_time_ms": 2, "frame": 3, "still": True},
        ),
        (
            "test_delay { last_delay: 12 target_bitrate: 3000 }",
            "quality",
            {"delay": 12, "target_bitrate": 3000, "speed": None, "fps": None, "codec": None},
        ),
        (
            'message_box { msgtype: "info" title: "Wrong Password" text: "new-version-of-{Up}-tip" }',
            "msgbox",
            {"title": "Wrong password", "text": "There is a new version of Up available", "link": "", "retry": False},
        ),
    ]
    for text, event, fields in reports:
        host.send(text)
        controller.next_event(event, **fields)
    assert controller.next_event("quality", delay=None)["speed"].endswith("kB/s")


def test_a_new_session_ends_the_old_one_in_silence(controller, connect):
    old = connect()
    old.admit(controller)
    assert not controller.zq_session_start("", None)
    assert controller.zq_session_input_fence(1), "an empty peer leaves the session alone"
    old.receive()

    new = connect()
    assert old.receive() == message('misc { close_reason: "" }')
    assert old.receive() is None
    new.admit(controller)
    assert not controller.seen("msgbox", type="error")


@pytest.mark.logs_errors("Connection closed: Too big packet")
def test_a_listener_cannot_make_the_controller_buffer_a_huge_first_frame(controller, connect):
    claimed = 512 << 20
    peak = controller.process.peak_mb()
    host = connect()
    # All of it, as the controller once took, in the four-byte header's form.
    with contextlib.suppress(OSError):
        host.connection.sendall(((claimed << 2) | 3).to_bytes(4, "little"))
        for _ in range(claimed >> 20):
            host.connection.sendall(bytes(1 << 20))
    grown = controller.process.peak_mb() - peak
    print(f"the controller's peak grew by {grown:.0f} MB")
    assert grown < 64 * MEMORY_SCALE, f"the controller's peak grew by {grown:.0f} MB"
    assert controller.next_event("msgbox", type="error")["text"] == "Too big packet"


def test_a_host_that_keeps_announcing_displays_cannot_flood_the_window(controller, connect):
    """The window hears of a change at once, and of a host that never stops changing them, a few times a second."""
    host = connect()
    host.admit(controller)

    def switch(width):
        return message(f"misc {{ switch_display {{ display: 1 x: -800 width: {width} height: 600 }} }}")

    def listing(width):
        return message(f"peer_info {{ displays {{ width: {width} height: 600 }} }}")

    def shown(width):
        controller.next_event("display", index=1, w=width)
        controller.next_event("display", w=width, scale=2)
        controller.next_event("displays", displays=[{"x": 0, "y": 0, "w": width, "h": 600}])

    delays = []
    for width in (801, 802, 803):
        time.sleep(1)
        started = time.monotonic()
        host.send_message(switch(width))
        host.send_message(listing(width))
        shown(width)
        delays.append(time.monotonic() - started)
    print(f"an honest change showed after {', '.join(f'{delay * 1000:.0f}' for delay in delays)} ms")
    assert sorted(delays)[1] < 0.1, f"an honest change showed after {delays} s"

    kinds = ("display", "displays")
    before = {kind: len(controller.seen(kind)) for kind in kinds}
    widths = range(1000, 1200)
    batch = b"".join(frame(news.SerializeToString()) for width in widths for news in (switch(width), listing(width)))
    started = time.monotonic()
    sent = 0
    while time.monotonic() - started < 5:
        host.connection.sendall(batch)
        sent += len(widths)
    # Whatever the host said last is what the window shows.
    host.send_message(switch(1500))
    host.send_message(listing(1500))
    shown(1500)
    elapsed = time.monotonic() - started
    events = {kind: len(controller.seen(kind)) - before[kind] for kind in kinds}
    print(f"{sent} announcements of each kind in {elapsed:.1f} s gave the window {events}")
    # A few times a second, and the switch is two events.
    assert events["display"] <= 2 * (10 * elapsed + 5) and events["displays"] <= 10 * elapsed + 5, events


# What the user chose for the host in an earlier session.
CHOSEN = """view_style = 'adaptive'
image_quality = 'best'

[custom_resolutions.0]
w = 1280
h = 720

[options]
codec-preference = 'vp9'
custom-fps = '60'
"""


def peer_file(controller, chosen=None):
    path = controller.profile.folder / "peers" / "127.0.0.1.toml"
    if chosen is not None:
        path.parent.mkdir(exist_ok=True)
        path.write_text(chosen)
    return path


def keeps_the_choices(path):
    stored = tomllib.loads(path.read_text())
    assert (stored["view_style"], stored["image_quality"]) == ("adaptive", "best")
    assert stored["custom_resolutions"] == {"0": {"w": 1280, "h": 720}}
    assert (stored["options"]["codec-preference"], stored["options"]["custom-fps"]) == ("vp9", "60")
    return stored


def host_notices(service_id, impl_key):
    opened, privacy = Message(), Message()
    opened.terminal_response.opened.success = True
    opened.terminal_response.opened.service_id = service_id
    privacy.misc.back_notification.privacy_mode_state = privacy.misc.back_notification.PrvOnSucceeded
    privacy.misc.back_notification.impl_key = impl_key
    return opened, privacy


@pytest.mark.logs_errors(f"Connection closed: {TOO_LONG}")
def test_what_the_host_says_is_kept_for_it_at_the_length_of_its_use(controller, connect):
    path = peer_file(controller, CHOSEN)
    peak = controller.process.peak_mb()
    # The last, of which each copy once cost as much again.
    for notice in [*host_notices("s" * (5 << 20), "k" * (5 << 20)), host_notices("s" * (64 << 20), "")[0]]:
        host = connect()
        host.admit(controller)
        host.send_message(notice)
        controller.next_event("msgbox", type="error", text=TOO_LONG)
    grown = controller.process.peak_mb() - peak
    print(f"the peer file holds {path.stat().st_size} bytes; the controller's peak grew by {grown:.0f} MB")
    assert path.stat().st_size < 64 << 10
    assert grown < 320 * MEMORY_SCALE, f"the controller's peak grew by {grown:.0f} MB"
    assert not controller.seen("msgbox", text="Enter privacy mode")

    # An honest host's are kept.
    host = connect()
    host.admit(controller)
    for notice in host_notices("ts_0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "privacy_mode_impl_virtual_display"):
        host.send_message(notice)
    controller.next_event("msgbox", text="Enter privacy mode")
    # The notice may be shown before the key is stored.
    options = wait_until(lambda: (held := keeps_the_choices(path)["options"]).get("privacy-mode-impl-key") and held)
    assert options["terminal-service-id"] == "ts_0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
    assert options["privacy-mode-impl-key"] == "privacy_mode_impl_virtual_display"

    connect().admit(controller)
    keeps_the_choices(path)


@pytest.mark.logs_errors(r"Failed to load config '.*/peers/127\.0\.0\.1\.toml': (Bad TOML|Larger than 4 MB).*; kept")
@pytest.mark.parametrize(
    "damaged",
    ["oops =\n" + CHOSEN, CHOSEN + "terminal-service-id = '" + "s" * (5 << 20) + "'\n"],
    ids=["a-broken-line", "as-an-earlier-version-left-it"],
)
def test_a_damaged_peer_file_keeps_the_rest_and_a_copy(controller, connect, damaged):
    path = peer_file(controller, damaged)
    connect().admit(controller)
    (copy,) = path.parent.glob("127.0.0.1.toml.damaged-*")
    assert (copy.read_text(), oct(copy.stat().st_mode & 0o777)) == (damaged, "0o600")
    keeps_the_choices(path)

    # Whole again, so the next session costs nothing more.
    connect().admit(controller)
    keeps_the_choices(path)
    assert len(list(path.parent.glob("127.0.0.1.toml.damaged-*"))) == 1


@functools.cache
def key_frame(width, height):
    """A VP9 key frame of a flat picture: small on the wire, and as large as any other once decoded."""
    encoder = av.CodecContext.create("libvpx-vp9", "w")
    encoder.width, encoder.height, encoder.pix_fmt = width, height, "yuv420p"
    encoder.options = {"deadline": "realtime", "cpu-used": "8"}
    grey = av.VideoFrame.from_ndarray(numpy.full((height * 3 // 2, width), 128, numpy.uint8), format="yuv420p")
    (packet,) = encoder.encode(grey) + encoder.encode(None)
    return bytes(packet)


def video_frame(display, data, key=True):
    message = Message()
    message.video_frame.display = display
    message.video_frame.vp9s.frames.add(key=key, data=data)
    return message


def test_a_host_cannot_swell_the_controller_by_naming_displays(controller, connect):
    """Each display decoded takes some 170 MB at this size; the controller asked for one."""
    named = 48
    peer = f'version: "1.5.1" platform: "Mac OS" {"displays { width: 3840 height: 2160 } " * named}'
    limit = 300 * MEMORY_SCALE
    key = key_frame(3840, 2160)

    def flood(host, displays, rounds=3):
        for _ in range(rounds):
            for display in displays:
                host.send_message(video_frame(display, key))
                assert controller.process.peak_mb() < limit, f"after a frame for display {display}"
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            assert controller.process.peak_mb() < limit, "while the frames were decoded"
            time.sleep(0.05)

    for attempt in range(2):  # The second is a new session, while the first one's frames may still be decoded.
        host = connect()
        host.send(f"login_response {{ peer_info {{ {peer} }} }}")
        controller.next_event("connected")
        flood(host, range(named))
        host.send(f"peer_info {{ {peer} }}")  # Announced again, which asks for nothing.
        flood(host, [1000, 1001, 70000, 2**31 - 1, -1, *range(named - 1, 0, -1)])
        wait_until(lambda: controller.frame_count(0) > 0, "the display that the controller shows")
        assert [display for display in range(1, named) if controller.frame_count(display)] == []
        print(f"attempt {attempt}: the controller's peak is {controller.process.peak_mb():.0f} MB")


def capturing(controller, connect, named, captured):
    """A host of `named` 4K displays, of which the controller asks for those `captured`."""
    host = connect()
    host.send(f'login_response {{ peer_info {{ {"displays { width: 3840 height: 2160 } " * named} }} }}')
    controller.next_event("connected")
    controller.zq_session_capture_displays(list(captured))
    time.sleep(0.2)  # Before the frames, which are dropped for a display not yet asked for.
    return host


def displays_shown(controller, named):
    return [display for display in range(named) if controller.frame_count(display)]


def test_displays_that_the_controller_asks_for_share_one_budget(controller, connect):
    """However many it asks for, a few large screens' worth is decoded at once."""
    named = 16
    host = capturing(controller, connect, named, range(named))
    key = key_frame(3840, 2160)
    for _ in range(3):
        for display in range(named):
            host.send_message(video_frame(display, key))
            assert controller.process.peak_mb() < 1000 * MEMORY_SCALE, f"after a frame for display {display}"

    # Which displays get their share depends on which decode thread comes first.
    wait_until(lambda: displays_shown(controller, named), "a display")
    time.sleep(1)
    shown = displays_shown(controller, named)
    print(f"shown: {shown}; the controller's peak is {controller.process.peak_mb():.0f} MB")
    assert 1 <= len(shown) <= 4


H26X = {
    "h264s": ("libx264", {"preset": "ultrafast", "tune": "zerolatency"}),
    "h265s": ("libx265", {"preset": "ultrafast", "tune": "zerolatency", "x265-params": "log-level=error"}),
}


@functools.cache
def h26x_key_frame(member, width, height):
    """An H.264 or H.265 key frame of a flat picture, whose sequence parameters state its size."""
    name, options = H26X[member]
    encoder = av.CodecContext.create(name, "w")
    encoder.width, encoder.height, encoder.pix_fmt, encoder.options = width, height, "yuv420p", options
    grey = av.VideoFrame.from_ndarray(numpy.full((height * 3 // 2, width), 128, numpy.uint8), format="yuv420p")
    (packet,) = encoder.encode(grey) + encoder.encode(None)
    return bytes(packet)


def coded_frame(member, display, data, key=True):
    message = Message()
    message.video_frame.display = display
    getattr(message.video_frame, member).frames.add(key=key, data=data)
    return message


@pytest.mark.parametrize("member", H26X)
def test_a_host_cannot_make_the_controller_decode_huge_h26x_pictures(controller, connect, member):
    """Seven displays asked for: five get key frames that state 8192x8192, one shows a small picture and then gets
    such frames not marked as key frames, and the last is honest and must keep showing."""
    named, honest, turncoat = 8, 6, 5
    host = capturing(controller, connect, named, range(named - 1))
    small, huge = h26x_key_frame(member, 640, 360), h26x_key_frame(member, 8192, 8192)
    host.send_message(coded_frame(member, turncoat, small))
    wait_until(lambda: controller.frame_count(turncoat) > 0, "the small picture")

    process, limit = controller.process, 300 * MEMORY_SCALE
    refusing = {f"decode-{display}" for display in range(turncoat + 1)}
    cpu, refusing_cpu, started = process.cpu_seconds(), process.cpu_seconds(refusing), time.monotonic()
    shown, peak, hostile, honest_due = controller.frame_count(honest), 0, 0, started
    while (now := time.monotonic()) - started < 4:
        for display in range(turncoat + 1):
            host.send_message(coded_frame(member, display, huge, key=display != turncoat))
            hostile += 1
        if now >= honest_due:
            host.send_message(coded_frame(member, honest, small))
            honest_due = now + 1 / 30
        peak = max(peak, process.peak_mb())
        if peak > limit:
            break
    elapsed = time.monotonic() - started
    cores = (process.cpu_seconds() - cpu) / elapsed
    refusing_cores = (process.cpu_seconds(refusing) - refusing_cpu) / elapsed
    figures = f"{cores:.1f} cores, {refusing_cores:.1f} of them on the hostile displays"
    print(f"{hostile} hostile frames: the controller's peak is {peak:.0f} MB; it took {figures}")
    assert peak < limit, f"the controller's peak is {peak:.0f} MB"
    # Reading what the host sends as fast as it can takes most of a core on its own.
    assert refusing_cores < 1 and cores < 2.5, figures
    wait_until(lambda: controller.frame_count(honest) > shown + 10, "the honest display's pictures")
    assert [display for display in range(turncoat) if controller.frame_count(display)] == []


# Inter frames that state 8192x8192 and 6144x6144 of their own, which the library's encoder made after it had been
# given 8192x8192 and then ever smaller sizes down to 512x512, with every reference replaced each time (as
# studio::Vp9Stream does). At these sizes the encoder takes 4.5 GB, too much for a test to make them itself.
VP9_INTER_8192 = base64.b64decode(
    "hwECQD/+P/4z8cEg4M/w8ACYcM4///f+H5t/9vlg8QeCQlWgAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAA"
    "AAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+"
    "ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppox"
    "AAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAAAAU+ppoxAAAA"
    "AAU+ppoxAAAAAAU+ppoxAD6mmjEA"
)
VP9_INTER_6144 = base64.b64decode(
    "hwECQC/+L/4T8cEg4M/w4AEwcM4///f+H5t/9vlg8QeCQlWgAAAAAAU+pppisAAAAAU+pppisAAAAAU+pppisAAAAAU+pppisAAA"
    "AAU+pppisAAAAAU+pppisAAAAAU+pppisAAAAAU+pppisAAAAAU+pppisAAAAAU+pppisAAAAAU+pppisAAAAAU+pppisAAAAAU+"
    "pppisAAAAAU+pppisAAAAAU+pppisD6mmmKw"
)
# Where the size stands in a key frame of profile 0, and in an inter frame like those above, which is shown and
# resets no probabilities.
KEY_SIZE_AT, INTER_SIZE_AT = 36, 31


def stating(frame, at, width, height):
    """`frame` with the size that its header states at bit `at` replaced."""
    shift = len(frame) * 8 - at - 32
    bits, mask = int.from_bytes(frame, "big"), (2**32 - 1) << shift
    return (bits & ~mask | ((width - 1) << 16 | height - 1) << shift).to_bytes(len(frame), "big")


def superframe(*frames):
    """One packet of these frames, with the index that lists them."""
    marker = bytes([0xC8 | len(frames) - 1])  # Two bytes for each length.
    return b"".join(frames) + marker + b"".join(len(frame).to_bytes(2, "little") for frame in frames) + marker


def test_every_vp9_frame_that_states_a_size_is_held_to_the_budget(controller, connect):
    """After key frames of 512x512 on two displays: inter frames that state ever larger sizes, one for each display,
    and a key frame too large behind an honest one in one packet. Each costs the controller under 512 MB, and the
    honest frames after it are shown."""
    assert int.from_bytes(VP9_INTER_8192, "big") >> len(VP9_INTER_8192) * 8 - INTER_SIZE_AT - 32 & 2**32 - 1 == (
        8191 << 16 | 8191
    )
    host = connect()
    host.send(f'login_response {{ peer_info {{ {"displays { width: 3840 height: 2160 } " * 2} }} }}')
    controller.next_event("connected")
    controller.zq_session_capture_displays([0, 1])
    honest, small = key_frame(512, 512), key_frame(640, 360)
    too_large = stating(small, KEY_SIZE_AT, 16384, 16384)
    assert too_large != small and len(too_large) == len(small)
    shapes = {
        "inter frames of 8192, 12288 and 16384": [
            (0, stating(VP9_INTER_8192, INTER_SIZE_AT, side, side)) for side in (8192, 12288, 16384)
        ],
        "an inter frame of 6144x6144 on each display": [(0, VP9_INTER_6144), (1, VP9_INTER_6144)],
        "16384x16384 behind 640x360": [(0, superframe(small, too_large))],
    }

    def show_honest():
        for display in (0, 1):
            shown = controller.frame_count(display)
            host.send_message(video_frame(display, honest))
            wait_until(lambda: controller.frame_count(display) > shown, f"an honest picture on display {display}")

    show_honest()
    process = controller.process
    level, costs = process.peak_mb(), {}
    for name, frames in shapes.items():
        process.reset_peak()
        for display, data in frames:
            host.send_message(video_frame(display, data, key=data.startswith(small)))
        show_honest()  # Frames of a display are decoded in their order.
        costs[name] = process.peak_mb() - level
        print(f"{name}: {costs[name]:.0f} MB above the controller's level of {level:.0f} MB")
    assert all(cost < 512 * MEMORY_SCALE for cost in costs.values()), costs


@functools.cache
def vp9_resizing():
    """An honest stream that becomes smaller without a key frame, as the library's encoder makes it when it is given
    a new size."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.check_call([program("vp9_frames"), folder])
        return [(Path(folder) / f"resizing-{index}").read_bytes() for index in range(10)]


def test_a_host_that_changes_its_vp9_size_without_a_key_frame_is_shown(controller, connect):
    host = connect()
    host.admit(controller)
    for index, data in enumerate(vp9_resizing()):
        host.send_message(video_frame(0, data, key=index == 0))
        wait_until(lambda: controller.frame_count() > index, f"picture {index}")
    newest = controller.call("picture", 0)
    assert (newest["width"], newest["height"]) == (640, 360)

# The encoders and settings closest to those of our own hosts, by the member of the frame that carries their codec.
ENCODERS = {
    "vp8s": ("libvpx", {"deadline": "realtime", "cpu-used": "16"}),
    "vp9s": ("libvpx-vp9", {"deadline": "realtime", "cpu-used": "8"}),
    "av1s": ("libaom-av1", {"usage": "realtime", "cpu-used": "8"}),
    **H26X,
}
EIGHT_K = (7680, 4320)


@functools.cache
def moving_square(member, width, height, count, params=None, pixels="yuv420p", options=None):
    """A grey picture in which a square moves, one key frame and then frames that refer to it. With `options`, pairs
    that replace the encoder's own, every frame after the first is made an inter frame."""
    name, own = ENCODERS[member]
    encoder = av.CodecContext.create(name, "w")
    encoder.width, encoder.height, encoder.pix_fmt, encoder.gop_size = width, height, pixels, 10 * count
    encoder.options = dict(options) if options else {**own, "x264-params": params} if params else own
    packets = []
    for index in range(count):
        picture = numpy.full((height * 3 // 2, width), 128, numpy.uint8)
        picture[64:128, 64 + 16 * index : 128 + 16 * index] = 255
        frame = av.VideoFrame.from_ndarray(picture, format="yuv420p").reformat(format=pixels)
        if options and index:
            frame.pict_type = av.video.frame.PictureType.P
        packets += encoder.encode(frame)
    packets += encoder.encode(None)
    return [(bytes(packet), packet.is_keyframe) for packet in packets]


def shows_at_a_bounded_cost(controller, host, member, packets, display=0):
    """Sends the frames to a display, and gives the controller's peak above its level and how many it showed."""
    process = controller.process
    before = process.steady_mb()
    process.reset_peak()
    shown = controller.frame_count(display)
    for data, key in packets:
        host.send_message(coded_frame(member, display, data, key))
    host.send('message_box { msgtype: "info" title: "Note" text: "after the frames" }')
    controller.next_event("msgbox", text="after the frames")
    with contextlib.suppress(TimeoutError):
        wait_until(lambda: controller.frame_count(display) >= shown + len(packets), timeout=10)
    time.sleep(0.5)  # Those that are shown at all are shown by now.
    return before, process.peak_mb() - before, controller.frame_count(display) - shown


# Above its level, an honest 4:2:0 stream of one 8K screen costs the controller some 870 MB in the costliest codec,
# VP9, a few frames in.
VIDEO_BOUND_MB = 900
# And no more than this on the video of one session, whatever the host sends: its decoders hold no more than the
# session's budget, and the honest VP9 stream of 4:4:4 pictures at 8K, some 1,010 MB, fits.
DECODING_BOUND_MB = 1100


@pytest.mark.parametrize("member", ENCODERS)
def test_an_honest_8k_stream_of_every_codec_is_shown_within_the_bound(controller, connect, member):
    host = connect()
    host.admit(controller)
    before, peak, shown = shows_at_a_bounded_cost(controller, host, member, moving_square(member, *EIGHT_K, 4))
    print(f"{member}: {shown} of 4 pictures shown; the controller's peak is {peak:.0f} MB above {before:.0f} MB")
    assert shown == 4
    assert peak < VIDEO_BOUND_MB * MEMORY_SCALE


# Where the references that a frame replaces stand in an inter frame of profile 0 that is shown and resets no
# probabilities, as those of the library's encoder are.
INTER_REFRESH_AT = 10


def refreshing(frame, slots):
    """`frame` replacing the references in `slots`, a mask of the eight, in place of those it named."""
    shift = len(frame) * 8 - INTER_REFRESH_AT - 8
    bits = int.from_bytes(frame, "big")
    return (bits & ~(0xFF << shift) | slots << shift).to_bytes(len(frame), "big")


def eight_pictures_kept(width, height, pixels="yuv420p"):
    """A stream whose inter frames each put their picture in another of the eight reference slots, so that the
    decoder keeps eight pictures where the encoder kept three."""
    (key, is_key), *inters = moving_square("vp9s", width, height, 8, pixels=pixels)
    assert is_key and len(inters) == 7
    first_byte = 0xA6 if pixels == "yuv444p" else 0x86  # Profile 1 or 0.
    for data, _ in inters:
        shift = len(data) * 8 - INTER_REFRESH_AT - 8
        assert data[0] == first_byte and int.from_bytes(data, "big") >> shift & 0xFF in (1, 3), "not laid out as thought"
    return key, [refreshing(data, 1 << slot) for slot, (data, _) in enumerate(inters, 1)]


@pytest.mark.parametrize("packed", [False, True], ids=["a-frame-a-packet", "in-one-superframe"])
def test_a_vp9_stream_that_fills_every_reference_slot_is_dropped_as_its_pictures_pass_the_budget(
    controller, connect, packed
):
    """Eight distinct pictures at 8K pass the budget, whether they come in a packet each or all in one: the display
    is dropped as the decoder allocates the one too many. An honest stream after it is shown."""
    host = connect()
    host.admit(controller)
    key, inters = eight_pictures_kept(*EIGHT_K)
    packets = [(key, True), *([(superframe(*inters), False)] if packed else [(data, False) for data in inters])]
    before, peak, shown = shows_at_a_bounded_cost(controller, host, "vp9s", packets)
    print(f"{shown} of {len(packets)} pictures shown; the controller's peak is {peak:.0f} MB above {before:.0f} MB")
    assert shown < len(packets)
    assert peak < DECODING_BOUND_MB * MEMORY_SCALE

    _, _, shown = shows_at_a_bounded_cost(controller, host, "vp9s", moving_square("vp9s", 1280, 720, 4))
    assert shown == 4, "the honest pictures that follow"


def to_displays(controller, connect, member, packets, named=4):
    """Sends the frames to each of `named` displays asked for, in turn, and gives how many pictures each showed and the
    controller's peak above its level."""
    host = capturing(controller, connect, named, range(named))
    process = controller.process
    before = process.steady_mb()
    process.reset_peak()
    for data, key in packets:
        for display in range(named):
            host.send_message(coded_frame(member, display, data, key))
    host.send('message_box { msgtype: "info" title: "Note" text: "after the frames" }')
    controller.next_event("msgbox", text="after the frames")
    with contextlib.suppress(TimeoutError):
        wait_until(lambda: all(controller.frame_count(display) == len(packets) for display in range(named)), timeout=10)
    time.sleep(0.5)  # Those that are shown at all are shown by now.
    shown, peak = [controller.frame_count(display) for display in range(named)], process.peak_mb() - before
    print(f"pictures shown on each display: {shown}; the controller's peak is {peak:.0f} MB above {before:.0f} MB")
    return shown, peak, host


def test_the_vp9_streams_of_all_displays_that_fill_every_slot_share_one_budget(controller, connect):
    """Four displays asked for, each sent a 4K stream that keeps eight pictures: not all of them are decoded."""
    key, inters = eight_pictures_kept(3840, 2160)
    shown, peak, _ = to_displays(controller, connect, "vp9s", [(key, True), *((data, False) for data in inters)])
    assert shown.count(8) < len(shown)
    assert peak < DECODING_BOUND_MB * MEMORY_SCALE


DROPPED = "display #0 dropped: its pictures would pass what the session may decode at once"


def test_a_stream_that_keeps_many_pictures_is_dropped_as_they_pass_the_budget(controller, connect):
    """An 8K picture fits the budget, but not sixteen kept for reference, whether the stream starts so or turns so: the
    display is dropped as the decoder allocates the one too many, as any that would pass the budget is, what it held
    is given back, and the session goes on."""
    host = connect()
    host.admit(controller)
    hostile = moving_square("h264s", *EIGHT_K, 20, params="ref=16")
    window_copy = EIGHT_K[0] * EIGHT_K[1] * 4 / MB  # Of the last picture shown.
    for honest_first in (False, True):
        if honest_first:  # Whose last picture the window keeps.
            assert shows_at_a_bounded_cost(controller, host, "h264s", moving_square("h264s", *EIGHT_K, 4))[2] == 4
        drops = controller.process.log().count(DROPPED)
        before, peak, shown = shows_at_a_bounded_cost(controller, host, "h264s", hostile)
        dropped = controller.process.log().count(DROPPED) > drops
        kept = window_copy if shown and not honest_first else 0
        with contextlib.suppress(TimeoutError):
            wait_until(lambda: controller.process.resident_mb() - before < (50 + kept) * MEMORY_SCALE, timeout=10)
        after = controller.process.resident_mb() - before
        print(f"{'after an honest stream, ' if honest_first else ''}{shown} of {len(hostile)} pictures shown; the "
              f"controller's peak is {peak:.0f} MB above {before:.0f} MB, then {after:.0f} MB; dropped: {dropped}")
        assert shown < len(hostile)
        assert peak < DECODING_BOUND_MB * MEMORY_SCALE
        # A loop that falls behind asks the host to start over, and the frames that wait are not decoded: the
        # decoder then holds what it took, within the budget, until its display is dropped or the session ends.
        if dropped and MEMORY_SCALE == 1:  # Sanitizers keep freed memory for a while.
            assert after < 50 + kept

    honest = moving_square("h264s", 1280, 720, 4)
    _, _, shown = shows_at_a_bounded_cost(controller, host, "h264s", honest)
    assert shown == 4, "the honest pictures that follow"


def test_the_pictures_that_the_decoders_of_all_displays_keep_share_one_budget(controller, connect):
    """Four displays asked for, each sent a 4K stream that keeps sixteen pictures: not all of them fit."""
    packets = moving_square("h264s", 3840, 2160, 20, params="ref=16")
    shown, peak, _ = to_displays(controller, connect, "h264s", packets)
    assert min(shown) < len(packets)
    assert peak < DECODING_BOUND_MB * MEMORY_SCALE


# Every frame an inter frame whose slices state the order of their pictures, as a stream without B frames would not.
X264_ALL_INTER = (("preset", "ultrafast"), ("x264-params", "bframes=1:b-adapt=0:ref=1"))
X265_REFERENCES = (("preset", "ultrafast"), ("x265-params", "log-level=error:bframes=0:ref=8"))


def held_to_reorder(width, height, pixels="yuv420p"):
    """Pictures that the decoder holds back fifteen at a time, to put them in an order that their stream never
    bounded."""
    return h264_shown_out_of_order(moving_square("h264s", width, height, 40, pixels=pixels, options=X264_ALL_INTER))


def every_slot_filled(width, height, pixels):
    key, inters = eight_pictures_kept(width, height, pixels)
    return [(key, True), *((data, False) for data in inters)]


@functools.cache
def av1_every_slot(width, height, superres=False):
    """A stream of 4:4:4 pictures whose inter frames each put their picture in another of the eight reference slots,
    the last in the key frame's, so that the decoder keeps eight distinct pictures while it makes a ninth. With
    `superres` each is coded at half its width, and the decoder makes it at that width before it widens it."""
    with tempfile.TemporaryDirectory() as folder:
        made = [program("av1_slots"), folder, str(width), str(height), *(["superres"] if superres else [])]
        subprocess.run(made, check=True, stdout=subprocess.DEVNULL)
        return [((Path(folder) / f"frame-{index}").read_bytes(), index == 0) for index in range(9)]


# What the headers of these streams say undersells what their decoders hold, or did when an 8-bit 4:4:4 picture was
# priced as if it were 4:2:0. By the member that carries their codec, the displays sent them, and their frames.
UNDERSOLD_STREAMS = {
    "h264-held-to-reorder-8k": ("h264s", 1, lambda: held_to_reorder(*EIGHT_K)),
    "h264-held-to-reorder-8k-444": ("h264s", 1, lambda: held_to_reorder(*EIGHT_K, "yuv444p")),
    "h264-held-to-reorder-four-4k": ("h264s", 4, lambda: held_to_reorder(3840, 2160)),
    "h264-high-10-held-to-reorder-8k": ("h264s", 1, lambda: held_to_reorder(*EIGHT_K, "yuv420p10le")),
    "h265-more-references-than-stated-8k-444": (
        "h265s",
        1,
        lambda: h265_stating_one_picture(
            moving_square("h265s", *EIGHT_K, 16, pixels="yuv444p", options=X265_REFERENCES)
        ),
    ),
    "h264-444-8-references-8k": ("h264s", 1, lambda: moving_square("h264s", *EIGHT_K, 20, "ref=8", "yuv444p")),
    "h264-444-16-references-6144": ("h264s", 1, lambda: moving_square("h264s", 6144, 3456, 20, "ref=16", "yuv444p")),
    "h264-444-8-references-four-4k": ("h264s", 4, lambda: moving_square("h264s", 3840, 2160, 20, "ref=8", "yuv444p")),
    "vp9-444-every-slot-6560": ("vp9s", 1, lambda: every_slot_filled(6560, 3690, "yuv444p")),
    "av1-444-every-slot-8k": ("av1s", 1, lambda: av1_every_slot(*EIGHT_K)),
    "av1-444-every-slot-8k-superres": ("av1s", 1, lambda: av1_every_slot(*EIGHT_K, superres=True)),
    # The largest whose nine pictures all fit the budget, and so the costliest that is decoded whole.
    "av1-444-every-slot-7168": ("av1s", 1, lambda: av1_every_slot(7168, 4032)),
    "av1-444-every-slot-four-4k": ("av1s", 4, lambda: av1_every_slot(3840, 2160)),
}


# A frame whose picture is held back gives none, which counts as a failed frame; a picture that can't be shown is one,
# and so are the frames after it that refer to what was refused.
@pytest.mark.logs_errors(
    "Failed to handle video frame, fail counter", "decode first frame failed", "handle video frame error, "
)
@pytest.mark.parametrize("shape", UNDERSOLD_STREAMS)
def test_what_the_decoders_hold_is_counted_as_they_take_it(controller, connect, shape):
    """Whatever a stream's headers say, what its decoders allocate is held to the session's budget, on one display or
    four, and an honest stream after it is shown."""
    member, named, made = UNDERSOLD_STREAMS[shape]
    packets = made()
    if named == 1:
        host = connect()
        host.admit(controller)
        before, peak, shown = shows_at_a_bounded_cost(controller, host, member, packets)
        print(f"{shape}: {shown} of {len(packets)} pictures shown; the peak is {peak:.0f} MB above {before:.0f} MB")
    else:
        shown, peak, host = to_displays(controller, connect, member, packets, named)
        print(f"{shape}: the peak is {peak:.0f} MB above the level")
    # Samples of more than 8 bits are refused before any picture of them is allocated.
    assert peak < (50 if "high-10" in shape else DECODING_BOUND_MB) * MEMORY_SCALE

    # The displays that were not dropped hold what they took until a smaller key frame gives it back, so they are
    # sent the honest stream first.
    honest = moving_square(member, 1280, 720, 4)
    for display in sorted(range(named), key=lambda display: -shown[display] if named > 1 else 0):
        _, _, shown_now = shows_at_a_bounded_cost(controller, host, member, honest, display)
        assert shown_now == 4, f"the honest pictures that follow on display {display}"


def leb128(value):
    """A size as an AV1 unit's header gives it."""
    out = bytearray()
    while True:
        out.append(value & 0x7F | (0x80 if value >> 7 else 0))
        value >>= 7
        if not value:
            return bytes(out)


def with_t35_metadata(temporal_unit, size):
    """`temporal_unit` with an ITU-T T.35 metadata unit of `size` bytes after its temporal delimiter: captions or
    other data registered by country, which a decoder hands on with the pictures that it decodes after it."""
    delimiter = b"\x12\x00"
    assert temporal_unit.startswith(delimiter), "not laid out as thought"
    payload = b"\x04" + b"\xb5" + b"\x55" * size + b"\x80"  # Its kind, a country, the data and the trailing bit.
    return delimiter + b"\x2a" + leb128(len(payload)) + payload + temporal_unit[len(delimiter) :]


def one_at_a_time(controller, host, member, packets, displays):
    """Sends each frame to each display once the one before it is shown or given up on, so that no frame is dropped
    unseen behind another; gives how many pictures each display showed."""
    before = [controller.frame_count(display) for display in displays]

    def shown():
        return [controller.frame_count(display) - count for display, count in zip(displays, before)]

    for sent, (data, key) in enumerate(packets, 1):
        for display in displays:
            host.send_message(coded_frame(member, display, data, key))
        with contextlib.suppress(TimeoutError):
            wait_until(lambda: min(shown()) >= sent, timeout=3)
    return shown()


# By the displays sent it, and the size of its pictures.
CARRYING_METADATA = {
    "four-displays": (4, (640, 360)),
    "one-display-8k-444": (1, EIGHT_K),
}


@pytest.mark.logs_errors(
    "Failed to handle video frame, fail counter", "decode first frame failed", "handle video frame error, "
)
@pytest.mark.parametrize("shape", CARRYING_METADATA)
def test_the_metadata_of_an_av1_stream_costs_the_controller_nothing_that_stays(controller, connect, shape):
    """Each temporal unit carries 40 MB of metadata, and its pictures fill every reference slot, each of which would
    keep the metadata of its own unit: what the controller holds stays within the bound, and after honest key frames
    returns to its level."""
    named, (width, height) = CARRYING_METADATA[shape]
    packets = [(with_t35_metadata(data, 40 * MB), key) for data, key in av1_every_slot(width, height)]
    host = capturing(controller, connect, named, range(named))
    level = controller.process.steady_mb()
    controller.process.reset_peak()
    shown = one_at_a_time(controller, host, "av1s", packets, range(named))
    peak = controller.process.peak_mb() - level

    honest = moving_square("av1s", 640, 360, 4)
    for display in range(named):
        assert shows_at_a_bounded_cost(controller, host, "av1s", honest, display)[2] == 4, f"display {display}"
    with contextlib.suppress(TimeoutError):
        wait_until(lambda: controller.process.resident_mb() - level < 100 * MEMORY_SCALE, timeout=10)
    after = controller.process.resident_mb() - level
    print(f"{shape}: pictures shown {shown} of {len(packets)}; the controller's peak is {peak:.0f} MB above its level "
          f"of {level:.0f} MB, and {after:.0f} MB after honest frames")
    assert peak < DECODING_BOUND_MB * MEMORY_SCALE
    assert after < 100 * MEMORY_SCALE


@pytest.mark.logs_errors(
    "Failed to handle video frame, fail counter", "decode first frame failed", "handle video frame error, "
)
def test_an_av1_frame_of_more_units_than_an_honest_one_holds_is_refused_and_the_next_key_frame_shown(
    controller, connect
):
    host = connect()
    host.admit(controller)
    honest = moving_square("av1s", 640, 360, 4)
    (key, is_key), *_ = honest
    assert is_key
    padding = b"\x7a\x00"  # A unit of padding, of no bytes.
    host.send_message(coded_frame("av1s", 0, key + padding * 100_000))
    controller.process.wait_for_log("handle video frame error, dav1d: more units than an honest frame of its pictures")
    assert controller.frame_count(0) == 0
    assert shows_at_a_bounded_cost(controller, host, "av1s", honest)[2] == 4, "the honest pictures that follow"


def test_an_honest_vp9_444_stream_at_8k_is_shown_within_the_bound(controller, connect):
    host = connect()
    host.admit(controller)
    before, peak, shown = shows_at_a_bounded_cost(
        controller, host, "vp9s", moving_square("vp9s", *EIGHT_K, 6, pixels="yuv444p")
    )
    print(f"{shown} of 6 pictures shown; the controller's peak is {peak:.0f} MB above {before:.0f} MB")
    assert shown == 6
    assert peak < DECODING_BOUND_MB * MEMORY_SCALE


def preceded(packets, prefix, first_only=False):
    """The packets with `prefix` before each, or before the first alone."""
    return [(prefix + data if index == 0 or not first_only else data, key) for index, (data, key) in enumerate(packets)]


def honest_small(member):
    return moving_square(member, 640, 360, 4)


def stating_with_picture_parameters_repeated(member, size, copies):
    """A key frame whose parameters state a picture of `size`, its picture parameters repeated `copies` times: units
    that the decoder needs, nearly as many as an honest packet of so large a picture may hold slices."""
    return [(picture_parameters_repeated(h26x_key_frame(member, *size), copies, member == "h265s"), True)]


# What else than their pictures these streams hold, which no decoder needs, before the packets of an honest stream; or
# as many units as a picture that their parameters state could be made of. By the member that carries their codec, the
# displays sent them, and their packets.
BESIDES_PICTURES = {
    "h264-100000-fillers-before-the-first": (
        "h264s",
        1,
        lambda: preceded(honest_small("h264s"), filler(False) * 100_000, first_only=True),
    ),
    "h264-200000-fillers-before-each": ("h264s", 1, lambda: preceded(honest_small("h264s"), filler(False) * 200_000)),
    "h264-a-million-fillers-in-one-packet": (
        "h264s",
        1,
        lambda: preceded(honest_small("h264s"), filler(False) * 1_000_000, first_only=True),
    ),
    "h265-200000-fillers-before-each": ("h265s", 1, lambda: preceded(honest_small("h265s"), filler(True) * 200_000)),
    "h264-100000-fillers-before-each-on-four-displays": (
        "h264s",
        4,
        lambda: preceded(honest_small("h264s"), filler(False) * 100_000),
    ),
    "h264-100000-user-data-messages-before-each-of-16-references": (
        "h264s",
        1,
        lambda: preceded(moving_square("h264s", 640, 368, 20, "ref=16"), user_data(False, 100_000, 16)),
    ),
    "h265-100000-user-data-messages-before-each-of-8-references": (
        "h265s",
        1,
        lambda: preceded(
            moving_square("h265s", 640, 368, 12, options=X265_REFERENCES), user_data(True, 100_000, 16)
        ),
    ),
    "h264-50-mb-of-user-data-before-each-of-16-references-at-5760": (
        "h264s",
        1,
        lambda: preceded(moving_square("h264s", 5760, 3240, 20, "ref=16"), user_data(False, 1, 50 << 20)),
    ),
    "h264-40-mb-of-user-data-before-each-of-16-references-on-two-displays": (
        "h264s",
        2,
        lambda: preceded(moving_square("h264s", 640, 368, 20, "ref=16"), user_data(False, 1, 40 << 20)),
    ),
    "h264-100000-picture-parameters-in-an-8k-key-frame": (
        "h264s",
        1,
        lambda: stating_with_picture_parameters_repeated("h264s", EIGHT_K, 100_000),
    ),
    "h264-30000-picture-parameters-in-a-4k-key-frame-on-four-displays": (
        "h264s",
        4,
        lambda: stating_with_picture_parameters_repeated("h264s", (3840, 2160), 30_000),
    ),
}


# A sanitized decoder takes many seconds over a packet of so many units, and a sanitizer's allocator keeps back the
# memory that these tests see given back.
CROWDED_UNDER_SANITIZERS = pytest.mark.skipif(MEMORY_SCALE > 1, reason="too slow and too costly under a sanitizer")


@pytest.mark.parametrize(
    "shape",
    [pytest.param(shape, marks=CROWDED_UNDER_SANITIZERS) if "picture-parameters" in shape else shape
     for shape in BESIDES_PICTURES],
)
def test_what_a_stream_holds_besides_its_pictures_costs_the_controller_nothing_to_keep(controller, connect, shape):
    """Filler and supplemental information that no picture needs cost the controller nothing while a stream holds
    them, on one display or several, nor after it, once honest pictures follow; nor, once those follow, does a packet of
    as many units as its stated picture could hold; and the pictures are shown."""
    member, named, made = BESIDES_PICTURES[shape]
    packets = made()
    process = controller.process
    level = process.steady_mb()
    # Where a stream costs gigabytes, its allocations fail before the machine slows down.
    bounded = process.address_space_bound(3 << 10) if MEMORY_SCALE == 1 else contextlib.nullcontext()
    with bounded:
        if named == 1:
            host = connect()
            host.admit(controller)
            _, peak, shown = shows_at_a_bounded_cost(controller, host, member, packets)
            shown = [shown]
        else:
            shown, peak, host = to_displays(controller, connect, member, packets, named)
    honest = honest_small(member)
    shown_after = [shows_at_a_bounded_cost(controller, host, member, honest, display)[2] for display in range(named)]
    after = process.steady_mb() - level
    print(f"{shape}: {shown} of {len(packets)} pictures shown, the peak {peak:.0f} MB above {level:.0f} MB; then "
          f"{shown_after} of 4 honest pictures, and {after:.0f} MB")
    assert shown == [len(packets)] * named
    assert shown_after == [4] * named
    assert peak < DECODING_BOUND_MB * MEMORY_SCALE
    assert after < 100 * MEMORY_SCALE


@pytest.mark.logs_errors("Failed to handle video frame, fail counter", "handle video frame error, a packet of")
@pytest.mark.parametrize("member", H26X)
def test_a_packet_of_more_units_than_a_picture_is_made_of_is_refused_and_the_next_key_frame_shown(
    controller, connect, member
):
    host = connect()
    host.admit(controller)
    process = controller.process
    (key, _), *_ = honest_small(member)
    hostile = picture_parameters_repeated(key, 100_000, member == "h265s")
    # Shown first, as a newer key frame would take the place of one that waits.
    level, _, shown = shows_at_a_bounded_cost(controller, host, member, [(key, True)])
    _, peak, shown_hostile = shows_at_a_bounded_cost(controller, host, member, [(hostile, True)])
    _, _, shown_after = shows_at_a_bounded_cost(controller, host, member, honest_small(member))
    after = process.steady_mb() - level
    print(f"a packet of {len(hostile) >> 10} kB: {shown_hostile} shown, the peak {peak:.0f} MB above {level:.0f} MB; "
          f"then {shown_after} of 4 honest pictures, and {after:.0f} MB")
    assert (shown, shown_hostile) == (1, 0)
    assert process.log().count("more than a picture of 920 blocks is made of") == 1
    assert shown_after == 4
    assert after < 100 * MEMORY_SCALE


@CROWDED_UNDER_SANITIZERS
@pytest.mark.parametrize("member,copies", [("h264s", 100_000), ("h265s", 30_000)], ids=list(H26X))
def test_what_a_packet_of_as_many_units_as_its_picture_leaves_goes_at_the_next_key_frame_of_that_size(
    controller, connect, member, copies
):
    """Honest key frames of the size that a crowded packet stated, after it, cost what they cost before it, and are
    all shown."""
    host = connect()
    host.admit(controller)
    process = controller.process
    honest = moving_square(member, *EIGHT_K, 4)
    assert shows_at_a_bounded_cost(controller, host, member, honest)[2] == 4
    level = process.steady_mb()
    crowded = stating_with_picture_parameters_repeated(member, EIGHT_K, copies)
    _, peak, shown_crowded = shows_at_a_bounded_cost(controller, host, member, crowded)
    _, _, shown = shows_at_a_bounded_cost(controller, host, member, honest)
    after = process.steady_mb() - level
    print(f"{shown_crowded} of 1 crowded picture shown, the peak {peak:.0f} MB above {level:.0f} MB; then {shown} of 4 "
          f"honest pictures, and {after:.0f} MB")
    assert (shown_crowded, shown) == (1, 4)
    assert after < 100 * MEMORY_SCALE


@pytest.mark.parametrize("size,slices", [((3840, 2160), 135), (EIGHT_K, 270)], ids=["4k", "8k"])
def test_an_honest_h264_stream_of_a_slice_for_each_row_of_blocks_is_shown(controller, connect, size, slices):
    host = connect()
    host.admit(controller)
    packets = moving_square("h264s", *size, 4, f"slices={slices}")
    before, peak, shown = shows_at_a_bounded_cost(controller, host, "h264s", packets)
    print(f"{shown} of 4 pictures shown; the controller's peak is {peak:.0f} MB above {before:.0f} MB")
    assert shown == 4


@pytest.mark.logs_errors("Connection closed: Failed to connect to")
def test_nobody_listening_gives_one_box(controller):
    controller.zq_session_start("127.0.0.1:9", None)
    box = controller.next_event("msgbox", type="error", retry=False)
    assert box["text"] == "Failed to connect to 127.0.0.1:9: Please try later"
    assert [name for name, _ in controller.events] == ["msgbox"]


def varint(value):
    out = bytearray()
    while value > 0x7F:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def delimited(number, *pieces):
    """A length-delimited field around `pieces`, as pieces, so that a long value is sent without a copy."""
    return [varint(number << 3 | 2), varint(sum(map(len, pieces))), *pieces]


def long_text(*path, size, filler=b"x"):
    """A message whose field at `path` (field numbers from the outermost) holds `size` bytes, `filler` over and over."""
    pieces = [filler * (size // len(filler))]
    for number in reversed(path):
        pieces = delimited(number, *pieces)
    return pieces


def displays(count, name_length):
    news = Message()
    for index in range(count):
        news.peer_info.displays.add(x=index, width=1920, height=1080, name="d" * name_length)
    return [news.SerializeToString()]


def listings(count, entries):
    """One listing each under a new id, of a folder that no job asked for."""
    listing = Message()
    for index in range(entries):
        listing.file_response.dir.entries.add(name=f"file-{index:07}.txt", size=index, modified_time=1700000000)
    packets = []
    for job in range(1, count + 1):
        listing.file_response.dir.id = job
        packets.append(listing.SerializeToString())
    return packets


# What the host sends, and how the session ends; None where an honest host could have sent it and the session goes on.
# The figures are those of the controller before the bounds, from 44 MB resident: its peak, and where it stayed.
HOSTILE_HOSTS = {
    # Each 345 MB.
    "clipboard-of-100-MB": (lambda: [long_text(16, 2, size=100 * MB)], TOO_BIG),
    "chat-of-100-MB": (lambda: [long_text(19, 4, 1, size=100 * MB)], TOO_BIG),
    "peer-info-of-100-MB": (lambda: [long_text(25, 2, size=100 * MB)], TOO_BIG),
    "frame-of-an-unknown-codec-of-100-MB": (lambda: [long_text(6, 99, size=100 * MB)], TOO_BIG),
    # Each 986 MB.
    "message-box-of-100-MB": (lambda: [long_text(21, 3, size=100 * MB)], TOO_BIG),
    "close-reason-of-100-MB": (lambda: [long_text(19, 9, size=100 * MB)], TOO_BIG),
    # 3,006 MB.
    "message-box-of-300-MB": (lambda: [long_text(21, 3, size=300 * MB)], TOO_BIG),
    # 596 MB.
    "message-box-of-60-MB": (lambda: [long_text(21, 3, size=60 * MB)], TOO_LONG),
    # 2,831 MB, and 2,632 MB stayed.
    "peer-info-of-400000-named-displays-five-times": (lambda: 5 * displays(400_000, 180), TOO_BIG),
    # 649 MB, and 590 MB stayed.
    "peer-info-of-400000-displays": (lambda: displays(400_000, 0), TOO_MANY),
    # Whatever their use, the entries of a packet cost more than their bytes: some 60 each, from 2 or 3 on the wire.
    # 1,845 MB.
    "peer-info-of-30-million-windows-sessions": (
        lambda: [long_text(25, 13, size=60 * MB, filler=b"\x0a\x00")],
        TOO_MANY_IN_ALL,
    ),
    # 679 MB.
    "20-million-fields-that-the-controller-does-not-know": (
        lambda: [long_text(size=60 * MB, filler=b"\xc0\x3e\x00")],
        TOO_MANY_IN_ALL,
    ),
    # 351 MB, and 319 MB stayed.
    "listings-of-500000-entries-five-times": (lambda: listings(5, 500_000), None),
    # 348 MB, and 251 MB stayed.
    "listing-of-1500000-entries": (lambda: listings(1, 1_500_000), TOO_MANY),
}


@pytest.mark.logs_errors(f"Connection closed: ({TOO_BIG}|{TOO_LONG}|{TOO_MANY}|{TOO_MANY_IN_ALL})")
@pytest.mark.parametrize("packets, ending", HOSTILE_HOSTS.values(), ids=HOSTILE_HOSTS.keys())
def test_what_a_host_sends_costs_the_controller_a_bounded_amount(controller, connect, packets, ending):
    """However long or many, past the bound of its kind the session ends, and the memory it took is given back."""
    packets = [packet if isinstance(packet, list) else [packet] for packet in packets()]
    host = connect()
    host.admit(controller)
    process = controller.process
    before = process.steady_mb()
    process.reset_peak()
    with contextlib.suppress(OSError):  # The controller may close the connection before all of it is sent.
        for pieces in packets:
            length = sum(map(len, pieces))
            host.connection.sendall(((length << 2) | 3).to_bytes(4, "little"))
            for piece in pieces:
                host.connection.sendall(piece)
        host.send('message_box { msgtype: "info" title: "Note" text: "after all of it" }')

    def outcome():
        for box in controller.seen("msgbox"):
            if box["text"] == "after all of it" or box["type"] == "error":
                return box["text"]

    ended = wait_until(outcome, "the controller to take it all or to end the session")
    peak = process.peak_mb()
    with contextlib.suppress(TimeoutError):
        wait_until(lambda: process.resident_mb() - before < 50 * MEMORY_SCALE, timeout=10)
    after = process.resident_mb()
    print(f"the controller: {before:.0f} MB resident, at most {peak:.0f} MB, then {after:.0f} MB; {ended[:80]!r}")
    assert ended == (ending or "after all of it")
    if MEMORY_SCALE == 1:  # Sanitizers keep freed memory for a while.
        assert peak - before < 512 and after - before < 50, f"{before:.0f}, at most {peak:.0f}, then {after:.0f} MB"

    # The next session is as good as ever.
    connect().admit(controller)


# A listing as long as a host may send takes the controller some hundreds of MB as it is read, more than this leaves it.
ROOM_MB = 150
MOST_LISTED_FILES = 1_000_000
OUT_OF_MEMORY = "Out of memory"
SESSION_THREADS = {"decode-0", "audio-decoder"}


@pytest.mark.skipif(MEMORY_SCALE > 1, reason="the address sanitizer's books leave no room for a bound on addresses")
@pytest.mark.logs_errors(f"Connection closed: {OUT_OF_MEMORY}")
def test_a_session_that_fails_for_want_of_memory_ends_as_a_lost_one_and_the_next_connects(controller, connect):
    """A listing within every bound, which the controller has too little memory left to read. The session ends as one
    whose connection is lost: the window is told why, the log names it, the host sees the link close, the session's
    threads end, and the next session is as good as ever."""
    (listing,) = listings(1, MOST_LISTED_FILES)
    host = connect()
    host.admit(controller)
    host.send_message(video_frame(0, key_frame(640, 480)))
    wait_until(lambda: controller.frame_count(0) > 0, "the first picture")
    process = controller.process
    assert SESSION_THREADS <= set(process.threads())

    with process.address_space_bound(ROOM_MB) as bound:
        host.connection.sendall(frame(listing))
        with contextlib.suppress(TimeoutError):  # Told below.
            wait_until(lambda: controller.seen("msgbox", type="error"), "the session to end", timeout=20)
    boxes = [(box["title"], box["text"]) for box in controller.seen("msgbox", type="error")]
    told = [line for line in process.log().splitlines() if "Connection closed" in line or "exception" in line]
    print(f"under a bound of {bound:.0f} MB of addresses, a listing of {len(listing) / 2**20:.0f} MB: {boxes}, {told}")
    assert boxes == [("Connection error", OUT_OF_MEMORY)], told
    assert any(f"Connection closed: {OUT_OF_MEMORY}" in line for line in told), told

    with contextlib.suppress(ConnectionResetError):
        while host.receive() is not None:
            pass
    wait_until(lambda: not SESSION_THREADS & set(process.threads()), "the session's threads to end")
    controller.zq_session_close()
    connect().admit(controller)


def test_a_text_that_is_not_utf8_is_refused_and_nothing_of_it_is_stored(controller):
    profile = controller.profile

    def stored():
        settings = tomllib.loads(profile.file("2").read_text())
        local = profile.file("_local")
        return {
            "options": settings.get("options", {}),
            "password": tomllib.loads(profile.file("").read_text()).get("password"),
            "local": tomllib.loads(local.read_text()).get("options", {}) if local.exists() else {},
            "peers": sorted(path.name for path in (profile.folder / "peers").glob("*")),
        }

    before = stored()
    answers = {
        "option's name": controller.zq_set_option(raw(b"x-bad\xff"), "1"),
        "option's value": controller.zq_set_option("x-good", raw(b"1\xc3")),
        "control plane URL": controller.zq_control_set_settings(raw(b"https://control.invalid/\xff"), "", ""),
        "tenant": controller.zq_control_set_settings("", "", raw(b"\xed\xa0\x80")),  # a surrogate
        "permanent password": controller.zq_agent_set_password(raw(b"secret\xff")),
        "peer's id": controller.zq_session_start(raw(b"123456789\xff"), None),
    }
    refused = {what: {"error": f"The {what} is not UTF-8 text, so it is not stored"} for what in answers}
    refused |= {"permanent password": False, "peer's id": False}
    assert (answers, stored()) == (refused, before)
    assert not controller.zq_agent_status()["permanent_password_set"]

    # The same in text is stored.
    assert controller.zq_set_option("x-good", "é") == {}
    assert controller.zq_agent_set_password("sécret")
    assert stored()["options"]["x-good"] == "é"


def test_a_socket_name_that_is_not_utf8_names_no_socket(controller):
    # Made valid, both would name the socket "s\uFFFD", which is a name of its own.
    refused = {"error": "The socket name is not UTF-8 text, so it names no socket"}
    for name in (b"s\xff", b"s\xfe"):
        assert controller.zq_socket_path(raw(name)) == refused
    for name in ("s\ufffd", "sé"):
        assert controller.zq_socket_path(name)["path"].endswith(f"/{name}")


def test_a_download_block_unpacks_to_no_more_than_a_reader_reads(lab, tmp_path):
    """Each of 3 downloads at once, of files announced at 10 bytes, gets blocks of 8 KB that unpack to 255 MB each."""
    controller = lab.device("downloader", internals=True)
    folder = tmp_path / "downloads"
    folder.mkdir()
    with socket.create_server(("127.0.0.1", DIRECT_PORT)) as listener:
        listener.settimeout(PATIENCE)
        controller.call("start_session_for", "FILE_TRANSFER", "127.0.0.1", "secret")
        host = Host(listener.accept()[0])
    host.admit(controller)

    def next_action(kind):
        while (answer := host.receive()) is not None:
            if answer.file_action.WhichOneof("union") == kind:
                return answer.file_action
        raise EOFError(f"no {kind} before the end")

    jobs, bombs, bomb = range(1, 4), 3, zstd_of_repeated(255 * MB)
    for job in jobs:
        controller.call("start_transfer", job, f"/remote/{job}", str(folder / f"file-{job}"), True, 0)
        asked = next_action("send")
        listing = Message()
        listing.file_response.dir.id = asked.send.id
        listing.file_response.dir.path = asked.send.path
        listing.file_response.dir.entries.add(name="", size=10, modified_time=1_600_000_000)
        host.send_message(listing)
        host.send(f"file_response {{ digest {{ id: {job} file_size: 10 last_modified: 1600000000 }} }}")
        assert next_action("send_confirm").send_confirm.id == job

    process = controller.process
    before = process.resident_mb()
    process.reset_peak()
    begin = Message()
    for job in jobs:
        begin.file_response.block.id, begin.file_response.block.data = job, b"begin"
        host.send_message(begin)
    for _ in range(bombs):
        for job in jobs:
            block = Message()
            block.file_response.block.id, block.file_response.block.data = job, bomb
            block.file_response.block.compressed = True
            host.send_message(block)

    def outcomes():
        found = [re.search(rf"Job {job} at file -?\d+: (.*)", process.log()) for job in jobs]
        return [outcome[1] for outcome in found if outcome]

    with contextlib.suppress(TimeoutError):
        wait_until(lambda: len(outcomes()) == len(jobs), "the end of every job")
    peak, written = process.peak_mb(), sum(file.stat().st_size for file in folder.iterdir())
    sent = len(jobs) * (bombs * len(bomb) + 5)
    print(f"{sent} bytes sent, {written} bytes kept; the controller {before:.0f} MB resident, at most {peak:.0f}")
    assert outcomes() == ["decompressed data exceeds size limit"] * len(jobs)
    assert sorted(next_action("cancel").cancel.id for _ in jobs) == list(jobs)
    assert list(folder.iterdir()) == []
    assert peak - before < 100 * MEMORY_SCALE


def controller_on_a_display(lab, through=()):
    """A controller with a clipboard of its own, admitted by the test's host: both."""
    controller = lab.device("controller", display=lab.display(), through=through)
    with socket.create_server(("127.0.0.1", DIRECT_PORT)) as listener:
        listener.settimeout(PATIENCE)
        assert controller.zq_session_start("127.0.0.1", None)
        host = Host(listener.accept()[0])
    host.admit(controller)
    return controller, host


# Before the bound, from 45 MB resident, one copy of a text cost the controller 302 MB at peak, of 4 texts 1,067 MB,
# of 16 1,960 MB and then it ran out of its 3 GB of addresses, as with 64; the picture cost 814 MB.
HOSTILE_COPIES = hostile_copies(1, 4, 16, 64)


@pytest.mark.parametrize("packets, each_unpacked", HOSTILE_COPIES.values(), ids=HOSTILE_COPIES.keys())
def test_a_copy_from_the_host_unpacks_to_no_more_than_a_host_sends(lab, packets, each_unpacked):
    """Copies that unpack past what a host sends in one: each is refused as it unpacks, or gives way unpacked to a
    newer one, the session goes on, and the memory is given back."""
    packets = packets()
    # Under a bound on its address space, so that a controller without the bound fails instead of taking the machine.
    controller, host = controller_on_a_display(lab, through=UNDER_MEMORY_BOUND)
    withstands_hostile_copies(
        "controller",
        controller,
        lambda packet: host.connection.sendall(frame(packet)),
        lambda text: host.send(f'multi_clipboards {{ clipboards {{ format: Text content: "{text}" }} }}'),
        packets,
        each_unpacked,
    )


def test_the_names_of_a_hosts_formats_leave_the_x_server_as_it_was(lab):
    """A host's copies that name their formats anew, 63 in each of many and over sessions that follow one another,
    leave the X server of the controller's display within a few MB of its level; and a format that an application of
    the display knows still arrives from an honest host."""
    controller = lab.device("controller", display=lab.display())
    flood = FloodOfNames(controller)
    with socket.create_server(("127.0.0.1", DIRECT_PORT)) as listener:
        listener.settimeout(PATIENCE)

        def session():
            # Each ends the one before.
            assert controller.zq_session_start("127.0.0.1", None)
            host = Host(listener.accept()[0])
            host.admit(controller)
            return host

        # Before the bound on new names, 64,512 of them took the X server 18 MB up.
        for _ in range(4):
            host = session()
            flood.send(lambda packet: host.connection.sendall(frame(packet)), copies=256, formats=63, at_once=8)
        assert flood.growth_mb("the sessions") < 4

        known = "application/x-sheet-cells"
        controller.display.paste(known)
        session().send(
            f'multi_clipboards {{ clipboards {{ format: Special content: "1 2" special_name: "{known}" }}'
            ' clipboards { format: Text content: "1 2" } }'
        )
        wait_until(lambda: controller.display.paste() == "1 2", "the honest copy on the controller's clipboard")
        assert controller.display.paste(known) == "1 2"


@pytest.mark.skipif(MEMORY_SCALE > 1, reason="the address sanitizer's books leave no room for a bound on addresses")
def test_a_copy_from_the_host_that_fails_for_want_of_memory_gives_way_to_the_next(lab):
    controller, host = controller_on_a_display(lab)
    writes_on_after_a_copy_fails(
        "controller",
        controller,
        lambda packet: host.connection.sendall(frame(packet)),
        lambda text: host.send(f'multi_clipboards {{ clipboards {{ format: Text content: "{text}" }} }}'),
    )
