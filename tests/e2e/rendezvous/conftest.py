import pytest

from harness.network import Internet
from harness.servers import Servers


@pytest.fixture
def internet(lab):
    return Internet(lab)


@pytest.fixture
def servers(lab, internet):
    return Servers(lab, internet.address, websocket=True, keep_alive=10)
