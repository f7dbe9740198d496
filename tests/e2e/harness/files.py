"""A controller in a session for files, a terminal or tunnels. No export starts one, so it has the core linked in."""

import re

from .waiting import PATIENCE, wait_until


class Controller:
    def __init__(self, lab, kind, address="127.0.0.1", password="secret", **how):
        self.device = lab.device("controller", internals=True, **how)
        self.call = self.device.call
        self.process = self.device.process
        self.call("start_session_for", kind, address, password)
        if kind in ("FILE_TRANSFER", "TERMINAL"):
            self.device.next_event("connected")

    def start(self, job, source, target, download):
        self.call("start_transfer", job, str(source), str(target), download, 0)

    def resume(self, job, source, target, download, file_num):
        self.call("add_pending_transfer", job, str(source), str(target), download, file_num)
        self.call("resume_transfer", job, download)

    def outcome(self, job, timeout=PATIENCE):
        """Waits for the job's first report: "done" or an error."""
        report = re.compile(rf"Job {job} at file -?\d+: (.*)")
        return wait_until(lambda: report.search(self.process.log()), f"the end of job {job}", timeout)[1]

    def wait_for_question(self, job, file_num):
        self.process.wait_for_log(f"Job {job} waits for a decision on file {file_num}")

    def forward(self, local_port, remote_port):
        listening = f"listening on port 127.0.0.1:{local_port}"
        before = self.process.log().count(listening)
        self.call("add_port_forward", "127.0.0.1", local_port, remote_port)
        self.process.wait_for_log(listening, before + 1)
