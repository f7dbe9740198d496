"""Scripted viewers against a host on a real X server."""

import contextlib
import io
import itertools
import json
import random
import string
import subprocess
import threading
import time

import message_pb2 as pb
import numpy
import pytest
import Xlib.display
from harness import wait_until
from harness.peer import direct_host
from harness.viewer import Viewer, codec_of, is_near, parts_of
from PIL import Image

BLUE, RED, GREEN = (0, 0, 255), (255, 0, 0), (0, 255, 0)


@contextlib.contextmanager
def drawing_on(screen):
    """The root window and a pen. What was drawn is on the screen when the block ends."""
    with contextlib.closing(Xlib.display.Display(screen.name)) as x:
        yield x.screen().root, x.screen().root.create_gc()
        x.sync()


def paint(screen, rgb, area):
    with drawing_on(screen) as (root, pen):
        pen.change(foreground=int.from_bytes(bytes(rgb), "big"))
        root.fill_rectangle(pen, *area)


@contextlib.contextmanager
def flickering(screen):
    done = threading.Event()

    def flicker():
        for grey in itertools.takewhile(lambda _: not done.wait(0.02), itertools.cycle(range(0, 256, 16))):
            paint(screen, (grey,) * 3, (200, 200, 64, 64))

    thread = threading.Thread(target=flicker)
    thread.start()
    try:
        yield
    finally:
        done.set()
        thread.join()


def wait_for_silence(viewer, display=0):
    """Gives the number of frames once there has been none for a while."""

    def silent():
        before = len(viewer.frames(display))
        time.sleep(1.2)
        return len(viewer.frames(display)) == before and before

    return wait_until(silent, "the video to fall silent")


@pytest.mark.parametrize("codec", ["h264", "vp8", "vp9", "av1"])
def test_a_change_arrives_a_still_screen_falls_silent_and_a_key_frame_comes_on_request(host, screen, codec):
    viewer = Viewer(decoding={"prefer": "Auto" if codec == "h264" else codec.upper()})
    viewer.wait_for_picture(BLUE, size=(640, 480), codec=codec)
    paint(screen, RED, (100, 100, 50, 50))
    viewer.wait_for_picture(RED, at=(120, 120))
    count = wait_for_silence(viewer)

    viewer.misc(request_keyframe=0)
    wait_until(lambda: any(parts_of(frame)[0].key for frame in viewer.frames()[count:]), "a key frame")
    viewer.wait_for_picture(RED, at=(120, 120))
    wait_for_silence(viewer)
    serials = [frame.serial for frame in viewer.frames()]
    assert serials == sorted(set(serials))


def test_the_log_names_what_captures_and_encodes(host):
    Viewer().wait_for_picture(BLUE, codec="h264")
    host.process.wait_for_log("X shared-memory capture into an NV12 surface")
    host.process.wait_for_log("x264 H264 encoder")
    assert not [name for name in ("ScreenCaptureKit", "CGDisplayStream", "VideoToolbox") if name in host.process.log()]


def test_text_that_the_bit_rate_blurred_comes_out_sharp(host, screen):
    viewer = Viewer(option={"image_quality": "Low"})
    viewer.wait_for_picture(BLUE, codec="h264")
    paint(screen, (255, 255, 255), (0, 0, 640, 480))
    with drawing_on(screen) as (root, pen):
        pen.change(foreground=0)
        for y in range(20, 480, 26):
            root.draw_text(pen, 0, y, "".join(random.Random(y).choices(string.ascii_letters, k=100)).encode())
    drawn = numpy.asarray(screen.screenshot().convert("L"), float)

    def decibels():
        seen = numpy.asarray(viewer.decoded().to_image().convert("L"), float)
        return 10 * numpy.log10(255**2 / max(((seen - drawn) ** 2).mean(), 1e-9))

    wait_until(lambda: decibels() > 42, "a sharp picture")
    wait_for_silence(viewer)


def test_viewers_share_a_codec_that_all_can_decode(host, screen):
    first = Viewer(decoding={"prefer_chroma": "I444", "i444": {"vp9": True}})
    first.wait_for_picture(BLUE, codec="h264")

    # Nothing moves meanwhile, yet each newcomer gets a picture.
    alike = Viewer(my_id="222222222")
    alike.wait_for_picture(BLUE, codec="h264")
    modest = Viewer(decodes=["vp9"], my_id="333333333")
    for viewer in first, alike, modest:
        assert viewer.wait_for_picture(BLUE, codec="vp9").format.name == "yuv420p"

    modest.close()
    first.wait_for_picture(BLUE, codec="h264")
    alike.close()
    abilities = {"ability_vp9": 1, "prefer_chroma": "I444", "i444": {"vp9": True}}
    first.misc(option={"supported_decoding": abilities})
    wait_until(lambda: first.decoded().format.name == "yuv444p", "full-resolution chroma")


def test_a_viewer_that_acknowledges_frames_sets_the_pace(host, screen):
    viewer = Viewer(login={"video_ack_required": True})
    with flickering(screen):
        for _ in range(30):
            viewer.expect("video_frame")
            viewer.misc(video_received=True)
        start, count = time.monotonic(), len(viewer.frames())
        wait_until(lambda: len(viewer.frames()) >= count + 3, "frames despite the silence")
        assert time.monotonic() - start > 2.5


def test_a_second_monitor_is_announced_and_can_be_watched(host, screen):
    viewer = Viewer()
    viewer.wait_for_picture(BLUE)
    monitors = [("*left", "400/1x480/1+0+0", "screen"), ("right", "240/1x300/1+400+0", "none")]
    screen.run("xrandr", *(word for monitor in monitors for word in ("--setmonitor", *monitor)))
    paint(screen, GREEN, (400, 0, 240, 300))

    second = viewer.expect("peer_info", lambda info: len(info.displays) == 2).displays[1]
    assert (second.x, second.width, second.height) == (400, 240, 300)
    viewer.misc(capture_displays={"add": [1]})
    viewer.wait_for_picture(GREEN, display=1, size=(240, 300))
    viewer.wait_for_picture(BLUE, size=(400, 480))


def test_a_mode_change_is_followed_and_undone_when_the_viewer_leaves(host, screen):
    screen.run("xrandr", "--newmode", "small", 0, 320, 0, 0, 0, 200, 0, 0, 0)
    screen.run("xrandr", "--addmode", "screen", "small")
    viewer = Viewer()
    viewer.wait_for_picture(BLUE)

    viewer.misc(change_display_resolution={"display": 0, "resolution": {"width": 320, "height": 200}})
    changed = viewer.expect("misc.switch_display", lambda display: display.width == 320)
    assert changed.original_resolution == pb.Resolution(width=640, height=480)
    assert pb.Resolution(width=320, height=200) in changed.resolutions.resolutions
    viewer.wait_for_picture(BLUE, size=(320, 200))

    viewer.close()
    wait_until(lambda: screen.screenshot().size == (640, 480), "the old mode")


def test_a_detail_layer_shows_its_rectangle_while_the_base_layer_shrinks(host, screen):
    paint(screen, RED, (100, 100, 100, 100))
    paint(screen, GREEN, (600, 440, 40, 40))
    viewer = Viewer()
    viewer.wait_for_picture(BLUE, codec="h264")
    view = {"width": 50, "height": 50, "out_width": 200, "out_height": 200, "ref_width": 320, "ref_height": 240}

    viewer.misc(view_request={**view, "x": 50, "y": 50, "base_width": 320, "base_height": 320})
    viewer.wait_for_picture(RED, at=(190, 190), display=1000, size=(200, 200))
    viewer.wait_for_picture(RED, at=(75, 75), size=(320, 240))

    viewer.misc(view_request={**view, "x": 300, "y": 220, "width": 2**31 - 1})  # Clipped to the green corner.
    viewer.wait_for_picture(GREEN, at=(190, 190), display=1000)
    viewer.wait_for_picture(BLUE, size=(640, 480))

    count = wait_for_silence(viewer, 1000)
    viewer.misc(request_keyframe=1000)
    wait_until(lambda: any(parts_of(frame)[0].key for frame in viewer.frames(1000)[count:]), "a key frame")

    viewer.misc(view_request={**view, "x": 5000})
    host.process.wait_for_log("detail layer stopped")
    viewer.misc(view_request={**view, "out_width": 8193})
    viewer.misc(view_request=view)
    viewer.wait_for_picture(BLUE, display=1000, size=(200, 200))
    assert "8193" not in host.process.log_tail()


@pytest.mark.parametrize("codec", ["h264", "vp9"])
def test_a_screenshot_of_a_still_screen(host, screen, codec):
    paint(screen, RED, (100, 100, 50, 50))
    viewer = Viewer(decodes=[codec])
    viewer.wait_for_picture(BLUE, codec=codec)

    viewer.send(screenshot_request={"display": 0, "sid": "first"})
    response = viewer.expect("screenshot_response")
    assert (response.sid, response.msg) == ("first", "")
    image = Image.open(io.BytesIO(response.data))
    assert (image.size, image.getextrema()[3]) == ((640, 480), (255, 255))
    assert is_near(image.getpixel((120, 120)), RED) and is_near(image.getpixel((20, 20)), BLUE)


def test_the_host_records_a_session_that_would_have_been_h264(lab, screen):
    host = direct_host(lab, display=screen, options={"allow-auto-record-incoming": "Y"})
    viewer = Viewer()
    with flickering(screen):
        wait_until(lambda: viewer.frames() and parts_of(viewer.frames()[-1])[0].pts > 1500, "some video")
    assert {codec_of(frame) for frame in viewer.frames()} == {"vp9"}
    viewer.close()

    def finished_recording():
        for path in host.profile.home.rglob("incoming_*_display0_vp9.webm"):
            command = ["ffprobe", "-v", "error", "-of", "json", "-show_format", "-show_streams", path]
            probed = json.loads(subprocess.run(command, capture_output=True).stdout)
            if float(probed.get("format", {}).get("duration", 0)) > 1:
                return probed["streams"][0]

    stream = wait_until(finished_recording, "a finished recording")
    assert (stream["codec_name"], stream["width"], stream["height"]) == ("vp9", 640, 480)


def test_a_viewer_that_records_gets_vp9_meanwhile(host):
    viewer = Viewer()
    viewer.wait_for_picture(BLUE, codec="h264")
    viewer.misc(client_record_status=True)
    viewer.wait_for_picture(BLUE, codec="vp9")
    viewer.misc(client_record_status=False)
    viewer.wait_for_picture(BLUE, codec="h264")


def test_the_bit_rate_falls_under_delay_and_recovers(host, screen):
    viewer = Viewer(option={"image_quality": "Best"})
    viewer.wait_for_picture(BLUE)
    answered = len(viewer.seen("test_delay"))
    viewer.answers_probes = False

    def answer_until(condition, delay):
        nonlocal answered
        for _ in range(60):
            probe = wait_until(lambda: viewer.seen("test_delay")[answered:], "a probe")[0]
            answered += 1
            time.sleep(delay)
            viewer.send(test_delay=probe)
            if condition(probe.target_bitrate):
                return probe.target_bitrate
        pytest.fail(f"the bit rate stayed at {probe.target_bitrate}")

    with flickering(screen):
        answer_until(lambda kbps: kbps == 1200, delay=0)
        low = answer_until(lambda kbps: 0 < kbps < 1200, delay=0.9)
        answer_until(lambda kbps: kbps > low, delay=0)
