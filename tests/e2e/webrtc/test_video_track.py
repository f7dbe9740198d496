"""A session over TCP whose picture moves to the video track."""

import pytest
from harness import wait_until
from harness.network import Internet
from harness.peer import direct_host

MOVE = 0


class Session:
    def __init__(self, lab):
        site = Internet(lab).site()
        there, self.here = site.machine(), site.machine()
        self.display = lab.display(640, 480)
        self.display.fill("#ff0000")
        self.host = direct_host(lab, display=self.display, through=there.through)
        options = {"webrtc-video": "Y", "av1-test": "N"}
        self.controller = lab.device("controller", options=options, through=self.here.through)
        self.controller.zq_session_start(there.address, self.host.profile.password)
        self.controller.wait_for_colour((255, 0, 0))
        self.controller.process.wait_for_log("DataChannel open")
        self.show("#00ff00")
        self.controller.process.wait_for_log("first frame on the track")

    def show(self, colour):
        self.display.fill(colour)
        self.controller.wait_for_colour(tuple(bytes.fromhex(colour[1:])))

    def point_at(self, x, y):
        self.controller.zq_session_mouse(MOVE, 0, x, y)
        wait_until(lambda: f"x:{x} y:{y} " in self.display.run("xdotool", "getmouselocation"), "the pointer")

    def drop(self, match):
        self.here.nft("flush ruleset\ntable inet t { chain in { type filter hook input priority 0; %s drop; }; }" % match)


@pytest.fixture
def session(lab):
    return Session(lab)


def test_picture_and_input_need_no_stream_while_the_track_runs(session):
    session.drop("meta l4proto tcp")
    session.show("#0000ff")
    session.point_at(123, 45)


def test_picture_and_input_return_to_the_stream_when_the_track_dies(session):
    session.drop("meta l4proto udp")
    # This frame is lost on the track, and the screen never changes again.
    session.show("#0000ff")
    assert "WebRTC video given up" in session.controller.process.log()
    session.point_at(123, 45)
    assert len(session.controller.seen("connected")) == 1
