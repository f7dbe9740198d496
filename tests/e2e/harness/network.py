"""A small internet: sites behind routers that do real NAT, around the test's own network, where the servers run.

    internet = Internet(lab)
    servers = Servers(lab, internet.address)
    home = internet.site()
    host = servers.host(through=home.machine().through)
"""

import contextlib
import ctypes
import os
import socket
import subprocess

from .lab import CLONE_NEWNET
from .waiting import wait_until

# How a router picks the public port: it keeps the private one, or takes a new one for each destination.
NAT_RULES = {"cone": "masquerade", "symmetric": "masquerade fully-random"}

ROUTER_RULES = """
table inet router {{
    chain translate {{ type nat hook postrouting priority srcnat; oifname wan meta nfproto ipv4 {nat}; }}
    # Were a stranger's packet accepted, its tracking entry would take the port that a machine is about to punch from.
    chain input {{ type filter hook input priority filter; iifname wan meta l4proto {{ tcp, udp }} drop; }}
    chain forward {{ type filter hook forward priority filter; iifname wan ct state new drop; }}
    chain faults {{ type filter hook forward priority filter - 1; }}
}}
"""


class Namespace:
    """A network without a name: it lasts as long as the process that holds it."""

    def __init__(self, lab=None, name=None):
        """Without arguments, the test's own."""
        self.pid, self.through = os.getpid(), []
        if lab:
            self.pid = lab.spawn(name, ["unshare", "--net", "sleep", "infinity"]).pid
            wait_until(lambda: os.readlink(self._file()) != os.readlink("/proc/self/ns/net"), f"the network of {name}")
            self.through = ["nsenter", f"--net={self._file()}"]
        # Duplicate detection would keep each new IPv6 address out of use for a second.
        self.configure({"ipv6/conf/default/accept_dad": 0})
        self.ip("link set lo up")

    def _file(self):
        return f"/proc/{self.pid}/ns/net"

    def run(self, *command, input=None):
        return subprocess.check_output([*self.through, *command], input=input, text=True)

    def ip(self, *commands):
        self.run("ip", "-batch", "-", input="\n".join(commands))

    def nft(self, rules):
        self.run("nft", "-f", "-", input=rules)

    def configure(self, settings):
        with self.entered():
            for name, value in settings.items():
                with open(f"/proc/sys/net/{name}", "w") as file:
                    file.write(str(value))

    def forward(self):
        self.configure({"ipv4/ip_forward": 1, "ipv6/conf/all/forwarding": 1})

    @contextlib.contextmanager
    def entered(self):
        """A socket that is made meanwhile belongs to this network, and stays there."""

        def enter(file):
            if ctypes.CDLL(None, use_errno=True).setns(file.fileno(), CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "cannot enter a network namespace")

        with open("/proc/thread-self/ns/net") as home, open(self._file()) as target:
            enter(target)
            try:
                yield
            finally:
                enter(home)


class Machine(Namespace):
    """Start a process on it with `through=machine.through`."""

    def __init__(self, site, number):
        super().__init__(site.lab, f"machine{site.number}.{number}")
        self.address = f"192.168.{site.number}.{number}"
        site.ip(f"link add port{number} master lan up type veth peer eth0 netns {self.pid}")
        self.ip("link set eth0 up", f"addr add {self.address}/24 dev eth0")
        self.ip(f"route add default via 192.168.{site.number}.1")
        if site.prefix:
            self.address_v6 = f"{site.prefix}{number}"
            self.ip(f"addr add {self.address_v6}/64 dev eth0", f"route add default via {site.prefix}1")


class Site(Namespace):
    """A router and the network behind it. Nothing comes in that was not asked for from inside."""

    def __init__(self, internet, number, nat, ipv6):
        super().__init__(internet.lab, f"router{number}")
        self.lab, self.number = internet.lab, number
        self.public_address = f"203.0.113.{4 * number + 2}"
        self.prefix = f"2001:db8:{number}::" if ipv6 else None
        self._machines = []
        gateway, uplink = f"203.0.113.{4 * number + 1}", f"site{number}"
        internet.ip(f"link add {uplink} up type veth peer wan netns {self.pid}", f"addr add {gateway}/30 dev {uplink}")
        self.ip("link set wan up", f"addr add {self.public_address}/30 dev wan", f"route add default via {gateway}")
        self.ip("link add lan up type bridge", f"addr add 192.168.{number}.1/24 dev lan")
        if ipv6:
            internet.ip(f"addr add fe80::1/64 dev {uplink}", f"route add {self.prefix}/64 via fe80::2 dev {uplink}")
            self.ip("addr add fe80::2/64 dev wan", "route add default via fe80::1 dev wan")
            self.ip(f"addr add {self.prefix}1/64 dev lan")
        self.forward()
        self.nft(ROUTER_RULES.format(nat=NAT_RULES[nat]))

    def machine(self):
        self._machines.append(Machine(self, len(self._machines) + 2))
        return self._machines[-1]

    def block(self, match):
        """Silently drops what the router would forward, given in the words of nftables: "udp dport 21118"."""
        self.nft(f"add rule inet router faults {match} drop")

    def block_peers(self, protocols="tcp, udp"):
        """Leaves only the servers within reach of these protocols."""
        for servers in (f"ip daddr != {Internet.address}", f"ip6 daddr != {Internet.address_v6}"):
            self.block(f"oifname wan meta l4proto {{ {protocols} }} {servers}")

    def lose(self, percent, protocols="udp"):
        """Drops this share of the packets in each direction."""
        self.block(f"meta l4proto {{ {protocols} }} numgen random mod 100 < {percent}")

    def heal(self):
        """Ends all blocking and loss."""
        self.nft("flush chain inet router faults")


class Internet(Namespace):
    address = "198.51.100.1"
    address_v6 = "2001:db8::1"

    def __init__(self, lab):
        super().__init__()
        self.lab = lab
        self._sites = []
        self.ip(f"addr add {self.address}/32 dev lo", f"addr add {self.address_v6}/128 dev lo")
        self.forward()

    def site(self, nat="cone", ipv6=False):
        self._sites.append(Site(self, len(self._sites) + 1, nat, ipv6))
        return self._sites[-1]


class LossyLink:
    """Two machines on one network, the second behind a link that delays, limits and loses packets each way.

    This kernel has no netem, so vde does it: the far machine's port shares a bridge with one tap, a vde hub serves
    that tap, and wirefilter carries the hub's frames to a second tap on the near bridge, which is the test's own.
    The test's own network is at `address`, beside the near machine.
    """

    address = "192.168.7.1"

    def __init__(self, lab, delay_ms, mbit, loss_percent):
        self.lab = lab
        here = Namespace()
        here.ip("link add near up type bridge", f"addr add {self.address}/24 dev near", "link add far up type bridge")
        self.near, self.far = self._machine("near", 2), self._machine("far", 3)
        here.ip(
            "tuntap add hub mode tap", "link set hub master far up",
            "tuntap add filtered mode tap", "link set filtered master near up",
        )  # fmt: skip
        sockets = lab.folder / "vde"
        # Each reads commands from its standard input and ends at its end, so they get one that never ends.
        lab.spawn("vde_switch", ["sh", "-c", f"sleep infinity | vde_switch --hub --tap hub --sock {sockets}"])
        wait_until(lambda: (sockets / "ctl").exists(), "the vde hub")
        filter = f"-d {delay_ms} -b {int(mbit * 1e6 / 8)} -l {loss_percent}"
        lab.spawn("wirefilter", ["sh", "-c", f"sleep infinity | wirefilter -v {sockets}:tap://filtered {filter}"])
        wait_until(lambda: self._answers(self.address), "the lossy link")

    def packets_towards_far(self):
        """How many packets have gone into the link on the near side, and how many have come out on the far side."""
        counts = {}
        for line in Namespace().run("cat", "/proc/net/dev").splitlines():
            name, _, fields = line.partition(":")
            counts[name.strip()] = fields.split()
        return int(counts["filtered"][9]), int(counts["hub"][1])

    def _machine(self, bridge, number):
        machine = Namespace(self.lab, f"{bridge} machine")
        machine.address = f"192.168.7.{number}"
        Namespace().ip(f"link add {bridge}{number} master {bridge} up type veth peer eth0 netns {machine.pid}")
        machine.ip("link set eth0 up", f"addr add {machine.address}/24 dev eth0")
        return machine

    def _answers(self, address):
        """Whether a TCP port that nobody listens on is refused from the far side."""
        with self.far.entered(), socket.socket() as probe:
            probe.settimeout(1)
            try:
                probe.connect((address, 9))
            except ConnectionRefusedError:
                return True
            except OSError:
                return False
        return True
