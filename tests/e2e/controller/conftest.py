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
