"""Our peer connection against aiortc, which shares no code with it above the cryptography."""

import asyncio
import base64
import json
import os
import subprocess
from fractions import Fraction

import av
import numpy
import pytest
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from harness import program
from harness.waiting import PATIENCE


class Ours:
    def __init__(self, lab, mode):
        # Neither stack offers a loopback address.
        subprocess.check_call(["ip", "address", "add", "10.77.0.1/32", "dev", "lo"])
        pipes = {"stdin": subprocess.PIPE, "stdout": subprocess.PIPE, "text": True}
        self.process = lab.spawn("peer", [program("webrtc_peer"), mode], env=lab.profile("peer").environment, **pipes)

    def write(self, line):
        print(line, file=self.process.stdin, flush=True)

    def read(self):
        return self.process.stdout.readline().strip()

    def tell(self, description):
        document = json.dumps({"type": description.type, "sdp": description.sdp})
        self.write("webrtc://" + base64.b64encode(document.encode()).decode())
        self.write("")

    def description(self):
        document = json.loads(base64.b64decode(self.read().removeprefix("webrtc://")))
        candidates = [f"a={json.loads(line)['candidate']}\r\n" for line in iter(self.read, "")]
        return RTCSessionDescription(document["sdp"] + "".join(candidates), document["type"])


def run(scenario):
    async def with_peer():
        theirs = RTCPeerConnection(RTCConfiguration(iceServers=[]))
        try:
            await asyncio.wait_for(scenario(theirs), PATIENCE)
        finally:
            await theirs.close()

    asyncio.run(with_peer())


def events(emitter, name):
    queue = asyncio.Queue()
    emitter.on(name, lambda *values: queue.put_nowait(values[0] if values else None))
    return queue


async def check_echo(channel, ours):
    arrived = events(channel, "message")
    fragments = [b"\1" + os.urandom(60_000), b"\1" + os.urandom(60_000), b"\0tail", b"\0"]
    for fragment in fragments:
        channel.send(fragment)
    assert [await arrived.get() for _ in fragments] == fragments

    channel.close()
    assert await asyncio.to_thread(ours.process.wait, PATIENCE) == 0


def test_we_offer(lab):
    async def scenario(theirs):
        ours = Ours(lab, "offer")
        channels = events(theirs, "datachannel")
        await theirs.setRemoteDescription(ours.description())
        await theirs.setLocalDescription(await theirs.createAnswer())
        ours.tell(theirs.localDescription)

        channel = await channels.get()
        assert (channel.label, channel.ordered, channel.maxRetransmits) == ("bootstrap", True, None)
        await check_echo(channel, ours)

    run(scenario)


def test_we_answer_and_keep_only_the_first_reliable_channel(lab):
    async def scenario(theirs):
        ours = Ours(lab, "answer")
        unordered = theirs.createDataChannel("unordered", ordered=False)
        channel = theirs.createDataChannel("any name")
        extra = theirs.createDataChannel("extra")
        awaited = [events(unordered, "close"), events(channel, "open"), events(extra, "close")]
        await theirs.setLocalDescription(await theirs.createOffer())
        ours.tell(theirs.localDescription)
        await theirs.setRemoteDescription(ours.description())

        for queue in awaited:
            await queue.get()
        await check_echo(channel, ours)

    run(scenario)


@pytest.mark.parametrize("codec, encoder", [("VP8", "libvpx"), ("H264", "libx264")])
def test_they_decode_our_video_track(lab, codec, encoder):
    # Noise makes a frame span many packets.
    picture = numpy.random.default_rng(1).integers(0, 64, (240, 320, 3), dtype=numpy.uint8)
    picture[:, :160, 0] += 180
    context = av.CodecContext.create(encoder, "w")
    context.width, context.height, context.pix_fmt, context.bit_rate = 320, 240, "yuv420p", 4_000_000
    context.time_base = Fraction(1, 30)
    key_frame = bytes((context.encode(av.VideoFrame.from_ndarray(picture, "rgb24")) + context.encode(None))[0])
    assert len(key_frame) > 3 * 1200

    async def scenario(theirs):
        ours = Ours(lab, codec)
        track = theirs.addTransceiver("video", "recvonly")
        theirs.createDataChannel("zq")
        await theirs.setLocalDescription(await theirs.createOffer())
        ours.write(theirs.localDescription.sdp.encode().hex())
        await theirs.setRemoteDescription(RTCSessionDescription(bytes.fromhex(ours.read()).decode(), "answer"))

        decoded = asyncio.ensure_future(track.receiver.track.recv())
        while not decoded.done():
            ours.write(key_frame.hex())
            await asyncio.sleep(0.05)
        red = decoded.result().to_ndarray(format="rgb24")[:, :, 0]
        assert red[:, :150].mean() > 180 and red[:, 170:].mean() < 64

    run(scenario)
