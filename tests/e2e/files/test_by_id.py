"""Files and tunnels to a host that is reached by its id, over the sealed links that this gives."""

import random
import socket
import threading

import pytest
from harness.files import Controller
from harness.servers import Servers
from harness.waiting import PATIENCE

CONTENT = random.randbytes(5_000_000)
WAYS = {"TCP": {"enable-udp-punch": "N"}, "UDP": {"enable-udp-punch": "Y", "enable-tcp-punch": "N"}, "Relay": {}}


@pytest.fixture(params=WAYS)
def start_session(request, lab):
    servers = Servers(lab)
    host = servers.host(local_options=WAYS[request.param])

    def start(kind, local_options=None):
        profile = lab.profile("controller", options=servers.options)
        profile.set_local_options({**WAYS[request.param], **(local_options or {})})
        return Controller(lab, kind, host.id + ("/r" if request.param == "Relay" else ""), profile=profile)

    start.expected = {"secured": True, "stream": request.param}
    return start


def test_a_file_goes_there_and_back(start_session, tmp_path):
    controller = start_session("FILE_TRANSFER")
    controller.device.next_event("connection", **start_session.expected)
    (tmp_path / "0").write_bytes(CONTENT)
    for job in (1, 2):
        controller.start(job, tmp_path / str(job - 1), tmp_path / str(job), download=job == 2)
        assert controller.outcome(job) == "done"
    assert (tmp_path / "2").read_bytes() == CONTENT


@pytest.mark.parametrize("multiplex", ["Y", "N"])
def test_a_service_that_speaks_first_is_heard_to_its_end(start_session, multiplex):
    controller = start_session("PORT_FORWARD", {"enable-port-forward-mux": multiplex})
    with socket.create_server(("127.0.0.1", 0)) as service:

        def speak():
            with service.accept()[0] as caller:
                caller.sendall(CONTENT)

        threading.Thread(target=speak, daemon=True).start()
        controller.forward(9000, service.getsockname()[1])
        with socket.create_connection(("127.0.0.1", 9000), PATIENCE) as local:
            assert local.makefile("rb").read() == CONTENT
    controller.device.next_event("connection", **start_session.expected)
