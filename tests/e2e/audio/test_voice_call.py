"""A voice call, asked for by the controller and answered through the connection manager's channel."""


import pytest
from harness import wait_until
from harness.channel import Channel, listen_at, socket_path
from harness.peer import Peer
from harness.waiting import PATIENCE

HOST_VOICE, CONTROLLER_VOICE = 400, 1000
STEREO = {"sample_rate": 48000, "channels": 2}


class Manager:
    """Takes the place of the host's connection manager, whose window has no button for calls."""

    def __init__(self, host):
        path = socket_path(host.profile, "_cm")
        wait_until(path.exists)
        path.unlink()
        self.listener = listen_at(path)
        self.listener.settimeout(PATIENCE)
        self.channel = None

    def expect(self, member):
        self.channel = self.channel or Channel.over(self.listener.accept()[0])
        while (received := self.channel.receive()[0]) == "Login":
            pass
        assert received == member

    def answer(self, accepted):
        self.expect("VoiceCallIncoming")
        self.channel.send("VoiceCallResponse", accepted)
        self.expect("StartVoiceCall" if accepted else "CloseVoiceCall")


@pytest.fixture
def host(host_sound, start_host):
    host_sound.start().hum(HOST_VOICE)
    # Outside a call the host shares what its speaker plays.
    return start_host({"audio-input": "speaker.monitor"})


@pytest.fixture
def manager(host):
    return Manager(host)


def test_a_call_is_refused_accepted_and_hung_up_from_either_side(host_sound, controller_sound, manager, connect):
    controller_sound.start(rate=44100).hum(CONTROLLER_VOICE)
    at_host, at_controller = host_sound.listen(), controller_sound.listen()
    controller = connect()

    controller.call("start_voice_call")
    manager.answer(False)
    at_host.wait_for_silence()
    assert "Input device" not in controller.process.log()

    for hang_up in (lambda: controller.call("end_voice_call"), lambda: manager.channel.send("CloseVoiceCall", "")):
        controller.call("start_voice_call")
        manager.answer(True)
        at_host.wait_for_tone(CONTROLLER_VOICE)
        at_controller.wait_for_tone(HOST_VOICE)

        hang_up()
        manager.expect("CloseVoiceCall")
        # The one recorder left is the test's own.
        wait_until(lambda: controller_sound.recorders() == 1 and host_sound.players() == 0, "the call's devices")
        at_controller.wait_for_silence()


@pytest.mark.logs_errors("Unsupported audio channel count", "Failed to create audio decoder")
def test_the_host_plays_a_peers_sound_only_during_a_call(host, host_sound, manager):
    peer = Peer()
    peer.login()

    def is_heard():
        peer.misc(audio_format=STEREO)
        peer.send(audio_frame={"data": b"\xf4\xff\xfe"})
        peer.sync()
        return "audio-decoder" in host.process.threads() or "Remote input format" in host.process.log()

    assert not is_heard()
    peer.send(voice_call_request={"is_connect": True, "req_timestamp": 7})
    assert not is_heard()
    manager.answer(False)
    assert not peer.expect("voice_call_response").accepted and not is_heard()

    # The answer crosses with the peer's hanging up.
    peer.send(voice_call_request={"is_connect": True, "req_timestamp": 8})
    peer.send(voice_call_request={"is_connect": False})
    manager.expect("VoiceCallIncoming")
    manager.expect("CloseVoiceCall")
    manager.channel.send("VoiceCallResponse", True)
    host.process.wait_for_log("Possible a voice call attack.")
    assert not is_heard()

    peer.send(voice_call_request={"is_connect": True, "req_timestamp": 9})
    manager.answer(True)
    response = peer.expect("voice_call_response")
    assert (response.accepted, response.req_timestamp) == (True, 9) and response.ack_timestamp > 9
    for nonsense, complaint in [
        ({"channels": 3}, "Unsupported audio channel count: 3"),
        ({"sample_rate": 2**32 - 1}, "Failed to create audio decoder: opus_decoder_create: invalid argument"),
    ]:
        peer.misc(audio_format=STEREO | nonsense)
        host.process.wait_for_log(complaint)
    peer.misc(audio_format=STEREO)
    wait_until(host_sound.players)
    peer.close()
    wait_until(lambda: not host_sound.players())


def test_a_camera_session_has_sound_only_during_a_call(host_sound, manager):
    peer = Peer()
    peer.login(view_camera={})
    peer.send(voice_call_request={"is_connect": True})
    peer.sync()
    assert not peer.seen("misc.audio_format")

    manager.answer(True)
    assert peer.expect("voice_call_response").req_timestamp > 0
    peer.expect("audio_frame")
    peer.send(voice_call_request={"is_connect": False})
    wait_until(lambda: not host_sound.recorders())
