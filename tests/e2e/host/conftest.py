import pytest
from harness.peer import direct_host


@pytest.fixture
def start_host(lab):
    """Starts a host with a screen, the permanent password "secret" and the given options."""
    return lambda options=None, **how: direct_host(lab, options=options, display=lab.display(), **how)


@pytest.fixture
def host(start_host):
    return start_host()
