"""A controller whose host's monitors change under it: the picture stays live, on a display that the host has."""

import itertools
import re
import time

import pytest
from harness import wait_until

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


def setting(*monitors):
    return [word for monitor in monitors for word in ("--setmonitor", *monitor)]


def deleting(*names):
    return [word for name in names for word in ("--delmonitor", name)]


@pytest.fixture
def session(host, lab):
    controller = lab.device("controller", display=lab.display(320, 240))
    controller.zq_session_start(ADDRESS, PASSWORD)
    controller.next_event("connected")
    controller.wait_for_colour((0x20, 0x40, 0x80))
    return controller


def bounds_of(listed):
    return (listed["x"], listed["y"], listed["w"], listed["h"])


def listed(session, count):
    """Waits until the host has listed this many displays, and gives their places and sizes."""

    def latest():
        lists = session.seen("displays")
        return lists and len(lists[-1]["displays"]) == count and [bounds_of(d) for d in lists[-1]["displays"]]

    return wait_until(latest, f"a list of {count} displays")


def index_of(session, bounds, since):
    """Waits until a list of the host's displays after the first `since` holds one of this place and size, and gives
    its index there."""

    def found():
        lists = session.seen("displays")[since:]
        places = lists and [bounds_of(listed) for listed in lists[-1]["displays"]]
        return places and bounds in places and places.index(bounds) + 1

    return wait_until(found, f"a display at {bounds}") - 1


def set_monitors(host, session, *monitors):
    host.display.run("xrandr", *setting(*monitors))
    listed(session, len(monitors))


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
    # What the host told of the display left, on its way as the session switched, is told of before what follows.
    assert last_told(session) == expected


def show(host, session, index, monitor):
    session.zq_session_switch_display(index)
    shows(host, session, index, place(monitor))


def assert_no_failed_frame(session):
    assert "Failed to handle video frame" not in session.process.log()


# The monitors at first, the one shown, what then changes, and where the display shown is then: its index in the
# host's new list is where that list has this place and size.
CHANGES = {
    "both-back-to-one-screen": ((LEFT, RIGHT), 1, deleting("left", "right"), WHOLE),
    "the-first-of-two-goes": ((LEFT, RIGHT), 1, deleting("left"), place(RIGHT)),
    "the-first-of-three-goes": ((FIRST, SECOND, THIRD), 2, deleting("first"), place(THIRD)),
    "the-second-goes-while-the-first-is-shown": ((LEFT, RIGHT), 0, deleting("right"), place(LEFT)),
    "swapped-in-place": (
        (LEFT, RIGHT),
        1,
        deleting("left", "right") + setting(("*left", "320/1x600/1+480+0", "screen"), ("right", "480/1x600/1+0+0", "none")),
        (0, 0, 480, 600),
    ),
    "the-one-shown-moved-and-resized": (
        (LEFT, RIGHT),
        1,
        deleting("right") + setting(("right", "300/1x400/1+500+100", "none")),
        (500, 100, 300, 400),
    ),
}


@pytest.mark.parametrize("monitors, shown, change, bounds", CHANGES.values(), ids=CHANGES.keys())
def test_the_picture_follows_the_display_shown(host, session, monitors, shown, change, bounds):
    set_monitors(host, session, *monitors)
    show(host, session, shown, monitors[shown])

    lists = len(session.seen("displays"))
    host.display.run("xrandr", *change)
    shows(host, session, index_of(session, bounds, lists), bounds)
    assert_no_failed_frame(session)


@pytest.mark.parametrize("away", [0.5, 3])
def test_a_display_away_and_back_is_shown_again(host, session, away):
    set_monitors(host, session, LEFT, RIGHT)
    show(host, session, 1, RIGHT)

    host.display.run("xrandr", *deleting("right"))
    shows(host, session, 0, place(LEFT))
    time.sleep(away)
    host.display.run("xrandr", *setting(RIGHT))
    shows(host, session, 1, place(RIGHT))
    assert_no_failed_frame(session)


def test_a_monitor_added_is_listed_and_can_be_chosen(host, session):
    set_monitors(host, session, LEFT)
    host.display.run("xrandr", *setting(RIGHT))
    listed(session, 2)
    show(host, session, 1, RIGHT)
    show(host, session, 0, LEFT)


def test_a_switch_made_as_the_display_goes_lands_on_one_that_stays(host, session):
    set_monitors(host, session, LEFT, RIGHT)
    host.display.run("xrandr", *deleting("right"))
    # Whether the session knows by now that the display has gone or not.
    session.zq_session_switch_display(1)
    shows(host, session, 0, place(LEFT))
    listed(session, 1)
    shows(host, session, 0, place(LEFT))
    assert_no_failed_frame(session)


@pytest.mark.parametrize("index", [5, 2, -1])
def test_a_switch_to_a_display_that_the_host_lacks_changes_nothing(host, session, index):
    set_monitors(host, session, LEFT, RIGHT)
    show(host, session, 1, RIGHT)
    session.zq_session_switch_display(index)
    shows(host, session, 1, place(RIGHT))
    session.process.wait_for_log("Not sent, for the host lists no such display")
    assert "Ignore switch" not in host.process.log()


def test_two_displays_watched_while_one_goes_and_comes_back(host, session):
    """The host tells of the display gone once, and goes on serving the other meanwhile."""
    set_monitors(host, session, LEFT, RIGHT)
    session.zq_session_capture_displays([0, 1])
    host.display.run("xrandr", *deleting("right"))
    listed(session, 1)
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        colour = next(COLOURS)
        host.display.fill(colour)
        session.wait_for_colour(tuple(bytes.fromhex(colour[1:])), display=0)
    # Once, and not as a failure.
    log = host.process.log()
    assert not re.search(r" ERROR .*Failed to get display", log)
    assert len(re.findall(r" WARN .*Display 1 went away", log)) == 1

    host.display.run("xrandr", *setting(RIGHT))
    host.process.wait_for_log("Display 1 is back")
    for _ in range(2):
        colour = next(COLOURS)
        host.display.fill(colour)
        for display in (0, 1):
            session.wait_for_colour(tuple(bytes.fromhex(colour[1:])), display=display)
    assert session.picture(1).size == (320, 600)
    assert host.process.log().count("went away") == 1
    assert_no_failed_frame(session)
