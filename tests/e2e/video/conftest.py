import pytest
from harness.peer import direct_host


@pytest.fixture
def screen(lab):
    screen = lab.display(640, 480)
    screen.fill("#0000ff")
    return screen


@pytest.fixture
def host(lab, screen):
    return direct_host(lab, display=screen)
