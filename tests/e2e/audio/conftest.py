import pytest
from harness.peer import direct_host
from harness.sound import SoundServer


@pytest.fixture
def host_sound(lab):
    """Not started yet."""
    return SoundServer(lab, "host")


@pytest.fixture
def controller_sound(lab):
    return SoundServer(lab, "controller")


@pytest.fixture
def start_host(lab, host_sound):
    return lambda options=None: direct_host(lab, options=options, display=lab.display(320, 240), env=host_sound.environment)


@pytest.fixture
def connect(lab, controller_sound):
    """Gives a controller that has logged in to the host."""

    def connect():
        controller = lab.device("controller", internals=True, env=controller_sound.environment)
        controller.zq_session_start("127.0.0.1:21118", "secret")
        controller.next_event("peer_info")
        return controller

    return connect
