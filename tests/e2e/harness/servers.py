"""The rendezvous and relay stand-ins, and devices that are set up to use them.

    servers = Servers(lab)
    host = servers.host(display=lab.display())
    connection = connect(servers.device("controller"), host)
"""

import base64
import json
import secrets
import subprocess

import nacl.signing

from .waiting import wait_until

PASSWORD = "secret"


def _flags(settings):
    """keep_alive=2 is --keep-alive 2, and websocket=True is --websocket."""
    for name, value in settings.items():
        if value is not False:
            yield f"--{name.replace('_', '-')}" + ("" if value is True else f"={value}")


def relay_certificate(stem):
    """A certificate for the relays' name, and its key: the paths of both."""
    cert, key = stem.with_suffix(".crt"), stem.with_suffix(".key")
    command = "openssl req -x509 -newkey ed25519 -nodes -subj /CN=relay -addext subjectAltName=DNS:pavrinel-relay"
    subprocess.run([*command.split(), "-out", cert, "-keyout", key], check=True, capture_output=True)
    return cert, key


def connect(controller, host):
    """Logs in to the host by its id, and gives the fields of the "connection" event."""
    controller.zq_session_start(host.id, host.profile.password)
    connection = controller.next_event("connection")
    controller.next_event("connected")
    return connection


class Servers:
    """`settings` are the rendezvous server's flags. WebSocket takes the default port of direct access."""

    def __init__(self, lab, address="127.0.0.1", websocket=False, **settings):
        self.lab = lab
        self.address = address
        signer = nacl.signing.SigningKey(secrets.token_bytes(32))
        self.key = base64.b64encode(bytes(signer.verify_key)).decode()
        shared = {"address": address, "websocket": websocket}
        self._settings = {**shared, **settings}
        self._seed = {"RENDEZVOUS_SEED": bytes(signer).hex()}
        self.rendezvous = lab.stand_in("rendezvous", *_flags(self._settings), env=self._seed)
        self.relay = lab.stand_in("relay", *_flags({"key": self.key, **shared}))

    @property
    def options(self):
        """What a control plane would hand to its devices. Without the last two no way to an id is allowed."""
        return {"custom-rendezvous-server": self.address, "key": self.key, "allow-direct": "Y", "allow-raw-relay": "Y"}

    def device(self, name, options=None, local_options=None, id=None, password=None, **how):
        """`local_options` are such as "enable-udp-punch". `how` goes to `Lab.device`: display=, through=, ..."""
        options = {**self.options, "av1-test": "N", **(options or {})}
        profile = self.lab.profile(name, id=id, password=password, options=options)
        profile.set_local_options(local_options or {})
        return self.lab.device(name, profile=profile, **how)

    def host(self, name="host", password=PASSWORD, **how):
        """A device that has started its host and registered."""
        host = self.device(name, password=password, **how)
        host.start_host()
        wait_until(lambda: host.zq_agent_status()["registered"], f"{name} to register")
        return host

    def restart(self):
        """The rendezvous server keeps its key and forgets all else."""
        self.rendezvous.stop()
        self.rendezvous = self.lab.stand_in("rendezvous", *_flags(self._settings), env=self._seed)

    def received(self, kind, **fields):
        """Every such message that the rendezvous server has received, with its "via", "ip", "port" and "sealed"."""
        lines = [json.loads(line) for line in self.rendezvous.log().split("\n")[:-1] if line.startswith("{")]
        return [line for line in lines if {"kind": kind, **fields}.items() <= line.items()]

    def wait_for(self, kind, times=1, **fields):
        """Gives the latest of them."""
        wait_until(lambda: len(self.received(kind, **fields)) >= times, f"{kind} with {fields}, {times} times")
        return self.received(kind, **fields)[-1]
