"""Strangers that dial a host at a steady pace, each time from a fresh address of a network, and hold without a word
whatever the host lets in. A program of its own, so that several can dial at once. Twice a second it prints how many
it has dialled, how many of those the host greeted, and how many of the greeted the host has closed since:

    dialled 5120 greeted 70 closed 6

Every address of the network must be local: a route such as "local 2001:db8:a::/48 dev lo" makes it so.
"""

import argparse
import ipaddress
import resource
import selectors
import socket
import time

IP_FREEBIND = 15
IP_BIND_ADDRESS_NO_PORT = 24
# Beyond this many connections at once it dials again only as the host closes them.
MOST_AT_ONCE = 4000


def sources(network, first, stride):
    """Address 1 of each /64 of an IPv6 network in turn, or each address of an IPv4 one, from the `first` on."""
    network = ipaddress.ip_network(network)
    step, count = (2**64, network.num_addresses // 2**64) if network.version == 6 else (1, network.num_addresses)
    index = first
    while True:
        yield str(network.network_address + (index % count) * step + 1)
        index += stride


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--network", required=True)
    parser.add_argument("--rate", type=float, required=True, help="connections a second")
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--stride", type=int, default=1)
    arguments = parser.parse_args()
    _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))

    fresh = sources(arguments.network, arguments.first, arguments.stride)
    family = socket.AF_INET6 if ":" in arguments.address else socket.AF_INET
    selector = selectors.DefaultSelector()
    held = set()
    dialled = greeted = closed = 0
    next_dial = next_report = time.monotonic()
    while True:
        now = time.monotonic()
        # A pace that it has fallen behind of is not made up for in a burst.
        next_dial = max(next_dial, now - 0.1)
        while next_dial <= now and len(selector.get_map()) < MOST_AT_ONCE:
            connection = socket.socket(family)
            connection.setblocking(False)
            connection.setsockopt(socket.SOL_IP, IP_FREEBIND, 1)
            connection.setsockopt(socket.SOL_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            connection.bind((next(fresh), 0))
            connection.connect_ex((arguments.address, arguments.port))
            selector.register(connection, selectors.EVENT_READ)
            dialled += 1
            next_dial += 1 / arguments.rate
        if now >= next_report:
            print(f"dialled {dialled} greeted {greeted} closed {closed}", flush=True)
            next_report = now + 0.5
        for key, _ in selector.select(max(0, min(next_dial, next_report) - time.monotonic())):
            connection = key.fileobj
            try:
                if connection.recv(65536):
                    if connection not in held:
                        held.add(connection)
                        greeted += 1
                    continue
            except OSError:
                pass
            if connection in held:
                held.remove(connection)
                closed += 1
            selector.unregister(connection)
            connection.close()


if __name__ == "__main__":
    main()
