"""A management server, as docs/management.md describes it. It prints every request as a line of JSON.

It is steered by a JSON file that it reads anew for every request:
    heartbeat   the answer to every heartbeat
    statuses    for the first audit records to arrive, one each; the later ones are accepted
    stall       when true, no audit record is ever answered
"""

import argparse
import itertools
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

arrivals = itertools.count()


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        state = json.loads(self.server.state_file.read_text())
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        status, answer = 200, b""
        if self.headers["Content-Type"] != "application/json":
            status = 415
        elif self.path == "/api/heartbeat":
            answer = json.dumps(state.get("heartbeat", {})).encode()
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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("state_file", type=Path)
    parser.add_argument("--port", type=int, default=21114)
    settings = parser.parse_args()
    server = Server(("127.0.0.1", settings.port), Handler)
    server.state_file = settings.state_file
    print("ready")
    server.serve_forever()


if __name__ == "__main__":
    main()
