"""The host's line to a whiteboard overlay, which the test stands in for."""

import json

from harness.channel import listen_at, socket_path
from harness.peer import Peer, direct_host, read_frame
from harness.waiting import PATIENCE


def test_a_shown_cursor_reaches_the_overlay_until_its_peer_leaves(lab):
    host = direct_host(lab, display=lab.display())
    host.process.wait_for_log("Started ipc_cm server")
    with listen_at(socket_path(host.profile, "_whiteboard")) as overlay:
        overlay.settimeout(PATIENCE)
        peer = Peer()
        peer.login(option={"show_my_cursor": "Yes", "disable_keyboard": "Yes"})
        key = f"{host.next_event('cm_add')['id']}-cursor"
        line = overlay.accept()[0].makefile("rb")

        def next_event():
            return json.loads(read_frame(line))["c"]

        peer.send(mouse_event={"x": 30, "y": 40})
        name, event = next_event()
        assert (name, event["t"]) == (key, "Cursor")
        assert {"x": 30, "y": 40, "btns": 0, "text": "Ada"}.items() <= event["c"].items()

        peer.close()
        assert [(name, event["t"]) for name, event in (next_event(), next_event())] == [(key, "Clear"), ("", "Exit")]
        assert read_frame(line) is None
