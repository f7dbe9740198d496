"""A relay server over TCP and WebSocket: it joins the two connections that name the same uuid."""

import argparse
import asyncio
import contextlib

import rendezvous_pb2 as pb

from .wire import listen_tcp, listen_websocket

PARTNER_TIMEOUT = 30
# Peers name their meeting as soon as they have connected. One that doesn't would hold its descriptor for ever.
REQUEST_TIMEOUT = 10


async def forward(source, sink):
    if source.via == sink.via == "tcp":
        # As bytes, not packets: a port-forwarding session drops the framing.
        with contextlib.suppress(OSError):
            while data := await source.reader.read(2**20):
                sink.writer.write(data)
                await sink.writer.drain()
    else:
        while (packet := await source.receive()) is not None:
            await sink.send(packet)
    await sink.close()


class Relay:
    def __init__(self, key):
        self.key = key
        self.waiting = {}

    async def serve(self, link):
        try:
            packet = await asyncio.wait_for(link.receive(), REQUEST_TIMEOUT)
        except asyncio.TimeoutError:
            return print(f"no request from {link.address} within {REQUEST_TIMEOUT} s")
        request = pb.RendezvousMessage.FromString(packet or b"").request_relay
        if not request.uuid or request.server_key != self.key:
            print(f"refused {link.address}")
        elif request.uuid in self.waiting:
            await self.join(link, *self.waiting.pop(request.uuid))
        else:
            await self.wait_for_partner(link, request.uuid)

    async def wait_for_partner(self, link, uuid):
        ended = asyncio.Event()
        self.waiting[uuid] = link, ended
        with contextlib.suppress(asyncio.TimeoutError):
            await asyncio.wait_for(ended.wait(), PARTNER_TIMEOUT)
        if not self.waiting.pop(uuid, None):
            await ended.wait()

    async def join(self, second, first, ended):
        print(f"joined {' and '.join(sorted([first.via, second.via]))}")
        await asyncio.gather(forward(first, second), forward(second, first))
        ended.set()


async def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--key", required=True, help="the rendezvous server's public key, which peers must name")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=21117)
    parser.add_argument("--websocket", action="store_true", help="also listen two ports higher")
    settings = parser.parse_args()

    relay = Relay(settings.key)
    await listen_tcp(relay.serve, settings.address, settings.port)
    if settings.websocket:
        await listen_websocket(relay.serve, settings.address, settings.port)
    print("ready")
    await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main())
