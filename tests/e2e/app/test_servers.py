"""The README's recipe for machines with servers, followed as a new user would."""

import re
import stat
import types

from harness import BUILD, ROOT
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


def test_two_machines_meet_through_the_servers_it_starts(lab):
    told = start_servers(lab, "127.0.0.1")
    assert told.url == "http://127.0.0.1:21100"
    host = set_up(lab, "host", told, lab.display(), password=PASSWORD)

    controller = set_up(lab, "controller", told, desktop(lab))
    controller.enter("输入设备 ID", host.profile.id)
    controller.enter("请输入", PASSWORD)
    controller.find("fps · ")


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
        start_servers(lab, "127.0.0.1")
        files = {file.name: mode(file) for file in folder.iterdir()}
        assert {"control-plane.json", "control_plane.log", "rendezvous.log"} <= files.keys()
        assert (mode(folder), set(files.values())) == ("0o700", {"0o600"}), files
