"""The wire formats, written apart from the product's code: frames, sealing, addresses, and links that carry them."""

import asyncio
import contextlib
import hashlib
import ipaddress
import itertools
import secrets
import struct

import nacl.secret
import websockets

# A server listens for WebSocket this far above its own port.
WEBSOCKET_OFFSET = 2
FROM_INITIATOR, FROM_RESPONDER = 1, 2


def frame(payload):
    extra = next(extra for extra in range(4) if len(payload) < 64 << 8 * extra)
    return (len(payload) << 2 | extra).to_bytes(extra + 1, "little") + payload


def mangle(address):
    ip, port = ipaddress.ip_address(address[0]), address[1]
    if ip.version == 6:
        return ip.packed + struct.pack("<H", port)
    salt = secrets.randbits(32)
    number = (int.from_bytes(ip.packed, "little") + salt) << 49 | salt << 17 | port + (salt & 0xFFFF)
    return number.to_bytes(16, "little").rstrip(b"\0")


def unmangle(data):
    if len(data) == 18:
        return str(ipaddress.ip_address(data[:16])), int.from_bytes(data[16:], "little")
    number = int.from_bytes(data, "little")
    salt = number >> 17 & 0xFFFFFFFF
    ip = ((number >> 49) - salt) & 0xFFFFFFFF
    return str(ipaddress.ip_address(ip.to_bytes(4, "little"))), (number - salt) & 0xFFFF


class Direction:
    """One direction of a sealed link. No nonce travels: both ends count the packets."""

    def __init__(self, key, direction, offered, chosen, initiator_key, responder_key):
        if chosen:
            transcript = struct.pack("<BII", direction, offered, chosen) + initiator_key + responder_key
            key = hashlib.blake2b(b"qvex-spl" + transcript, key=key, digest_size=32).digest()
        self.box = nacl.secret.SecretBox(key)
        self.nonces = (struct.pack("<Q16x", count) for count in itertools.count(1))

    def seal(self, packet):
        return self.box.encrypt(packet, next(self.nonces)).ciphertext

    def open(self, packet):
        return self.box.decrypt(packet, next(self.nonces))


class TcpLink:
    """`receive` gives None at the end, and `send` to a peer that has gone is not an error."""

    via = "tcp"

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer
        self.address = (writer.get_extra_info("peername") or ("0.0.0.0", 0))[:2]
        self.incoming = self.outgoing = None

    async def receive(self):
        with contextlib.suppress(OSError, asyncio.IncompleteReadError):
            header = await self.reader.readexactly(1)
            header += await self.reader.readexactly(header[0] & 3)
            packet = await self.reader.readexactly(int.from_bytes(header, "little") >> 2)
            return self.incoming.open(packet) if self.incoming and packet else packet

    async def send(self, packet):
        with contextlib.suppress(OSError):
            self.writer.write(frame(self.outgoing.seal(packet) if self.outgoing and packet else packet))
            await self.writer.drain()

    async def close(self):
        self.writer.close()


class WebSocketLink:
    via = "websocket"
    incoming = None

    def __init__(self, socket):
        self.socket = socket
        self.address = socket.remote_address[:2]

    async def receive(self):
        with contextlib.suppress(websockets.ConnectionClosed):
            return await self.socket.recv()

    async def send(self, packet):
        with contextlib.suppress(websockets.ConnectionClosed):
            await self.socket.send(packet)

    async def close(self):
        await self.socket.close()


async def listen_tcp(serve, address, port):
    """Calls `serve(link)` for each connection, and closes the link when that returns."""

    async def accept(reader, writer):
        with contextlib.closing(writer):
            await serve(TcpLink(reader, writer))

    await asyncio.start_server(accept, address, port, limit=2**20)


async def listen_websocket(serve, address, port):
    settings = {"max_size": None, "compression": None, "ping_interval": None}
    await websockets.serve(lambda socket: serve(WebSocketLink(socket)), address, port + WEBSOCKET_OFFSET, **settings)
