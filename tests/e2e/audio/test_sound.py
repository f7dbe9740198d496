"""The host's sound, from its device to the controller's speaker."""

import time

import message_pb2 as pb
import pytest
from harness import wait_until
from harness.channel import Channel
from harness.peer import Peer, kind_of


def listener(**fields):
    peer = Peer()
    peer.login(**fields)
    return peer


def next_format(peer):
    announced = peer.expect("misc.audio_format")
    return announced.sample_rate, announced.channels


def packets(peer):
    return len(peer.seen("audio_frame"))


def wait_for_packets(peer):
    before = packets(peer)
    wait_until(lambda: packets(peer) > before + 10, "packets")


def wait_for_packets_to_stop(peer):
    def stopped():
        before = packets(peer)
        time.sleep(1)
        return packets(peer) == before

    wait_until(stopped, "the packets to stop")


@pytest.mark.parametrize(
    "source, speaker", [((48000, 2), (48000, 2)), ((44100, 2), (48000, 1)), ((48000, 1), (44100, 6)), ((96000, 10), (48000, 2))]
)
def test_a_tone_arrives_at_its_pitch_and_without_gaps(host_sound, controller_sound, start_host, connect, source, speaker):
    host_sound.start(*source).hum(1000)
    heard = controller_sound.start(*speaker).listen()
    start_host()
    controller = connect()
    heard.wait_for_tone(1000, seconds=2)

    controller.zq_session_close()
    wait_until(lambda: host_sound.recorders() == controller_sound.players() == 0, "both devices to be released")


def test_each_listener_gets_the_format_once_and_silence_stops_the_packets(host_sound, start_host):
    host_sound.start(rate=44100)
    start_host()
    first = listener()
    wait_for_packets(first)
    second = listener()
    wait_for_packets_to_stop(first)
    assert 0 < packets(first) <= 801

    host_sound.hum(1000)
    for peer in (first, second):
        wait_for_packets(peer)
        sound = [kind for kind in map(kind_of, list(peer.messages)) if "audio" in kind]
        assert sound[0] == "misc.audio_format" and sound.count("misc.audio_format") == 1
        assert next_format(peer) == (24000, 2)


def test_the_peers_option_and_the_hosts_permission_each_stop_the_recording(host_sound, start_host):
    host_sound.start().hum(1000)
    host = start_host()
    peer = listener()
    connection = host.next_event("cm_add", authorized=True)["id"]
    for switch in (
        lambda on: peer.misc(option={"disable_audio": pb.OptionMessage.No if on else pb.OptionMessage.Yes}),
        lambda on: host.zq_cm_switch_permission(connection, "audio", on),
    ):
        wait_for_packets(peer)
        switch(False)
        wait_until(lambda: host_sound.recorders() == 0 and "audio-encoder" not in host.process.threads())
        switch(True)
    wait_for_packets(peer)


@pytest.mark.logs_errors("Audio capture stream interrupted")
def test_the_chosen_input_is_followed_as_it_goes_returns_and_changes(host_sound, controller_sound, start_host, connect):
    host_sound.start().hum(400)
    headset = host_sound.plug("headset", rate=16000, channels=1)
    tone = host_sound.hum(1000, "headset")
    heard = controller_sound.start().listen()
    host = start_host({"audio-input": "headset.monitor"})
    connect()
    heard.wait_for_tone(1000)

    host_sound.remove(tone)
    host_sound.remove(headset)
    heard.wait_for_tone(400)
    host_sound.plug("headset", rate=44100)
    host_sound.hum(1400, "headset")
    heard.wait_for_tone(1400)

    channel = Channel(host.profile)
    channel.send("Config", ["voice-call-input", "room.monitor"])
    heard.wait_for_tone(400)
    assert channel.ask("Config", ["voice-call-input", None]) == ["voice-call-input", "room.monitor"]


@pytest.mark.logs_errors("Audio capture stream interrupted", "Failed to start audio playback")
def test_without_a_sound_server_a_session_says_so_once_and_waits_for_one(host_sound, start_host, connect):
    host = start_host()
    controller = connect()
    peer = listener()
    host.process.wait_for_log("Carrying on without sound")
    # Long enough for the host to look again.
    time.sleep(6)
    about_sound = [line for line in (host.process.log() + controller.process.log()).splitlines() if "::audio" in line]
    assert len(about_sound) == 1, about_sound
    assert "Error of audio service" not in host.process.log()

    for _ in range(2):
        host_sound.start().hum(1000)
        assert next_format(peer)
        wait_for_packets(peer)
        host_sound.process.stop()
        wait_for_packets_to_stop(peer)
    # It has no sound server either.
    controller.process.wait_for_log("Failed to start audio playback")


def wait_for_playback(controller, sound, heard):
    """Comes back within a few seconds, on one stream."""
    heard.wait_for_tone(1000, seconds=2, timeout=10)
    assert sound.players() == 1
    return [line for line in controller.process.log().splitlines() if "Audio playback stream" in line]


def restart_server(sound, _):
    sound.process.stop()
    sound.start()
    return "speaker"


def switch_speaker(sound, round):
    sound.switch_speaker(f"headset-{round}")
    return f"headset-{round}"


@pytest.mark.parametrize("take_output_away", [restart_server, switch_speaker])
def test_the_controllers_sound_comes_back_when_its_output_goes(host_sound, controller_sound, start_host, connect, take_output_away):
    host_sound.start().hum(1000)
    start_host()
    heard = controller_sound.start().listen()
    controller = connect()
    heard.wait_for_tone(1000)

    for round in (1, 2):
        heard = controller_sound.listen(take_output_away(controller_sound, round))
        lines = wait_for_playback(controller, controller_sound, heard)
        assert [" WARN " in line and "lost" in line for line in lines] == [True, False] * round, lines
        assert [" INFO " in line and "reopened" in line for line in lines] == [False, True] * round, lines


@pytest.mark.logs_errors("Failed to start audio playback")
def test_the_controller_plays_once_it_has_a_sound_server(host_sound, controller_sound, start_host, connect):
    host_sound.start().hum(1000)
    start_host()
    controller = connect()
    controller.process.wait_for_log("Failed to start audio playback")

    heard = controller_sound.start().listen()
    assert wait_for_playback(controller, controller_sound, heard)[-1].endswith("Audio playback stream reopened")
