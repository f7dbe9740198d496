"""A host that stands still for a while, as a laptop does that sleeps, and the keys typed to it meanwhile.

The host gives a silent controller up after 30 s, and the controller a silent host between 30 s and 60 s. The cases
are in this module of their own, so that their long waits run beside the others."""

import contextlib
import os
import re
import signal
import time

import pytest

# Past the host's time-out, and past the controller's.
GIVING_UP = 75


class Keys:
    """A window on the host's screen that is told of every key typed there, under the pointer that gives it focus."""

    def __init__(self, host, session):
        self.display = host.display
        self.observer = host.display.spawn("stdbuf", "-oL", "xev", "-geometry", "800x600+0+0")
        self.observer.wait_for_log("Expose")
        session.zq_session_mouse(0, 0, 300, 200)
        session.zq_session_key("a", 0)
        self.wait_for(["a"])

    def typed(self):
        return re.findall(r"KeyPress.*\n.*\n.*keysym \w+, (\w+)", self.observer.log())

    def wait_for(self, keys):
        self.observer.wait_for_log("KeyRelease", times=len(keys))
        assert self.typed() == keys

    def type_locally(self, key):
        """Behind whatever the host may still be typing."""
        self.display.run("xdotool", "key", key)


@pytest.fixture
def keys(host, session):
    return Keys(host, session)


@contextlib.contextmanager
def standing_still(process):
    """Stops the process's group, which is its own, and lets it go on afterwards."""
    os.killpg(process.pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.killpg(process.pid, signal.SIGCONT)


@pytest.mark.logs_errors("Connection closed: Timeout")
def test_keys_typed_to_a_host_that_stood_still_past_its_time_out_never_land(host, session, keys):
    with standing_still(host.process):
        session.zq_session_key("z", 0)
        session.zq_session_key("VK_RETURN", 0)
        session.next_event("msgbox", type="error", title="Connection error", text="Timeout", timeout=GIVING_UP)
    host.process.wait_for_log("Connection closed: ")
    keys.type_locally("b")
    keys.wait_for(["a", "b"])
    assert "Connection closed: Timeout" in host.process.log()


def test_keys_typed_to_a_host_that_stood_still_for_moments_land_in_order(host, session, keys):
    with standing_still(host.process):
        session.zq_session_key("x", 0)
        session.zq_session_key("y", 0)
        # How long the host stands still is what is tested.
        time.sleep(5)
    keys.wait_for(["a", "x", "y"])
    assert not session.seen("msgbox", type="error")
    assert "Connection closed" not in host.process.log()
