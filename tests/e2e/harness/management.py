"""The management server's stand-in. On its default port it is the one of every host whose rendezvous server is local."""

import json

from .waiting import wait_until


class Management:
    def __init__(self, lab, port=21114, **state):
        self.url = f"http://127.0.0.1:{port}"
        self._file = lab.folder / f"management-{port}.json"
        self.steer(**state)
        self.process = lab.stand_in("management", self._file, f"--port={port}")

    def steer(self, **state):
        draft = self._file.with_suffix(".new")
        draft.write_text(json.dumps(state))
        draft.replace(self._file)

    def requests(self, path):
        """Each with its "status" and the text of its "body"."""
        lines = [json.loads(line) for line in self.process.log().split("\n")[:-1] if line.startswith("{")]
        return [line for line in lines if line["path"] == path]

    def records(self, kind, count=0):
        """The accepted audit records of a kind, once there are `count`, with their "info" parsed."""

        def accepted():
            return [json.loads(seen["body"]) for seen in self.requests(f"/api/audit/{kind}") if seen["status"] == 200]

        wait_until(lambda: len(accepted()) >= count, f"{count} {kind} records")
        return [record | {"info": json.loads(record["info"])} if "info" in record else record for record in accepted()]

    def heartbeats(self):
        return [json.loads(seen["body"]) for seen in self.requests("/api/heartbeat")]

    def wait_for_connections(self, ids):
        wait_until(lambda: [beat["conns"] for beat in self.heartbeats()[-1:]] == [ids], f"a heartbeat with {ids}")
