"""H.264 and H.265 streams rewritten as a hostile host would send them: what their parameter sets state, and the
order that their pictures are shown in, changed after an honest encoder made them."""

import re

START = b"\x00\x00\x01"
H264_SPS, H264_IDR = 7, 5
H265_SPS = 33
H264_CHROMA_PROFILES = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144}


def units(stream):
    """The units of an Annex B stream, without their start codes."""
    # A unit ends in a byte that is not 0, so the zeros before a start code belong to it.
    return [unit.rstrip(b"\x00") for unit in stream.split(START) if unit.rstrip(b"\x00")]


def joined(stream_units):
    return b"".join(START + unit for unit in stream_units)


def payload(unit):
    """The bits of a unit's payload, with the bytes that kept start codes out of it taken away."""
    return re.sub(b"\x00\x00\x03(?=[\x00-\x03])", b"\x00\x00", unit)


def escaped(data):
    return re.sub(b"\x00\x00(?=[\x00-\x03])", b"\x00\x00\x03", data)


class Bits:
    def __init__(self, data):
        self.bits = "".join(f"{byte:08b}" for byte in data)
        self.at = 0

    def u(self, count):
        value = int(self.bits[self.at : self.at + count] or "0", 2)
        self.at += count
        return value

    def ue(self):
        zeros = 0
        while self.bits[self.at] == "0":
            zeros += 1
            self.at += 1
        return self.u(zeros + 1) - 1

    def se(self):
        code = self.ue()
        return (code + 1) // 2 if code % 2 else -(code // 2)


def ue(value):
    code = f"{value + 1:b}"
    return "0" * (len(code) - 1) + code


def u(value, count):
    return f"{value:0{count}b}" if count else ""


def ended(bits):
    """A payload of `bits`, whose end is marked and padded to a whole byte."""
    bits += "1"
    bits += "0" * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, "big")


def data_bits(bits):
    """What a payload holds before the mark of its end."""
    return bits.rstrip("0")[:-1]


class H264Sequence:
    """What a slice header's layout takes from the sequence parameters."""

    def __init__(self, rbsp):
        bits = Bits(rbsp)
        profile = bits.u(8)
        bits.u(16)
        bits.ue()
        self.separate_planes = False
        if profile in H264_CHROMA_PROFILES:
            if bits.ue() == 3:
                self.separate_planes = bits.u(1) == 1
            bits.ue()
            bits.ue()
            bits.u(1)
            assert bits.u(1) == 0, "scaling lists are not read here"
        self.frame_num_bits = bits.ue() + 4
        self.poc_type = bits.ue()
        assert self.poc_type == 0, "the order of pictures is stated in each slice only where its type is 0"
        self.poc_field_at = bits.at
        self.poc_bits = bits.ue() + 4
        self.after_poc_field = bits.at
        bits.ue()  # References.
        bits.u(1)
        bits.ue()
        bits.ue()
        self.frames_only = bits.u(1) == 1
        if not self.frames_only:
            bits.u(1)
        bits.u(1)
        if bits.u(1):
            for _ in range(4):
                bits.ue()
        self.vui_flag_at = bits.at
        self.bits = bits.bits


def h264_shown_out_of_order(packets, held=15):
    """`packets` of a stream whose pictures are all references of one kind, without the usability information that
    bounds how many the decoder holds back to put them in order, of a level that would let it hold none, and with an
    order of pictures that makes it hold `held`."""
    sequence, picture = None, -1

    def rewritten(unit):
        nonlocal sequence, picture
        kind, rbsp = unit[0] & 0x1F, payload(unit[1:])
        if kind == H264_SPS:
            sequence = H264Sequence(rbsp)
            bits = sequence.bits
            # The lowest level, whose buffer holds no picture of this size, and 8 bits for the order of each.
            rewritten = bits[:16] + u(10, 8) + bits[24 : sequence.poc_field_at] + ue(8 - 4)
            rewritten += bits[sequence.after_poc_field : sequence.vui_flag_at]
            return unit[:1] + escaped(ended(rewritten + "0"))
        if kind not in (1, H264_IDR):
            return unit
        bits = Bits(rbsp)
        if bits.ue() == 0:
            picture += 1
        bits.ue()
        bits.ue()
        if sequence.separate_planes:
            bits.u(2)
        bits.u(sequence.frame_num_bits)
        assert sequence.frames_only
        if kind == H264_IDR:
            bits.ue()
        start = bits.at
        bits.u(sequence.poc_bits)
        # The picture after the first `held` is to be shown before all of them but the first.
        if picture <= held:
            order = 2 * picture
        elif picture == held + 1:
            order = 1
        else:
            order = 2 * picture
        return unit[:1] + escaped(ended(bits.bits[:start] + u(order % 256, 8) + data_bits(bits.bits[bits.at :])))

    return [(joined([rewritten(unit) for unit in units(data)]), key) for data, key in packets]


def h265_stating_one_picture(packets):
    """`packets` with sequence parameters that say their decoder keeps one picture, whatever their slices refer to."""
    return [(h265_packet_stating_one_picture(data), key) for data, key in packets]


def h265_packet_stating_one_picture(stream):
    out = []
    for unit in units(stream):
        if (unit[0] >> 1 & 0x3F) != H265_SPS:
            out.append(unit)
            continue
        bits = Bits(payload(unit[2:]))
        bits.u(4)
        sub_layers = bits.u(3)
        bits.u(1)
        bits.u(88 + 8)
        assert sub_layers == 0, "sub-layers are not read here"
        bits.ue()
        if bits.ue() == 3:
            bits.u(1)
        bits.ue()
        bits.ue()
        if bits.u(1):
            for _ in range(4):
                bits.ue()
        bits.ue()
        bits.ue()
        bits.ue()
        bits.u(1)
        start = bits.at
        for _ in range(3):
            bits.ue()
        rewritten = bits.bits[:start] + ue(0) * 3 + data_bits(bits.bits[bits.at :])
        out.append(unit[:2] + escaped(ended(rewritten)))
    return joined(out)


def unit_type(unit, h265):
    return unit[0] >> 1 & 0x3F if h265 else unit[0] & 0x1F


def filler(h265):
    """A unit of filler data, which no decoder needs."""
    return START + (b"\x4c\x01" if h265 else b"\x0c")


def user_data(h265, messages, size):
    """A unit of supplemental information of `messages` messages of user data, `size` bytes each, which no decoder
    needs."""
    length = 16 + size  # A UUID, then the data.
    message = b"\x05" + b"\xff" * (length // 255) + bytes([length % 255]) + b"x" * length
    return START + (b"\x4e\x01" if h265 else b"\x06") + message * messages + b"\x80"


def picture_parameters_repeated(packet, copies, h265):
    """The packet with its picture parameters repeated after them `copies` times, as an encoder may repeat them."""
    stream_units = units(packet)
    (at,) = [index for index, unit in enumerate(stream_units) if unit_type(unit, h265) == (34 if h265 else 8)]
    return joined(stream_units[: at + 1] + [stream_units[at]] * copies + stream_units[at + 1 :])
