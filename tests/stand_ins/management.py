"""A management server, as docs/management.md describes it. It prints every request as a line of JSON.

It is steered by a JSON file, if given one, that it reads anew for every request:
    heartbeat   the answer to every heartbeat
    statuses    for the first audit records to arrive, one each; the later ones are accepted
    stall       when true, no audit record is ever answered

With --devices it keeps in that file when each device last sent a heartbeat, by id, for a control plane to list them.
"""

import argparse
import itertools
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

arrivals = itertools.count()


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        state = json.loads(self.server.state_file.read_text()) if self.server.state_file else {}
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        status, answer = 200, b""
        if self.headers["Content-Type"] != "application/json":
            status = 415
        elif self.path == "/api/heartbeat":
            answer = json.dumps(state.get("heartbeat", {})).encode()
            self.server.saw(body)
        else:
            status = dict(enumerate(state.get("statuses", []))).get(next(arrivals), 200)
        sys.stdout.write(json.dumps({"path": self.path, "body": body, "status": status}) + "\n")
        if state.get("stall") and not answer:
            threading.Event().wait()
        self.send_response(status)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *_):
        pass


class Server(ThreadingHTTPServer):
    request_queue_size = 256

    def __init__(self, address, state_file, devices):
        super().__init__(address, Handler)
        self.state_file = state_file
        self.devices = devices
        self.last_seen = json.loads(devices.read_text()) if devices and devices.exists() else {}
        self.turn = threading.Lock()

    def saw(self, heartbeat):
        """Keeps the time of a device's heartbeat, where a control plane reads it."""
        try:
            device = json.loads(heartbeat)["id"] if self.devices else None
        except (ValueError, TypeError, KeyError):
            return
        if not isinstance(device, str):
            return
        with self.turn:
            self.last_seen[device] = time.time()
            draft = self.devices.with_suffix(".new")
            draft.write_text(json.dumps(self.last_seen))
            draft.replace(self.devices)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("state_file", type=Path, nargs="?")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=21114)
    parser.add_argument("--devices", type=Path, help="where to keep when each device last sent a heartbeat")
    settings = parser.parse_args()
    server = Server((settings.address, settings.port), settings.state_file, settings.devices)
    print("ready")
    server.serve_forever()


if __name__ == "__main__":
    main()
