"""A relay server over HTTP/2: the body of each request becomes the response to the other one with the same uuid."""

import argparse
import asyncio
import contextlib
import ssl

import h2.config
import h2.connection
import h2.events
import h2.exceptions

END = None


class Leg:
    """One request. Its sender may only run a window ahead of what the partner has been given."""

    def __init__(self, client, id):
        self.client, self.id = client, id
        self.body = asyncio.Queue()

    async def pass_on_to(self, partner):
        with contextlib.suppress(h2.exceptions.ProtocolError, ConnectionError):
            while (data := await self.body.get()) is not END:
                await partner.client.send(partner.id, data)
                self.client.widen_window(len(data), self.id)
            partner.client.h2.end_stream(partner.id)
            partner.client.flush()


class Client(asyncio.Protocol):
    def __init__(self, key, waiting):
        self.key, self.waiting = key, waiting
        self.h2 = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        self.legs = {}
        self.forwarding = []
        self.heard = asyncio.Event()

    def connection_made(self, transport):
        print(f"connection from {transport.get_extra_info('peername')[0]}")
        self.transport = transport
        self.h2.initiate_connection()
        self.flush()

    def connection_lost(self, _):
        for leg in self.legs.values():
            leg.body.put_nowait(END)
        self.heard.set()

    def data_received(self, data):
        for event in self.h2.receive_data(data):
            if isinstance(event, h2.events.RequestReceived):
                self.on_request(event.stream_id, dict(event.headers))
            elif isinstance(event, h2.events.DataReceived) and event.data:
                self.widen_window(event.flow_controlled_length)
                self.legs[event.stream_id].body.put_nowait(event.data)
            elif isinstance(event, (h2.events.StreamEnded, h2.events.StreamReset)):
                self.legs[event.stream_id].body.put_nowait(END)
        self.flush()
        self.heard.set()

    def on_request(self, id, headers):
        leg = self.legs[id] = Leg(self, id)
        wanted = {":method": "POST", ":scheme": "https", ":path": "/relay", "x-pavrinel-licence-key": self.key}
        if not wanted.items() <= headers.items():
            print("refused")
            return self.h2.send_headers(id, [(":status", "403")], end_stream=True)
        self.h2.send_headers(id, [(":status", "200")])
        # This is legal, and must not be taken for the end of the stream.
        self.h2.send_data(id, b"")

        uuid = headers["x-pavrinel-uuid"]
        if partner := self.waiting.pop(uuid, None):
            print(f"joined {uuid} at {headers[':authority']}")
            self.forwarding.append(asyncio.gather(leg.pass_on_to(partner), partner.pass_on_to(leg)))
        else:
            self.waiting[uuid] = leg

    async def send(self, id, data):
        while data:
            if self.transport.is_closing():
                raise ConnectionError
            if room := min(self.h2.local_flow_control_window(id), self.h2.max_outbound_frame_size):
                self.h2.send_data(id, data[:room])
                self.flush()
                data = data[room:]
            else:
                self.heard.clear()
                await self.heard.wait()

    def widen_window(self, size, id=None):
        with contextlib.suppress(h2.exceptions.ProtocolError, KeyError):  # The stream has closed.
            self.h2.increment_flow_control_window(size, id)
        self.flush()

    def flush(self):
        if not self.transport.is_closing():
            self.transport.write(self.h2.data_to_send())


async def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("address", help="with its port, which may be 0")
    parser.add_argument("certificate")
    parser.add_argument("private_key")
    parser.add_argument("key", help="the rendezvous server's public key, which peers must name")
    settings = parser.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(settings.certificate, settings.private_key)
    tls.set_alpn_protocols(["h2"])
    host, port = settings.address.rsplit(":", 1)
    waiting = {}
    server = await asyncio.get_running_loop().create_server(lambda: Client(settings.key, waiting), host, port, ssl=tls)
    print(f"ready at {host}:{server.sockets[0].getsockname()[1]}")
    await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main())
