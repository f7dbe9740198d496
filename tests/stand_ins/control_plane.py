"""A control plane with one user, as docs/control-plane.md describes it.

It is steered by a JSON file that it reads anew for every request:
    email, password, code   the user; with a code, signing in takes a second step
    signing_seed            32 bytes in hexadecimal, the secret half of the release key
    options                 the client configuration; null for none
    devices, relays         the two lists
    epoch                   changing it ends every session
    tamper                  "signature", "unsigned" or "artifact" spoils the configuration in that way; "padded" adds
                            a megabyte beside the signed parts, which leaves it valid
    padding                 text added to every token that it hands out

With --heartbeats, the devices list also holds every device that a management stand-in has had heartbeats from, all
approved, and online while they keep coming.
"""

import argparse
import base64
import hashlib
import json
import secrets
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from nacl.signing import SigningKey

sessions = {}  # token: the epoch that it was issued in
awaiting_code = set()

# A device that is on sends a heartbeat at least every 15 s while its server answers.
ONLINE_FOR = 45


def release_key(signing_seed):
    return base64.b64encode(bytes(SigningKey(bytes.fromhex(signing_seed)).verify_key)).decode()


def new_session(state):
    # Longer than the secrets that the configuration usually seals.
    token = "session-" + secrets.token_hex(100) + state.get("padding", "")
    sessions[token] = state.get("epoch")
    return 200, {"token": token}


def login(state, body):
    if (body["email"], body["password"]) != (state["email"], state["password"]):
        return 401, {"error": "wrong e-mail or password"}
    if not state.get("code"):
        return new_session(state)
    awaiting_code.add(token := secrets.token_hex(16) + state.get("padding", ""))
    return 200, {"mfa_token": token}


def login_with_code(state, body):
    if body["mfa_token"] not in awaiting_code or body["code"] != state["code"]:
        return 401, {"error": "wrong code"}
    awaiting_code.remove(body["mfa_token"])
    return new_session(state)


def published(state):
    """The paths of the signed configuration, with their answers."""
    if state.get("options") is None:
        return {}
    artifact = json.dumps({"options": state["options"]}).encode()
    checksum = hashlib.sha256(artifact).hexdigest()
    manifest = json.dumps({"artifacts": [{"name": "client-config", "revision": 1, "sha256": checksum}]})
    tamper = state.get("tamper")
    key = SigningKey.generate() if tamper == "signature" else SigningKey(bytes.fromhex(state["signing_seed"]))
    signature = b"" if tamper == "unsigned" else key.sign(manifest.encode()).signature
    envelope = {"manifest": manifest, "signature": base64.b64encode(signature).decode()}
    if tamper == "padded":
        envelope["padding"] = "x" * (1 << 20)
    return {
        "/api/v1/config/manifest": envelope,
        f"/api/v1/config/artifacts/{checksum}": artifact + b" " if tamper == "artifact" else artifact,
    }


def reporting(heartbeats):
    """The devices that have sent heartbeats, from the file in which the management stand-in keeps their times."""
    if heartbeats is None or not heartbeats.exists():
        return []
    now = time.time()
    last_seen = json.loads(heartbeats.read_text()).items()
    return [{"kelvoran_id": device, "online": now - seen < ONLINE_FOR, "status": "active"} for device, seen in last_seen]


def answer(state, path, token, body, heartbeats=None):
    if path == "/api/v1/auth/login":
        return login(state, body)
    if path == "/api/v1/auth/mfa/totp/login":
        return login_with_code(state, body)
    if token not in sessions or sessions[token] != state.get("epoch"):
        return 401, {"error": "the session has expired"}
    if path == "/api/v1/auth/logout":
        del sessions[token]
        return 200, {}
    resources = {
        "/api/v1/devices?limit=200": {"items": state.get("devices", []) + reporting(heartbeats)},
        "/api/v1/relays": {"items": state.get("relays", [])},
        **published(state),
    }
    return (200, resources[path]) if path in resources else (404, {"error": "not found"})


class Handler(BaseHTTPRequestHandler):
    def serve(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or "{}")
        token = self.headers.get("Authorization", "").removeprefix("Bearer ")
        state = json.loads(self.server.state.read_text())
        status, content = answer(state, self.path, token, body, self.server.heartbeats)
        content = content if isinstance(content, bytes) else json.dumps(content).encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content)

    do_GET = do_POST = serve


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("state", type=Path)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=21100)
    parser.add_argument("--heartbeats", type=Path, help="the file of a management stand-in's --devices")
    arguments = parser.parse_args()
    server = ThreadingHTTPServer((arguments.address, arguments.port), Handler)
    server.state = arguments.state
    server.heartbeats = arguments.heartbeats
    print("ready")
    server.serve_forever()
