"""Two processes on two X servers, joined through the C boundary alone."""

import contextlib
import re
import secrets
import time

import pytest
from harness import MEMORY_SCALE, program, wait_until

PASSWORD = "open sesame"
ADDRESS = "127.0.0.1"
DOWN, UP, LEFT, SHIFT = 1, 2, 1, 8


def test_a_wrong_and_then_a_right_password(host, controller):
    controller.zq_session_start(ADDRESS, "guess")
    controller.next_event("msgbox", type="re-input-password", title="Wrong password")
    assert not controller.seen("connected")

    controller.zq_session_login(PASSWORD)
    assert controller.next_event("peer_info")["displays"] == [{"x": 0, "y": 0, "w": 800, "h": 600}]
    controller.next_event("connected")


def test_the_picture_arrives_and_follows_the_screen(host, session):
    session.next_event("close_success")
    session.wait_for_colour((0x20, 0x40, 0x80))
    assert session.picture().size == (800, 600)
    host.display.fill("#e0c010")
    session.wait_for_colour((0xE0, 0xC0, 0x10))
    wait_until(lambda: any(quality["codec"] for quality in session.seen("quality")), "the codec to be reported")


def test_typing_clicking_and_scrolling_land(host, session):
    observer = host.display.spawn("stdbuf", "-oL", "xev", "-geometry", "800x600+0+0")
    observer.wait_for_log("Expose")

    session.zq_session_mouse(0, 0, 300, 200)
    session.zq_session_mouse(DOWN, LEFT, 300, 200)
    session.zq_session_mouse(UP, LEFT, 300, 200)
    session.zq_session_key("a", 0)
    session.zq_session_key("B", SHIFT)
    session.zq_session_text("ü")
    session.zq_session_key("VK_RETURN", 0)
    session.zq_session_scroll(0, 0, 0.0, -2.0)
    observer.wait_for_log("button 5")

    log = observer.log()
    assert re.search(r"ButtonPress.*\n.*root:\(300,200\).*\n.*button 1,", log)
    typed = re.findall(r"KeyPress.*\n.*\n.*keysym \w+, (\w+)", log)
    assert [key for key in typed if not key.startswith("Shift")] == ["a", "B", "udiaeresis", "Return"]


def buttons_seen(observer):
    """The button of each press and release that the window got, in order."""
    events = re.findall(r"Button(?:Press|Release) event.*\n.*\n.*button (\d+),", observer.log())
    return [int(button) for button in events]


def test_clicks_land_as_pressed_while_the_host_swaps_its_buttons(host, session):
    """A left-handed user of the host swaps its buttons, and turns them back, in the middle of the session."""
    observer = host.display.spawn("stdbuf", "-oL", "xev", "-geometry", "800x600+0+0")
    observer.wait_for_log("Expose")
    # Left, right, middle, back and forward at the boundary, then the wheel up and down, and the buttons that a window
    # gets for them, pressed and released.
    pressed, arriving = (1, 2, 4, 8, 16), [1, 1, 3, 3, 2, 2, 8, 8, 9, 9, 4, 4, 5, 5]

    for rounds, mapping in enumerate(("3 2 1", "default", "3 1 2 5 4 6 7 9 8"), start=1):
        host.display.run("xmodmap", "-e", f"pointer = {mapping}")
        for button in pressed:
            session.zq_session_mouse(DOWN, button, 300, 200)
            session.zq_session_mouse(UP, button, 300, 200)
        session.zq_session_scroll(0, 0, 0.0, 1.0)
        session.zq_session_scroll(0, 0, 0.0, -1.0)
        wait_until(lambda: len(buttons_seen(observer)) >= rounds * len(arriving), f"the clicks under {mapping!r}")
        assert buttons_seen(observer) == rounds * arriving, mapping


def test_two_displays_both_show(host, session):
    session.wait_for_colour((0x20, 0x40, 0x80))
    monitors = [("*left", "400/1x600/1+0+0", "screen"), ("right", "400/1x600/1+400+0", "none")]
    host.display.run("xrandr", *(word for monitor in monitors for word in ("--setmonitor", *monitor)))
    wait_until(lambda: any(len(shown["displays"]) == 2 for shown in session.seen("displays")), "the second display")

    session.zq_session_capture_displays([0, 1])
    for colour in ("#e0c010", "#10c0e0"):
        host.display.fill(colour)
        rgb = tuple(bytes.fromhex(colour[1:]))
        for display in (0, 1):
            session.wait_for_colour(rgb, display=display)
    assert session.picture(1).size == (400, 600)


def cross(text, source, destination):
    source.copy(text)
    wait_until(lambda: destination.paste() == text, "the text to reach the other end")


def test_clipboard_text_crosses_both_ways(host, session):
    cross("there ✓", session.display, host.display)
    cross("and back", host.display, session.display)


MB = 1 << 20
# As long as a picture of 6000x6000 that doesn't compress. A PNG is not looked into on its way.
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Copies as applications make them that no peer takes whole, by the end where they are made, and what the other end's
# clipboard then holds besides no text: the formats that fit.
TOO_LARGE = {
    "text-of-192-MiB": (lambda display: display.copy(secrets.token_hex(96 * MB)), "controller", {}),
    "png-of-6000x6000": (lambda display: display.copy(PNG_SIGNATURE + bytes(108 * 10**6), "image/png"), "host", {}),
    # Which the clipboard is not even read to the end of.
    "text-of-260-MiB": (lambda display: display.copy(secrets.token_hex(130 * MB)), "host", {}),
    "text-of-80-MB-and-html": (
        lambda display: display.copy_formats(text=secrets.token_hex(40 * 10**6), html="<b>fits</b>"),
        "controller",
        {"text/html": "<b>fits</b>"},
    ),
}


@pytest.mark.parametrize("copy, source, left", TOO_LARGE.values(), ids=TOO_LARGE.keys())
def test_a_copy_too_large_to_share_leaves_no_older_one_on_the_other_end(host, session, copy, source, left):
    """The other end's clipboard gives up the copy shared before, which may be a password, and keeps what fits."""
    ends = {"controller": session.display, "host": host.display}
    source, destination = ends.pop(source), *ends.values()
    cross(older := secrets.token_hex(8), source, destination)
    copy(source)
    copied = time.monotonic()
    wanted = {"UTF8_STRING": "", **left}

    def held():
        return {target: destination.paste(target) for target in wanted}

    wait_until(lambda: held() == wanted, f"the other end to give up {older!r}")
    print(f"the other end gave up the older copy {time.monotonic() - copied:.1f} s after the copy, and holds {held()}")


# Copies that take one end a while to read, by the end where they are made and their length: one that it shares, and
# one too large to share, for which the empty copy would go.
SLOW_TO_READ = {
    "host-48-MiB": ("host", 48 * MB),
    "controller-48-MiB": ("controller", 48 * MB),
    "host-96-MiB-too-large": ("host", 96 * MB),
    "controller-96-MiB-too-large": ("controller", 96 * MB),
}
GAVE_WAY = "A copy gave way to a newer one"


@pytest.mark.parametrize("source, size", SLOW_TO_READ.values(), ids=SLOW_TO_READ.keys())
def test_a_copy_made_while_the_other_end_reads_its_own_stands_on_both(host, session, source, size):
    """The older copy, read whole only once the newer one has crossed, gives way to it on both ends."""
    ends = {"controller": (session.display, session.process), "host": (host.display, host.process)}
    (reading, reader), ((other, _),) = ends.pop(source), ends.values()
    cross(secrets.token_hex(8), reading, other)
    cross(secrets.token_hex(8), other, reading)

    # It hands its copy out slowly for as long as it is the newest, and the rest at once when it no longer is.
    gave_way = reader.log().count(GAVE_WAY)
    owner = reading.spawn(program("slow_copy"), size)
    owner.wait_for_log("asked")
    newer = secrets.token_hex(8)
    other.copy(newer)
    copied = time.monotonic()
    owner.wait_for_log("overtaken")
    crossed = time.monotonic()
    owner.wait_for_log("given")
    read = time.monotonic()

    # Either the older copy goes, or the reading end says that it gave way.
    wait_until(lambda: reader.log().count(GAVE_WAY) > gave_way or other.paste() != newer, "the older copy's fate")
    print(
        f"the newer copy crossed in {crossed - copied:.2f} s; the rest of the older was read in {read - crossed:.2f} s,"
        f" and its fate known {time.monotonic() - read:.2f} s later"
    )

    def held(text):
        """Enough to tell one copy from another, without printing a large one."""
        return f"{text[:16]!r}, {len(text)} bytes"

    # Where it was made, and where the older copy was read.
    assert [held(other.paste()), held(reading.paste())] == [held(newer)] * 2


@pytest.mark.skipif(MEMORY_SCALE > 1, reason="a sanitizer's allocator keeps freed memory back on purpose")
def test_large_copies_give_their_memory_back(host, session):
    def cross_short_texts():
        cross(secrets.token_hex(8), session.display, host.display)
        cross(secrets.token_hex(8), host.display, session.display)

    def steady_size(process):
        """Once it has stopped growing for a second: the first copies start threads and connections."""
        sizes = [process.resident_mb()]

        def stopped_growing():
            time.sleep(1)
            sizes.append(process.resident_mb())
            return sizes[-1] - sizes[-2] < 0.5

        wait_until(stopped_growing, f"{process.name} to be steady")
        return sizes[-1]

    session.wait_for_colour((0x20, 0x40, 0x80))
    cross_short_texts()
    processes = (host.process, session.process)
    steady = [steady_size(process) for process in processes]
    for _ in range(2):
        cross(secrets.token_urlsafe(15 << 20), session.display, host.display)
        cross(secrets.token_urlsafe(15 << 20), host.display, session.display)
    cross_short_texts()

    # What a copy took is freed once its last byte has gone out, a little after the other end has it all.
    def grown():
        sizes = [(process.name, before, process.resident_mb()) for process, before in zip(processes, steady)]
        return [f"{name}: {before:.0f} → {now:.0f} MB" for name, before, now in sizes if now > 1.1 * before]

    with contextlib.suppress(TimeoutError):
        wait_until(lambda: not grown(), timeout=10)
    assert not grown()


@pytest.mark.logs_errors("Connection closed: Reset by the peer")
def test_a_killed_host_gives_a_box_that_offers_a_retry(host, session):
    host.process.kill()
    box = session.next_event("msgbox", type="error", title="Connection error", retry=True)
    # Which it is depends on whether the host had read all that was sent to it.
    assert box["text"] in ("Reset by the peer", "Connection reset by peer (os error 104)")


def test_a_hundred_starts_and_closes_leak_nothing(host, controller):
    def run_sessions(count):
        """They are closed at different stages of their lives."""
        for number in range(count):
            controller.events.clear()
            controller.zq_session_start(ADDRESS, PASSWORD)
            if stage := (None, "connection", "connected")[number % 3] if number % 10 else "close_success":
                wait_until(lambda: controller.seen(stage), stage)
            controller.zq_session_close()
        wait_until(lambda: not [name for name in process.threads() if re.match("decode|client", name)], "the threads")

    process = controller.process
    run_sessions(20)
    descriptors, memory = process.descriptors(), process.resident_mb()
    run_sessions(100)
    wait_until(lambda: process.descriptors() <= descriptors, "the descriptors to be closed")
    assert process.resident_mb() - memory < 40 * MEMORY_SCALE
    assert not controller.has_leaks() and not host.has_leaks()


def test_the_hosts_av1_stream_is_shown(host, controller):
    peers = controller.profile.folder / "peers"
    peers.mkdir(exist_ok=True)
    (peers / f"{ADDRESS}.toml").write_text("[options]\ncodec-preference = 'av1'\n")
    controller.zq_session_start(ADDRESS, PASSWORD)
    controller.next_event("connected")
    controller.wait_for_colour((0x20, 0x40, 0x80))
    host.display.fill("#e0c010")
    controller.wait_for_colour((0xE0, 0xC0, 0x10))
    wait_until(lambda: any(quality["codec"] for quality in controller.seen("quality")), "the codec to be reported")
    codecs = {quality["codec"] for quality in controller.seen("quality") if quality["codec"]}
    print(f"codecs reported: {codecs}")
    assert codecs == {"AV1"}
