import pytest
from harness.peer import direct_host


@pytest.fixture
def host(lab):
    return direct_host(lab, env={"SHELL": "/bin/bash"})
