import pytest
from harness.peer import direct_host

PASSWORD = "open sesame"
ADDRESS = "127.0.0.1"


@pytest.fixture
def host(lab):
    """On an 800x600 screen, letting in whoever gives the password."""
    display = lab.display(800, 600)
    display.fill("#204080")
    return direct_host(lab, password=PASSWORD, options={"approve-mode": "password"}, display=display)


@pytest.fixture
def controller(lab):
    """On a small screen of its own."""
    return lab.device("controller", display=lab.display(320, 240))


@pytest.fixture
def session(host, controller):
    """The controller in a session with the host."""
    controller.zq_session_start(ADDRESS, PASSWORD)
    controller.next_event("connected")
    return controller
