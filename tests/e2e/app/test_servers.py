"""The README's recipe for machines with servers, followed as a new user would."""

import contextlib
import json
import os
import re
import stat
import types
import urllib.request
from pathlib import Path

from harness import BUILD, ROOT, wait_until
from harness.application import Application, desktop
from harness.servers import PASSWORD


def start_servers(lab, address):
    """`./dev servers ADDRESS`, and what it says to enter on each machine."""
    command = ["/usr/bin/python3", ROOT / "tests/servers.py", address, "--folder", lab.folder / "servers"]
    servers = lab.spawn("servers", command, env={"PAVRINEL_BUILD_DIR": str(BUILD)})
    servers.wait_for_log("Ctrl-C stops the servers")
    told = servers.log()

    def value(label):
        return re.search(rf"{re.escape(label)}\)? +(\S+)", told).group(1)

    return types.SimpleNamespace(
        url=value("控制面地址 (control plane)"),
        release_key=value("发布公钥 (release key)"),
        email=value("e-mail (邮箱)"),
        password=value("password (密码)").rstrip("."),
    )


def set_up(lab, name, told, display, password=None):
    app = Application(lab, name, lab.profile(name, password=password, options={"av1-test": "N"}), display)
    app.press("服务器设置")
    app.fill("控制面地址", told.url)
    app.fill("发布公钥", told.release_key)
    app.press("保存")
    app.sign_in(told)
    app.find("已注册")
    return app


def state_in_list(app, device):
    """What the list of devices says of one: the state level with its 连接 button."""
    button = app.find("连接", role="push button", description=device.profile.id)
    middle = button.y + button.height // 2
    states = ("在线", "离线", "待批准")
    return [e.name for e in app.elements() if e.name in states and e.y <= middle < e.y + e.height and e.x < button.x]


def reported(folder, path):
    """What the management stand-in of `./dev servers` was sent to `path`."""
    lines = [line for line in (folder / "management.log").read_text().splitlines() if line.startswith("{")]
    return [json.loads(seen["body"]) for seen in map(json.loads, lines) if seen["path"] == path]


def post_heartbeat(device):
    """As a device with no connection would."""
    heartbeat = {"id": device, "uuid": "", "version": "1.5.1", "conns": []}
    post = urllib.request.Request("http://127.0.0.1:21114/api/heartbeat", json.dumps(heartbeat).encode(),
                                  {"Content-Type": "application/json"})
    urllib.request.build_opener(urllib.request.ProxyHandler({})).open(post).read()


def test_two_machines_meet_through_the_servers_it_starts(lab):
    told = start_servers(lab, "127.0.0.1")
    assert told.url == "http://127.0.0.1:21100"
    host = set_up(lab, "host", told, lab.display(), password=PASSWORD)

    controller = set_up(lab, "controller", told, desktop(lab))
    # Each lists the other, signed in as the same user and reporting to the servers, as online and approved.
    wait_until(lambda: state_in_list(controller, host) == ["在线"], "the host to be listed as online")
    host.choose("设置", 2)
    wait_until(lambda: state_in_list(host, controller) == ["在线"], "the controller to be listed as online")
    host.find("已批准")

    controller.enter("输入设备 ID", host.profile.id)
    controller.enter("请输入", PASSWORD)
    controller.find("fps · ")
    folder = lab.folder / "servers"
    wait_until(lambda: [r["action"] for r in reported(folder, "/api/audit/conn") if "action" in r] == ["new"],
               "the connection's audit record")
    assert {beat["id"] for beat in reported(folder, "/api/heartbeat")} == {host.profile.id, controller.profile.id}
    # Both reach their server at the first try.
    faults = [line for line in host.process.log().splitlines() if " ERROR " in line or " WARN " in line]
    assert [line for line in faults if "::management::" in line] == []


def test_a_second_start_hands_out_the_same_keys(lab):
    first = start_servers(lab, "127.0.0.1")
    lab.processes[-1].stop()
    assert start_servers(lab, "127.0.0.1") == first


def test_the_servers_keep_their_secrets_to_their_user(lab):
    """The folder holds the password and the release key's secret half, and the logs say who connected from where."""
    folder = lab.folder / "servers"

    def mode(path):
        return oct(stat.S_IMODE(path.stat().st_mode))

    for opened_up in (False, True):
        if opened_up:
            # As an earlier start left them, or as they were made by hand.
            lab.processes[-1].stop()
            folder.chmod(0o755)
            for file in folder.iterdir():
                file.chmod(0o644)
            # Whoever opens a log meanwhile, and keeps it open, must read nothing of the next start.
            snooped = (folder / "management.log").open()
            snooped.seek(0, os.SEEK_END)
        start_servers(lab, "127.0.0.1")
        post_heartbeat("123456789")
        files = {file.name: mode(file) for file in folder.iterdir()}
        assert {"control-plane.json", "control_plane.log", "heartbeats.json"} <= files.keys()
        assert (mode(folder), set(files.values())) == ("0o700", {"0o600"}), files
    assert snooped.read() == ""


def test_no_secret_shows_on_a_command_line(lab):
    """Every user of the machine may read every command line, as `ps` does."""
    start_servers(lab, "127.0.0.1")
    state = json.loads((lab.folder / "servers/control-plane.json").read_text())
    secrets = {name: state[name] for name in ("password", "signing_seed", "rendezvous_seed")}
    command_lines = []
    for process in Path("/proc").glob("[0-9]*"):
        with contextlib.suppress(OSError):  # It has ended meanwhile.
            command_lines.append((process / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace"))
    shown = {name: line for line in command_lines for name, secret in secrets.items() if secret in line}
    assert shown == {}


def test_a_restart_adds_to_the_logs_and_marks_where_it_began(lab):
    folder = lab.folder / "servers"
    for start in range(2):
        start_servers(lab, "127.0.0.1")
        post_heartbeat(f"10000000{start}")
        lab.processes[-1].stop()
    assert [beat["id"] for beat in reported(folder, "/api/heartbeat")] == ["100000000", "100000001"]
    for log in folder.glob("*.log"):
        starts = [line for line in log.read_text().splitlines() if line.startswith("=== started ")]
        assert len(starts) == 2, log.read_text()
        assert oct(stat.S_IMODE(log.stat().st_mode)) == "0o600"
