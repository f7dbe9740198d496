"""A rendezvous server: hosts register with it, and it puts controllers in touch with them.

It prints every message that it receives as a line of JSON. The seed of its signing key comes in the environment, as
RENDEZVOUS_SEED (32 bytes in hexadecimal): every user of the machine may read a command line.
"""

import argparse
import asyncio
import base64
import dataclasses
import json
import os
import time
import urllib.error
import urllib.request

import nacl.public
import nacl.signing
import rendezvous_pb2 as pb
from google.protobuf.json_format import MessageToDict

from .wire import FROM_INITIATOR, FROM_RESPONDER, Direction, listen_tcp, listen_websocket, mangle, unmangle

SEED = "RENDEZVOUS_SEED"
KX_VERSION = 1
# A host on UDP announces itself every 15 s.
OFFLINE_AFTER = 40


async def send(link, **member):
    await link.send(pb.RendezvousMessage(**member).SerializeToString())


def fields(message, *names):
    return {name: getattr(message, name) for name in names}


@dataclasses.dataclass
class UdpLink:
    transport: asyncio.DatagramTransport
    address: tuple
    via = "udp"
    incoming = None

    async def send(self, packet):
        self.transport.sendto(packet, self.address)


@dataclasses.dataclass
class Host:
    uuid: bytes
    pk: bytes
    link: object
    seen: float = dataclasses.field(default_factory=time.monotonic)


class Server(asyncio.DatagramProtocol):
    """Each message goes to the method named `on_` and its member."""

    def __init__(self, settings, seed):
        self.settings = settings
        self.signer = nacl.signing.SigningKey(bytes.fromhex(seed))
        self.key = base64.b64encode(bytes(self.signer.verify_key)).decode()
        self.hosts = {}
        # By address, which is how a host names the controller that it answers.
        self.links = {}

    # Links.

    def connection_made(self, transport):
        self.udp = transport

    def datagram_received(self, packet, address):
        asyncio.create_task(self.dispatch(UdpLink(self.udp, address[:2]), packet))

    async def serve(self, link):
        self.links[link.address] = link
        if link.via == "tcp" and not self.settings.no_key_exchange:
            await self.offer_key(link)
        while (packet := await link.receive()) is not None:
            await self.dispatch(link, packet)
        if self.is_open(link):
            del self.links[link.address]

    def is_open(self, link):
        return self.links.get(link.address) is link

    async def dispatch(self, link, packet):
        message = pb.RendezvousMessage.FromString(packet)
        kind = message.WhichOneof("union")
        content = MessageToDict(getattr(message, kind), preserving_proto_field_name=True) if kind else {}
        origin = {"via": link.via, "ip": link.address[0], "port": link.address[1], "sealed": bool(link.incoming)}
        print(json.dumps({"kind": kind or "keep_alive", **origin, **content}))
        if handler := getattr(self, f"on_{kind}", None):
            await handler(link, getattr(message, kind))

    async def offer_key(self, link):
        """The device may take up the offer, or go on in the clear."""
        link.one_time_key = nacl.public.PrivateKey.generate()
        public = bytes(link.one_time_key.public_key)
        params = b"qvex-params" + pb.KxParams(pk=public, version=KX_VERSION).SerializeToString()
        offer = {"keys": [self.signer.sign(public)], "version": KX_VERSION, "signed_params": self.signer.sign(params)}
        await send(link, key_exchange=offer)

    async def on_key_exchange(self, link, answer):
        theirs, boxed = answer.keys
        key = nacl.public.Box(link.one_time_key, nacl.public.PublicKey(theirs)).decrypt(boxed, bytes(24))
        transcript = KX_VERSION, answer.version, theirs, bytes(link.one_time_key.public_key)
        link.incoming = Direction(key, FROM_INITIATOR, *transcript)
        link.outgoing = Direction(key, FROM_RESPONDER, *transcript)

    async def keep_alive(self, link):
        while self.is_open(link):
            await link.send(b"")
            await asyncio.sleep(self.settings.keep_alive / 2)

    # Registration.

    async def on_register_peer(self, link, announcement):
        host = self.hosts.get(announcement.id)
        known = host is not None and host.link.address[0] == link.address[0]
        if known:
            host.link, host.seen = link, time.monotonic()
        await send(link, register_peer_response={"request_pk": not known})

    async def on_register_pk(self, link, registration):
        owner = self.hosts.get(registration.id)
        if owner and (owner.uuid, owner.pk) != (registration.uuid, registration.pk):
            return await send(link, register_pk_response={"result": "UUID_MISMATCH"})
        self.hosts[registration.id] = Host(registration.uuid, registration.pk, link)
        await self.accept(link)

    async def on_hc(self, link, _):
        await self.accept(link)

    async def accept(self, link):
        await send(link, register_pk_response={"result": "OK", "keep_alive": self.settings.keep_alive})
        if link.via != "udp":
            asyncio.create_task(self.keep_alive(link))

    async def on_test_nat_request(self, link, _):
        await send(link, test_nat_response={"port": link.address[1]})

    def is_online(self, host):
        return time.monotonic() - host.seen < OFFLINE_AFTER if host.link.via == "udp" else self.is_open(host.link)

    # From a controller to a host. It goes out on the host's registration link, which its NAT holds open.

    def refusal(self, request):
        if request.server_key != self.key:
            return "KEY_MISMATCH"
        if request.id not in self.hosts:
            return "ID_NOT_EXIST"
        return None if self.is_online(self.hosts[request.id]) else "OFFLINE"

    def introduction(self, controller):
        """What a host is told with every request."""
        permissions = self.settings.permissions
        imposed = {} if permissions is None else {"control_permissions": {"permissions": permissions}}
        if self.settings.audit_ref:
            imposed["controlled_context"] = {"conn_audit_ref": self.settings.audit_ref}
        return {"socket_addr": mangle(controller.address), **imposed}

    async def on_punch_hole_request(self, link, request):
        if failure := self.refusal(request):
            return await send(link, punch_hole_response={"failure": failure})
        host = self.hosts[request.id]
        call = {**self.introduction(link), **fields(request, "socket_addr_v6"), "relay_server": self.settings.relay}
        ways = fields(request, "udp_port", "force_relay", "webrtc_sdp_offer")
        if host.link.address[0] == link.address[0] and not any(ways.values()):
            await send(host.link, fetch_local_addr=call)
        else:
            await send(host.link, punch_hole={**call, **ways, "nat_type": request.nat_type})

    async def on_request_relay(self, link, request):
        if host := self.hosts.get(request.id):
            call = {**self.introduction(link), **fields(request, "uuid", "relay_server", "secure")}
            await send(host.link, request_relay=call)

    # From a host to a controller.

    def voucher(self, id):
        pk = bytes(self.signer.verify_key) if self.settings.wrong_voucher else self.hosts[id].pk
        return self.signer.sign(pb.IdPk(id=id, pk=pk).SerializeToString())

    async def tell_controller(self, socket_addr, **member):
        if controller := self.links.get(unmangle(socket_addr)):
            await send(controller, **member)

    async def tell_way(self, report, **way):
        way |= {"pk": self.voucher(report.id), "feedback": self.settings.feedback}
        way |= fields(report, "relay_server", "socket_addr_v6")
        await self.tell_controller(report.socket_addr, punch_hole_response=way)

    async def on_punch_hole_sent(self, link, report):
        punched = {"socket_addr": mangle(link.address), "is_udp": link.via == "udp"}
        await self.tell_way(report, **punched, **fields(report, "nat_type", "webrtc_sdp_answer"))

    async def on_local_addr(self, _, report):
        await self.tell_way(report, socket_addr=report.local_addr, is_local=True)

    async def on_relay_response(self, _, response):
        if response.id:
            response.pk = self.voucher(response.id)
        response.feedback = self.settings.feedback
        await self.tell_controller(response.socket_addr, relay_response=response)

    async def on_ice_candidate(self, _, candidate):
        if host := self.hosts.get(candidate.id):
            await send(host.link, ice_candidate=candidate)
        else:
            await self.tell_controller(candidate.socket_addr, ice_candidate=candidate)

    # For a device that cannot reach the management server itself.

    async def on_http_proxy_request(self, link, request):
        await send(link, http_proxy_response=await asyncio.to_thread(perform, self.settings.api, request))


def perform(api, request):
    if not api:
        return {"error": "there is no management server"}
    headers = {header.name: header.value for header in request.headers}
    forwarded = urllib.request.Request(api + request.path, request.body, headers, method=request.method)
    try:
        with urllib.request.urlopen(forwarded) as response:
            return {"status": response.status, "body": response.read()}
    except urllib.error.HTTPError as response:
        return {"status": response.code, "body": response.read()}
    except OSError as error:
        return {"error": str(error)}


def parse_settings():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=21116, help="the NAT test also uses the port below")
    parser.add_argument("--websocket", action="store_true", help="also listen two ports higher")
    parser.add_argument("--relay", default="", help="the relay to suggest; without one, hosts take the next port")
    parser.add_argument("--keep-alive", type=int, default=60, metavar="SECONDS")
    parser.add_argument("--feedback", type=int, default=0, help="1 asks controllers for a health-check link")
    parser.add_argument("--permissions", type=int, help="to impose on every connection")
    parser.add_argument("--api", help="the management server's base URL, to pass requests on to")
    parser.add_argument("--audit-ref", help="to give every connection for its audit records")
    parser.add_argument("--no-key-exchange", action="store_true", help="behave like a server that knows none")
    parser.add_argument("--wrong-voucher", action="store_true", help="vouch for a key that is not the host's")
    return parser.parse_args()


async def main():
    settings = parse_settings()
    if not (seed := os.environ.get(SEED)):
        raise SystemExit(f"{SEED} must hold the seed of the server's signing key")
    server = Server(settings, seed)
    await asyncio.get_running_loop().create_datagram_endpoint(lambda: server, (settings.address, settings.port))
    await listen_tcp(server.serve, settings.address, settings.port)
    await listen_tcp(server.serve, settings.address, settings.port - 1)
    if settings.websocket:
        await listen_websocket(server.serve, settings.address, settings.port)
    print(f"ready, with the key {server.key}")
    await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main())
