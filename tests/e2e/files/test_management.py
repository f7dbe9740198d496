"""What an administrator sees of transfers, and can do about tunnels."""

import socket

from harness.files import Controller
from harness.management import Management
from harness.peer import Peer, direct_host
from harness.waiting import PATIENCE


def test_transfers_are_audited(lab, tmp_path):
    server = Management(lab)
    direct_host(lab)
    controller = Controller(lab, "FILE_TRANSFER")
    (tmp_path / "folder").mkdir()
    (tmp_path / "folder" / "a").write_text("abc")
    controller.start(1, tmp_path / "folder" / "a", tmp_path / "down", download=True)
    controller.start(2, tmp_path / "folder", tmp_path / "up", download=False)

    records = sorted(server.records("file", 2), key=lambda record: record["type"])
    assert [(record["path"], record["is_file"], record["info"]["files"]) for record in records] == [
        (str(tmp_path / "folder" / "a"), True, [["", 3]]),
        (str(tmp_path / "up"), False, [["a", 3]]),
    ]


def test_a_disconnect_order_ends_a_plain_tunnel(lab):
    server = Management(lab)
    host = direct_host(lab)
    with socket.create_server(("127.0.0.1", 0)) as target:
        Peer().login(port_forward={"host": "127.0.0.1", "port": target.getsockname()[1]})
        host.process.wait_for_log("Running port forwarding loop")
        server.steer(heartbeat={"disconnect": [host.next_event("cm_add")["id"]]})
        with target.accept()[0] as forwarded:
            forwarded.settimeout(PATIENCE)
            assert forwarded.recv(1) == b""
    host.process.wait_for_log("Closed manually by the web console")
