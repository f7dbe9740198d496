"""Another process reads the host's state and changes its settings."""

from itertools import takewhile

import pytest
from harness.channel import Channel, socket_path


@pytest.fixture
def host(lab):
    device = lab.device("host", options={"custom-rendezvous-server": "127.0.0.1"}, internals=True)
    assert device.call("ipc_serve", "") is None
    return device


@pytest.fixture
def channel(host):
    return Channel(host.profile)


def hooks_called(host, channel):
    """The hooks that were called since this was last asked."""
    channel.send("TestRendezvousServer")
    host.next_event("hook", name="test_rendezvous_server")
    earlier = reversed([event["name"] for event in host.seen("hook")][:-1])
    return list(takewhile(lambda name: name != "test_rendezvous_server", earlier))[::-1]


def value(channel, name):
    return channel.ask("Config", [name, None])[1]


def test_options_are_stored_and_restart_only_what_they_concern(host, channel):
    options = channel.ask("Options")
    assert options["custom-rendezvous-server"] == "127.0.0.1"
    for change, hooks in [
        ({"max-fps": "17"}, []),
        ({"allow-websocket": "Y"}, ["test_nat_type", "restart_rendezvous"]),
        ({"custom-rendezvous-server": "127.0.0.2"}, ["restart_rendezvous"]),
        ({"allow-insecure-tls-fallback": "Y"}, ["restart_rendezvous"]),
        ({"audio-input": "a", "voice-call-input": "b"}, ["restart_audio", "set_voice_call_input"]),
    ]:
        options |= change
        assert channel.ask("Options", options) is None
        assert hooks_called(host, channel) == hooks
        assert channel.ask("Options") == options
    assert "127.0.0.2" in host.profile.file("2").read_text()


def test_a_second_instance_takes_over_the_proxy_and_the_options(lab, host, channel):
    other = lab.device("other", profile=host.profile, internals=True)
    assert other.call("ipc_get_socks_ws") == [None, ""]
    channel.send("Socks", {"proxy": "127.0.0.1:1080", "username": "", "password": ""})
    assert hooks_called(host, channel) == ["restart_rendezvous", "test_nat_type"]
    channel.ask("Options", {"max-fps": "17"})
    assert other.call("ipc_get_socks_ws") == ["127.0.0.1:1080", ""]
    assert other.call("ipc_get_options") == {"max-fps": "17"}

    channel.send("Socks", {"proxy": "", "username": "x", "password": ""})
    assert channel.ask("Socks") is None
    host.process.stop()
    assert other.call("ipc_get_socks_ws") == ["127.0.0.1:1080", ""]


def test_malformed_and_misplaced_messages_end_nothing(host, channel):
    for frame in [b"", b"\xff", b"{}", b'{"t":"Close"} x', b'{"t":"Close","c":1}', b"[" * 1_000_000]:
        channel.send_frame(frame)
    channel.send("Authorize")
    channel.send("HasNoActiveConns", True)
    channel.send("Config", ["id", ""])
    broken = Channel(host.profile)
    broken.socket.sendall(b"\xff\xff\xff\xff{")
    broken.close()
    assert value(channel, "id") == host.id
    assert value(channel, "no such name") is None


def test_the_salt_is_refused_once_a_password_depends_on_it(host, channel):
    channel.send("Config", ["salt", "first salt"])
    assert value(channel, "salt") == "first salt"
    assert channel.ask("Config", ["permanent-password", "secret"]) == ["permanent-password", "Y"]
    assert value(channel, "permanent-password-set") == "Y"
    identity, settings = channel.ask("SyncConfig")
    channel.ask("SyncConfig", [identity, settings | {"trusted_devices_v2": "grants"}])
    before = channel.ask("SyncConfig")
    assert "trusted_devices_v2" in before[1]

    channel.send("Config", ["salt", "second salt"])
    assert channel.receive()[0] == "SecurityConfigError"
    assert channel.ask("SyncConfig") == before
    assert host.process.log().count("salt updated") == 1


def test_the_key_is_shown_only_while_it_is_confirmed(channel):
    assert channel.ask("ConfirmedKey") is None
    assert value(channel, "fingerprint") is None
    identity, settings = channel.ask("SyncConfig")
    assert channel.ask("SyncConfig", [identity | {"key_confirmed": True}, settings]) is None
    assert value(channel, "fingerprint") == bytes(channel.ask("ConfirmedKey")[1]).hex(" ", 2)

    channel.send("Config", ["id", "987654321"])
    assert channel.ask("OnlineStatus") == [0, False]
    assert value(channel, "id") == "987654321"


def test_trusted_devices_can_be_managed(channel):
    for request, response in [("Clear", "Done"), ("List", {"Devices": "[]"})]:
        channel.send("TrustedDeviceManagement", request)
        assert channel.receive() == ("TrustedDeviceResponse", {"Ok": response})


def test_close_hands_both_channels_to_a_new_instance(host, channel):
    host.call("ipc_start_cm")
    host.process.wait_for_log("Started ipc_cm server")
    channel.send("Close")
    assert host.next_event("quit") == {"status": -1}
    assert host.process.wait() == 255
    assert host.seen("hook", name="restore_desktop")
    assert not socket_path(host.profile, "_cm").exists()
    # The new instance has inherited the pipes of the old one.
    assert host.call("ipc_serve", "") is None
    assert value(Channel(host.profile), "id") == host.id


def test_close_simply_ends_a_process_that_is_not_the_main_one(lab):
    host = lab.device("host", internals=True, through=["sh", "-c", 'exec "$0" --server'])
    host.call("ipc_serve", "")
    Channel(host.profile).send("Close")
    assert host.process.wait() == 255
    assert socket_path(host.profile).exists()
