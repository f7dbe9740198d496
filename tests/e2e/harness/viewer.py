"""A scripted controller that watches: it decodes the video that the host sends."""

import av

from .peer import Peer
from .waiting import wait_until

DECODERS = {"vp8s": "vp8", "vp9s": "vp9", "av1s": "libdav1d", "h264s": "h264", "h265s": "hevc"}


def codec_of(frame):
    return frame.WhichOneof("union").removesuffix("s")


def parts_of(frame):
    return getattr(frame, frame.WhichOneof("union")).frames


def is_near(pixel, rgb):
    return all(abs(seen - wanted) < 12 for seen, wanted in zip(pixel, rgb))


class Viewer(Peer):
    """Logs in at once. `decodes` names its codecs; `login` takes further fields of `LoginRequest`."""

    def __init__(self, decodes=("vp8", "vp9", "av1", "h264"), decoding=None, option=None, login=None, **how):
        super().__init__(**how)
        abilities = {f"ability_{codec}": 1 for codec in decodes}
        option = {"supported_decoding": {**abilities, **(decoding or {})}, "disable_audio": "Yes", **(option or {})}
        self.info = self.login(option=option, **(login or {}))

    def frames(self, display=0):
        return [frame for frame in self.seen("video_frame") if frame.display == display]

    def decoded(self, display=0):
        """The newest picture, from the last key frame on; None before the first."""
        frames = self.frames(display)
        if not frames:
            return None
        assert parts_of(frames[0])[0].key, "a stream must begin with a key frame"
        start = max(index for index, frame in enumerate(frames) if parts_of(frame)[0].key)
        decoder = av.CodecContext.create(DECODERS[frames[start].WhichOneof("union")], "r")
        packets = [av.Packet(part.data) for frame in frames[start:] for part in parts_of(frame)]
        return [picture for packet in [*packets, None] for picture in decoder.decode(packet)][-1]

    def wait_for_picture(self, rgb, at=(20, 20), display=0, size=None, codec=None):
        """Waits until the newest picture has about this colour at this point, and gives that picture."""

        def shown():
            if codec and [codec_of(frame) for frame in self.frames(display)[-1:]] != [codec]:
                return None
            picture = self.decoded(display)
            if not picture or size not in (None, (picture.width, picture.height)):
                return None
            return is_near(picture.to_image().getpixel(at), rgb) and picture

        return wait_until(shown, f"{rgb} on display {display}")
