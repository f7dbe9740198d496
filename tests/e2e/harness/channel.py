"""A device's local channels, spoken to as any other process of the same user would."""

import json
import os
import socket
from contextlib import contextmanager
from pathlib import Path

from .peer import frame, read_frame
from .waiting import PATIENCE


def socket_path(profile, postfix=""):
    if postfix == "_service":
        return Path(f"/tmp/{profile.app_name}-service/ipc{postfix}")
    if profile.runtime:
        return Path(profile.runtime) / profile.app_name / f"ipc{postfix}"
    return profile.folder / "ipc" / f"ipc{postfix}"


@contextmanager
def _address(path):
    """A socket's address has room for a short path only. A longer one is reached through its folder, as the core does."""
    if len(os.fsencode(path)) < 108:
        yield str(path)
        return
    folder = os.open(Path(path).parent, os.O_PATH | os.O_DIRECTORY)
    try:
        yield f"/proc/self/fd/{folder}/{Path(path).name}"
    finally:
        os.close(folder)


def connect(stream, path):
    with _address(path) as address:
        stream.connect(address)


def bind(stream, path):
    with _address(path) as address:
        stream.bind(address)


def listen_at(path):
    """A listening socket at `path`, however long."""
    listener = socket.socket(socket.AF_UNIX)
    bind(listener, path)
    listener.listen()
    return listener


class Channel:
    def __init__(self, profile, postfix=""):
        self._use(socket.socket(socket.AF_UNIX))
        connect(self.socket, socket_path(profile, postfix))

    @classmethod
    def over(cls, accepted):
        """The serving end, for a test that listens in a device's place."""
        channel = cls.__new__(cls)
        channel._use(accepted)
        return channel

    def _use(self, stream):
        self.socket = stream
        self.socket.settimeout(PATIENCE)
        self._input = self.socket.makefile("rb")

    def send_frame(self, payload):
        self.socket.sendall(frame(payload))

    def send(self, member, content=None):
        self.send_frame(json.dumps({"t": member, "c": content}).encode())

    def receive(self):
        """The member's name and its content, or None once the other end has closed."""
        if (packet := read_frame(self._input)) is None:
            return None
        message = json.loads(packet)
        return message["t"], message.get("c")

    def ask(self, member, content=None):
        """The content of the reply, which must be the same member."""
        self.send(member, content)
        reply = self.receive()
        assert reply and reply[0] == member, reply
        return reply[1]

    def close(self):
        self._input.close()
        self.socket.close()
