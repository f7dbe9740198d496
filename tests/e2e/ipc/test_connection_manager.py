"""A host connection on one side, the interface's callback and actions on the other."""

import pytest
from harness import wait_until
from harness.channel import Channel

SHOWN = {
    "id": 7,
    "peer_id": "123456789",
    "name": "Zoë",
    "avatar": "",
    "port_forward": "",
    **dict.fromkeys(["keyboard", "audio", "restart", "block_input"], True),
    **dict.fromkeys(["clipboard", "file", "recording", "privacy_mode", "authorized", "from_switch"], False),
    **dict.fromkeys(["is_file_transfer", "is_view_camera", "is_terminal"], False),
}
LOGIN = SHOWN | {"file_transfer_enabled": True}
CLIENT = SHOWN | dict.fromkeys(["disconnected", "in_voice_call", "incoming_voice_call"], False)


@pytest.fixture
def manager(lab):
    device = lab.device("manager", internals=True)
    device.zq_agent_set_cm_callback()
    device.call("ipc_start_cm")
    device.call("ipc_start_cm")
    device.process.wait_for_log("Started ipc_cm server")
    return device


def log_in(manager, id):
    connection = Channel(manager.profile, "_cm")
    connection.send("Login", LOGIN | {"id": id})
    assert manager.next_event("cm_add", id=id) == CLIENT | {"id": id}
    return connection


def test_the_local_user_approves_restricts_and_closes_a_connection(manager):
    connection, bystander = log_in(manager, 7), log_in(manager, 8)
    manager.zq_cm_close(9)

    manager.zq_cm_authorize(7)
    assert connection.receive() == ("Authorize", None)
    assert manager.next_event("cm_add") == CLIENT | {"authorized": True}

    manager.zq_cm_switch_permission(7, "keyboard", False)
    assert connection.receive() == ("SwitchPermission", {"name": "keyboard", "enabled": False})

    connection.send_frame(b"not a message")
    connection.send("SwitchPermission", {"name": "audio", "enabled": False})
    connection.send("SwitchPermission", {"name": "privacy_mode", "enabled": True})
    assert manager.next_event("cm_add") == CLIENT | {"authorized": True, "privacy_mode": True}

    connection.send("ChatMessage", {"text": 'a "b"\n\0c'})
    assert manager.next_event("cm_chat") == {"id": 7, "text": 'a "b"\n\0c'}

    manager.zq_cm_close(7)
    assert connection.receive() == ("Close", None)
    connection.send("Close")
    assert manager.next_event("cm_remove") == {"id": 7, "close": True}
    assert connection.receive() is None

    manager.zq_cm_switch_permission(8, None, True)
    assert bystander.receive() == ("SwitchPermission", {"name": "", "enabled": True})
    assert not manager.seen("quit")


def test_every_way_of_ending_is_reported_and_leaves_nothing_open(manager):
    log_in(manager, 1).close()
    assert manager.next_event("cm_remove") == {"id": 1, "close": True}
    descriptors = manager.process.descriptors()

    Channel(manager.profile, "_cm").close()
    log_in(manager, 2).send("Disconnected")
    assert manager.next_event("cm_remove") == {"id": 2, "close": False}

    cut_off = log_in(manager, 3)
    cut_off.send("FS", {"t": "WriteBlock", "c": {"id": 1, "file_num": 0, "data": [], "compressed": False}})
    cut_off.close()
    assert manager.next_event("cm_remove") == {"id": 3, "close": True}
    wait_until(lambda: manager.process.descriptors() <= descriptors)


@pytest.mark.logs_errors("Failed to start ipc_cm server", "Failed to start cm ipc server")
def test_a_second_instance_quits_and_leaves_the_first_alone(lab, manager):
    second = lab.device("second", profile=manager.profile, internals=True)
    second.call("ipc_start_cm")
    assert second.next_event("quit") == {"status": 0}
    log_in(manager, 1)
