"""A scripted controller. It shares no code with the product, so it checks the wire format too."""

import contextlib
import functools
import hashlib
import itertools
import secrets
import socket
import threading

import message_pb2 as pb
import nacl.public
import nacl.signing
import rendezvous_pb2
from stand_ins.wire import FROM_INITIATOR, FROM_RESPONDER, Direction, frame

from .packing import zstd_of_repeated
from .process import MEMORY_SCALE
from .waiting import PATIENCE, wait_until

DIRECT_PORT = 21118


def copy_of_zeros(formats, size=255 << 20, single=False):
    """A copy of texts of `size` zero bytes each, which is valid UTF-8, some 8 KB apiece on the wire: as a
    `multi_clipboards` message, or the one text as a `clipboard` message."""
    text = pb.Clipboard(format=pb.Text, compress=True, content=zstd_of_repeated(size))
    if single:
        return pb.Message(clipboard=text)
    return pb.Message(multi_clipboards=pb.MultiClipboards(clipboards=[text] * formats))


def picture_of_zeros(width, height, single=False):
    """A copy of one picture of bare pixels, all zero bytes."""
    picture = pb.Clipboard(format=pb.ImageRgba, compress=True, content=zstd_of_repeated(4 * width * height))
    picture.width, picture.height = width, height
    if single:
        return pb.Message(clipboard=picture)
    return pb.Message(multi_clipboards=pb.MultiClipboards(clipboards=[picture]))


def hostile_copies(*formats, rounds=3, flood=1000):
    """Copies that unpack past what a peer sends in one, by name, each a list of packets: `rounds` times a copy of
    texts in each number of `formats`, or of a picture of 8192x8191, and the same copy as a `clipboard` message, few
    enough that a peer unpacks every one; and `flood` copies of 64 texts, 527 KB each, sent faster than a peer can
    unpack them, so that most give way to newer ones. Gives whether each is unpacked too."""

    def rounds_of(copy):
        return lambda: [copy(single=single).SerializeToString() for _ in range(rounds) for single in (False, True)]

    copies = {f"{count}-texts": rounds_of(functools.partial(copy_of_zeros, count)) for count in formats}
    copies["picture-of-8192x8191"] = rounds_of(functools.partial(picture_of_zeros, 8192, 8191))
    copies = {name: (packets, True) for name, packets in copies.items()}
    copies[f"{flood}-copies-of-64-texts"] = (lambda: [copy_of_zeros(64).SerializeToString()] * flood, False)
    return copies


REFUSED_COPY = "A copy from the peer is refused"


def withstands_hostile_copies(side, device, send_packet, send_honest, packets, each_unpacked):
    """Sends a device the hostile copies of `hostile_copies`, then an honest one, and checks that the honest one reaches
    its clipboard, that the hostile ones were refused as they unpacked or gave way to newer ones, and that the memory
    they cost stays within the bound and is given back. `side` names the device in what is printed."""
    process = device.process
    before = process.steady_mb()
    process.reset_peak()
    for packet in packets:
        send_packet(packet)
    send_honest("after all of it")

    def written():
        assert process.peak_mb() - before < 1024 * MEMORY_SCALE, f"at most {process.peak_mb():.0f} MB"
        return device.display.paste() == "after all of it"

    wait_until(written, f"the honest copy on the {side}'s clipboard")
    peak = process.peak_mb()
    with contextlib.suppress(TimeoutError):
        wait_until(lambda: process.resident_mb() - before < 50 * MEMORY_SCALE, timeout=10)
    after = process.resident_mb()
    refused = process.log().count(REFUSED_COPY)
    figures = f"{before:.0f} MB resident, at most {peak:.0f} MB, then {after:.0f} MB"
    print(f"the {side}: {figures}; {refused} of {len(packets)} copies refused as they unpacked")
    assert (refused == len(packets)) if each_unpacked else (0 < refused <= len(packets))
    if MEMORY_SCALE == 1:  # Sanitizers keep freed memory for a while.
        assert peak - before < 512 and after - before < 50, figures


# A hostile peer's names are long, as X keeps each whole.
NAME_LENGTH = 200


class FloodOfNames:
    """Copies each of whose formats names a data type anew, as a hostile peer sends them, so that an X server that
    makes a name of each keeps it for as long as it runs. They go at the pace at which the device writes them, as
    ones sent faster give way to newer ones unwritten. Measures what the device's X server holds meanwhile."""

    def __init__(self, device):
        self.device = device
        self.server = device.display.server
        self.before = self.server.steady_mb()
        self.named = 0
        self.copies = 0

    def copy(self, formats):
        """A copy of `formats` newly named ones of a byte each, and a text that tells when it is written."""
        self.copies += 1
        names = [f"{self.named + index:08}".ljust(NAME_LENGTH, "n") for index in range(formats)]
        self.named += formats
        clipboards = [pb.Clipboard(format=pb.Special, content=b"x", special_name=name) for name in names]
        text = f"copy {self.copies}"
        clipboards.append(pb.Clipboard(format=pb.Text, content=text.encode()))
        return pb.Message(multi_clipboards=pb.MultiClipboards(clipboards=clipboards)).SerializeToString(), text

    def send(self, send_packet, copies, formats, at_once=1):
        """Sends `copies` copies of `formats` new names, waiting after each `at_once` until the last is on the
        clipboard, or refused."""
        process = self.device.process
        for first in range(0, copies, at_once):
            refused = process.log().count(REFUSED_COPY)
            for _ in range(min(at_once, copies - first)):
                packet, text = self.copy(formats)
                send_packet(packet)
            written = lambda: self.device.display.paste() == text or process.log().count(REFUSED_COPY) > refused
            wait_until(written, f"{text} to be written or refused")

    def growth_mb(self, phase):
        """What the X server holds above its level by now, once that is steady; `phase` names the moment in what is
        printed."""
        now = self.server.steady_mb()
        copies = f"{self.named} names in {self.copies} copies"
        print(f"after {phase}: {copies}, the X server from {self.before:.1f} MB to {now:.1f} MB")
        return now - self.before


# Less than the largest copy that a peer sends takes as it unpacks, doubling its buffer: 96 MB at the last step.
ROOM_SHORT_OF_A_COPY_MB = 48
DROPPED_COPY = "A copy from the peer is dropped"


def writes_on_after_a_copy_fails(side, device, send_packet, send_honest):
    """Bounds a device's address space so that a copy of the largest that a peer may send fails to unpack for want of
    memory, and checks that the copy is dropped with a warning and the next one still reaches its clipboard."""
    process = device.process

    def written(text):
        send_honest(text)
        wait_until(lambda: device.display.paste() == text, f"{text!r} on the {side}'s clipboard")

    # The writer and its link to the display are made before the bound, as they are after any first copy.
    written("before the bound")
    with process.address_space_bound(ROOM_SHORT_OF_A_COPY_MB) as bound:
        send_packet(copy_of_zeros(1, size=64 << 20).SerializeToString())
        wait_until(lambda: "std::bad_alloc" in process.log(), "the copy to fail for want of memory")
        failure = next(line for line in process.log().splitlines() if "std::bad_alloc" in line)
        print(f"the {side}, bound to {bound:.0f} MB of addresses: {failure}")
        written("under the bound")
    assert DROPPED_COPY in failure and " WARN " in failure


def read_frame(file):
    """None at the end."""
    if not (first := file.read(1)):
        return None
    length = int.from_bytes(first + file.read(first[0] & 3), "little") >> 2
    payload = file.read(length)
    return payload if len(payload) == length else None


def kind_of(message):
    """The member that is set, such as "hash", or "misc.close_reason" inside `misc`."""
    member = message.WhichOneof("union")
    return f"misc.{message.misc.WhichOneof('union')}" if member == "misc" else member


def content_of(message):
    holder = message.misc if message.HasField("misc") else message
    return getattr(holder, holder.WhichOneof("union"))


def direct_host(lab, name="host", password="secret", options=None, **how):
    """A device that is a host, and listens for peers that dial its address."""
    options = {"custom-rendezvous-server": "127.0.0.1", "direct-server": "Y", "av1-test": "N", **(options or {})}
    host = lab.device(name, password=password, options=options, **how)
    host.start_host()
    host.process.wait_for_log("Direct server listening")
    return host


class Peer:
    """Keeps all that the host sends and answers its probes. Messages are written as keywords:

    peer = Peer()
    peer.login("secret")
    peer.misc(chat_message={"text": "hello"})
    peer.expect("misc.close_reason")
    """

    def __init__(
        self, port=DIRECT_PORT, address="127.0.0.1", source=None, my_id="987654321", session_id=None, answers_probes=True
    ):
        self.identity = {"my_id": my_id, "my_name": "Ada", "session_id": session_id or secrets.randbits(63)}
        self.socket = socket.create_connection((address, port), PATIENCE, source and (source, 0))
        self.socket.settimeout(None)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.messages = []
        self.answers_probes = answers_probes
        self._consumed = set()
        self._outgoing = self._incoming = None
        self._send_lock = threading.Lock()
        self._reading = threading.Event()
        self._reading.set()
        self._tokens = itertools.count(1)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        with contextlib.suppress(OSError), self.socket.makefile("rb") as file:
            while self._reading.wait() and (packet := read_frame(file)) is not None:
                message = pb.Message.FromString(self._incoming.open(packet) if self._incoming else packet)
                self.messages.append(message)
                if self.answers_probes and message.HasField("test_delay") and not message.test_delay.from_client:
                    with contextlib.suppress(OSError):
                        self.send_packet(message.SerializeToString())

    @contextlib.contextmanager
    def stalled(self):
        """Stops reading, after the packet that it is waiting for."""
        self._reading.clear()
        yield
        self._reading.set()

    def close(self):
        """Without a word, as when the process is killed."""
        with contextlib.suppress(OSError):
            self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()

    def send_packet(self, packet):
        with self._send_lock:
            self.socket.sendall(frame(self._outgoing.seal(packet) if self._outgoing else packet))

    def send(self, **member):
        self.send_packet(pb.Message(**member).SerializeToString())

    def misc(self, **member):
        self.send(misc=member)

    def seen(self, kind):
        """The content of every such message so far."""
        return [content_of(message) for message in list(self.messages) if kind_of(message) == kind]

    def kinds_seen(self):
        return {kind_of(message) for message in list(self.messages)}

    def expect(self, kind, where=lambda content: True):
        """Waits for such a message that no earlier call has given, and gives its content."""

        def find():
            ended = self.is_closed()
            for index, message in enumerate(list(self.messages)):
                if index not in self._consumed and kind_of(message) == kind and where(content_of(message)):
                    self._consumed.add(index)
                    return [content_of(message)]
            assert not ended, f"closed before {kind}; the last were {self.messages[-3:]}"

        return wait_until(find, kind)[0]

    def is_closed(self):
        return not self._reader.is_alive()

    def wait_until_closed(self):
        wait_until(self.is_closed, "the host to close the connection")

    def sync(self):
        """Returns once the host has handled all that was sent, and its direct answers have arrived."""
        token = next(self._tokens)
        self.send(test_delay={"from_client": True, "time": token})
        self.expect("test_delay", lambda echo: echo.from_client and echo.time == token)

    def fence(self):
        """Returns once the host's desktop has acted on all input that was sent."""
        token = next(self._tokens)
        self.misc(input_fence=token)
        self.expect("misc.input_ack", lambda ack: ack.seq == token)

    def exchange_keys(self, host_key, version=1):
        """Checks the host's signed identity against its public key, and gives that identity."""
        identity = rendezvous_pb2.IdPk.FromString(nacl.signing.VerifyKey(host_key).verify(self.expect("signed_id").id))
        ours, key = nacl.public.PrivateKey.generate(), secrets.token_bytes(32)
        sealed = nacl.public.Box(ours, nacl.public.PublicKey(identity.pk)).encrypt(key, bytes(24)).ciphertext
        transcript = (identity.kx_version, version, bytes(ours.public_key), identity.pk)
        reply = {"asymmetric_value": bytes(ours.public_key), "symmetric_value": sealed, "kx_version": version}
        with self._send_lock:
            self._outgoing = Direction(key, FROM_INITIATOR, *transcript)
            self._incoming = Direction(key, FROM_RESPONDER, *transcript)
            self.socket.sendall(frame(pb.Message(public_key=reply).SerializeToString()))
        return identity

    def request_login(self, password="", **fields):
        """`fields` are those of `LoginRequest`, such as file_transfer={} or option={...}."""
        challenge = wait_until(lambda: self.seen("hash"), "the challenge")[0]
        salted = hashlib.sha256((password + challenge.salt).encode()).digest()
        proof = hashlib.sha256(salted + challenge.challenge.encode()).digest() if password else b""
        defaults = {"username": "127.0.0.1", "version": "1.5.1", "my_platform": "Mac OS", **self.identity}
        self.send(login_request={**defaults, "password": proof, **fields})

    def try_login(self, password="", **fields):
        """The host's refusal, or "" if it lets the peer in."""
        self.request_login(password, **fields)
        return self.expect("login_response").error

    def login(self, password="secret", **fields):
        """Gives the host's `PeerInfo`."""
        self.request_login(password, **fields)
        response = self.expect("login_response")
        assert response.HasField("peer_info"), response.error
        return response.peer_info
