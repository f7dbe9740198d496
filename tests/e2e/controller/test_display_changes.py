"""A controller whose host's monitors change under it: the picture stays live, on a display that the host has."""

import itertools
import re

import pytest
from harness import wait_until
from harness.peer import direct_host

PASSWORD = "open sesame"
ADDRESS = "127.0.0.1"

# Monitors of an 800x600 screen, each of its own width, so that a picture tells which one it shows. The first holds the
# screen's output, so that when it goes the whole screen comes back as a monitor, listed after the others.
LEFT = ("*left", "480/1x600/1+0+0", "screen")
RIGHT = ("right", "320/1x600/1+480+0", "none")
FIRST = ("*first", "240/1x600/1+0+0", "screen")
SECOND = ("second", "256/1x600/1+240+0", "none")
THIRD = ("third", "304/1x600/1+496+0", "none")
WHOLE = (0, 0, 800, 600)
# Each new one, so that an older picture never passes for a new one.
COLOURS = itertools.cycle(["#e0c010", "#10c0e0", "#c01060", "#40e040", "#8040c0", "#e08020"])


def place(monitor):
    width, height, x, y = map(int, re.fullmatch(r"(\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", monitor[1]).groups())
    return (x, y, width, height)


@pytest.fixture
def host(lab):
    display = lab.display(800, 600)
    display.fill("#204080")
    return direct_host(lab, password=PASSWORD, options={"approve-mode": "password"}, display=display)


@pytest.fixture
def session(host, lab):
    controller = lab.device("controller", display=lab.display(320, 240))
    controller.zq_session_start(ADDRESS, PASSWORD)
    controller.next_event("connected")
    controller.wait_for_colour((0x20, 0x40, 0x80))
    return controller


def set_monitors(host, session, *monitors):
    host.display.run("xrandr", *(word for monitor in monitors for word in ("--setmonitor", *monitor)))
    wait_until(lambda: any(len(seen["displays"]) == len(monitors) for seen in session.seen("displays")), "monitors")


def remove_monitors(host, *names):
    host.display.run("xrandr", *(word for name in names for word in ("--delmonitor", name)))


def last_told(session):
    """The display that the session told of as shown last, with its place and size."""
    told = [seen for seen in session.seen("display") if "index" in seen]
    return told and told[-1]


def shows(host, session, index, bounds):
    """The session shows a live picture of this display, the last that it told of as shown, of its place and size."""
    x, y, width, height = bounds
    expected = {"index": index, "x": x, "y": y, "w": width, "h": height}
    wait_until(lambda: last_told(session) == expected, f"display {index} at {bounds} to be told of")
    for _ in range(2):
        colour = next(COLOURS)
        host.display.fill(colour)
        session.wait_for_colour(tuple(bytes.fromhex(colour[1:])), display=index)
    assert session.picture(index).size == (width, height)
    # What a switch made as the display went brings is told of before what follows it.
    wait_until(lambda: last_told(session) == expected, f"display {index} to stay the one told of")


def show(host, session, index, monitor):
    assert session.zq_session_switch_display(index) == {"display": index}
    shows(host, session, index, place(monitor))


def assert_quiet(host, session):
    """A change of displays costs no failed frame on the controller, and the host tells of it once."""
    assert "Failed to handle video frame" not in session.process.log()
    assert host.process.log().count("went away") == 1


# The monitors at first, the display shown (by index), the monitors then taken away, and the display that the session
# shows after, by its index and place.
CHANGES = {
    "both-back-to-one-screen": ((LEFT, RIGHT), 1, ("left", "right"), 0, WHOLE),
    "the-first-of-two-goes": ((LEFT, RIGHT), 1, ("left",), 0, place(RIGHT)),
    "the-first-of-three-goes": ((FIRST, SECOND, THIRD), 2, ("first",), 1, place(THIRD)),
    "the-second-goes-while-the-first-is-shown": ((LEFT, RIGHT), 0, ("right",), 0, place(LEFT)),
}


@pytest.mark.parametrize("monitors, shown, gone, index, bounds", CHANGES.values(), ids=CHANGES.keys())
def test_the_picture_follows_the_display_shown(host, session, monitors, shown, gone, index, bounds):
    set_monitors(host, session, *monitors)
    show(host, session, shown, monitors[shown])

    remove_monitors(host, *gone)
    shows(host, session, index, bounds)
    assert "Failed to handle video frame" not in session.process.log()


def test_a_display_away_and_back_is_shown_again(host, session):
    set_monitors(host, session, LEFT, RIGHT)
    show(host, session, 1, RIGHT)

    remove_monitors(host, "right")
    shows(host, session, 0, place(LEFT))
    host.display.run("xrandr", "--setmonitor", *RIGHT)
    shows(host, session, 1, place(RIGHT))
    assert "Failed to handle video frame" not in session.process.log()
    assert host.process.log().count("went away") <= 1


def test_a_switch_made_as_the_display_goes_lands_on_one_that_stays(host, session):
    set_monitors(host, session, LEFT, RIGHT)
    remove_monitors(host, "right")
    # Whether the core knows by now that the display has gone or not.
    assert session.zq_session_switch_display(1) in ({"display": 1}, {"error": "The host has no display at index 1"})
    shows(host, session, 0, place(LEFT))
    assert "Failed to handle video frame" not in session.process.log()


@pytest.mark.parametrize("index", [5, 2, -1])
def test_a_switch_to_a_display_that_the_host_lacks_is_refused(host, session, index):
    set_monitors(host, session, LEFT, RIGHT)
    assert session.zq_session_switch_display(index) == {"error": f"The host has no display at index {index}"}
    count = session.frame_count(0)
    colour = next(COLOURS)
    host.display.fill(colour)
    session.wait_for_colour(tuple(bytes.fromhex(colour[1:])))
    assert session.frame_count(0) > count
    assert "Ignore switch" not in host.process.log()


def test_two_displays_watched_while_one_goes_and_comes_back(host, session):
    set_monitors(host, session, LEFT, RIGHT)
    session.zq_session_capture_displays([0, 1])
    remove_monitors(host, "right")
    wait_until(lambda: len(session.seen("displays")[-1]["displays"]) == 1, "the list without it")
    colour = next(COLOURS)
    host.display.fill(colour)
    session.wait_for_colour(tuple(bytes.fromhex(colour[1:])), display=0)

    host.display.run("xrandr", "--setmonitor", *RIGHT)
    for _ in range(2):
        colour = next(COLOURS)
        host.display.fill(colour)
        for display in (0, 1):
            session.wait_for_colour(tuple(bytes.fromhex(colour[1:])), display=display)
    assert session.picture(1).size == (320, 600)
    assert_quiet(host, session)
