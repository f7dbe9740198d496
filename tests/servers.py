"""./dev servers ADDRESS: the servers that Pavrinels on one network need, wired to each other.

The rendezvous server, the relay, the control plane and the management server of tests/stand_ins all listen on ADDRESS.
Their keys and the one user that may sign in are kept in a folder, so that each start hands out the same ones. The
control plane lists the devices whose heartbeats reach the management server.
"""

import argparse
import base64
import json
import os
import secrets
import shutil
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import nacl.signing

from stand_ins.control_plane import release_key

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("PAVRINEL_BUILD_DIR", ROOT / "build"))
CONTROL_PLANE_PORT = 21100
# Where a device sends its heartbeats and audit records when its rendezvous server is at ADDRESS.
MANAGEMENT_PORT = 21114
EMAIL = "admin@pavrinel.lan"

# The ports that the other machines must reach.
PORTS = "TCP 21100 and 21114 to 21117, UDP 21116"


def settings_in(folder, address):
    """The control plane's state: made on the first start, and pointed at today's address on every start."""
    file = folder / "control-plane.json"
    if file.exists():
        state = json.loads(file.read_text())
    else:
        state = {
            "email": EMAIL,
            "password": secrets.token_urlsafe(9),
            "signing_seed": secrets.token_hex(32),
            "rendezvous_seed": secrets.token_hex(32),
        }
    signer = nacl.signing.SigningKey(bytes.fromhex(state["rendezvous_seed"]))
    rendezvous_key = base64.b64encode(bytes(signer.verify_key)).decode()
    # Without a permitted way to an id, devices would find each other and never connect.
    state["options"] = {
        "custom-rendezvous-server": address,
        "key": rendezvous_key,
        "allow-direct": "Y",
        "allow-raw-relay": "Y",
    }
    state["relays"] = [{"name": "lan", "region": "local", "public_addr": f"{address}:21117", "status": "active"}]
    state.setdefault("devices", [])
    folder.mkdir(parents=True, exist_ok=True)
    folder.chmod(0o700)
    draft = file.with_suffix(".new")
    draft.unlink(missing_ok=True)
    draft.write_text(json.dumps(state, indent=2))
    draft.replace(file)
    return file, state, rendezvous_key


def ignore_ctrl_c():
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def private_log(folder, name):
    """A stand-in's log, which each start adds to. One who opened it while all could read it keeps the file that was
    open then, and learns nothing of what follows."""
    log = folder / f"{name}.log"
    if log.exists() and stat.S_IMODE(log.stat().st_mode) != 0o600:
        copy = log.with_suffix(".new")
        copy.unlink(missing_ok=True)
        shutil.copyfile(log, copy)
        copy.replace(log)
    return log


def start(folder, name, *arguments, hidden=None):
    """Runs tests/stand_ins/<name>.py, with its log in `folder`, and waits until it is ready. `hidden` are variables to
    add to its environment, which its user alone may read, unlike its command line."""
    environment = {**os.environ, "PYTHONPATH": f"{ROOT / 'tests'}:{BUILD / 'tests/python'}", "PYTHONUNBUFFERED": "1"}
    command = [sys.executable, "-m", f"stand_ins.{name}", *map(str, arguments)]
    log = private_log(folder, name)
    with log.open("a") as output:
        output.write(f"=== started {time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime())} ===\n")
        output.flush()
        begins = output.tell()
        # A Ctrl-C in the terminal reaches the whole group: this script alone answers it, by stopping the servers.
        process = subprocess.Popen(command, env={**environment, **(hidden or {})}, stdout=output, stderr=output,
                                   preexec_fn=ignore_ctrl_c)

    def said():
        with log.open() as output:
            output.seek(begins)
            return output.read()

    while process.poll() is None:
        if said().startswith("ready"):
            return process
        time.sleep(0.1)
    sys.exit(f"The {name.replace('_', ' ')} did not start, as {log} says:\n{said()}")


def what_to_enter(address, state, folder):
    return f"""
The servers are running on {address}. The other machines must reach its {PORTS}.

On each machine, in Pavrinel's login view:
  1. Open 服务器设置 (server settings) and enter
       控制面地址 (control plane)  http://{address}:{CONTROL_PLANE_PORT}
       发布公钥 (release key)      {release_key(state["signing_seed"])}
       租户 (tenant)              nothing: these servers have a single one
     then press 保存 (save).
  2. Sign in (登录) with the e-mail (邮箱) {state["email"]} and the password (密码) {state["password"]}.

The machine then fetches the rendezvous server and its key, and shows 已注册 (registered) beside its 本机 ID (its id).
Each machine that has signed in lists the others under 可控制的设备 (your devices), 在线 (online) while they run, and
shows 已批准 (approved) beside its own id: these servers approve every machine. The list is loaded at sign-in and by
刷新 (refresh) under the gear, so a machine that signed in before another lists it from its next 刷新.
To reach another machine, press 连接 (connect) beside it, or enter its id in 输入设备 ID and press 连接, then give its
临时密码 (one-time password) or the permanent one set on it.

The control plane speaks plain HTTP, so the password crosses the network unencrypted: use these servers on a network
you trust.

The keys and the password are kept in {folder}, and stay the same at the next start. Ctrl-C stops the servers."""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("address", help="this machine's address on the network, as the other machines reach it")
    parser.add_argument("--folder", type=Path, default=BUILD / "servers", help="where the keys and the logs are kept")
    arguments = parser.parse_args()

    # The folder holds the password and the secret half of the release key, and the logs say who connected from where.
    os.umask(0o077)
    file, state, rendezvous_key = settings_in(arguments.folder, arguments.address)
    address = ["--address", arguments.address]
    heartbeats = arguments.folder / "heartbeats.json"
    servers = []
    try:
        seed = {"RENDEZVOUS_SEED": state["rendezvous_seed"]}
        servers.append(start(arguments.folder, "rendezvous", *address, hidden=seed))
        servers.append(start(arguments.folder, "relay", "--key", rendezvous_key, *address))
        management = ["--devices", heartbeats, "--port", MANAGEMENT_PORT, *address]
        servers.append(start(arguments.folder, "management", *management))
        control_plane = [file, "--heartbeats", heartbeats, "--port", CONTROL_PLANE_PORT, *address]
        servers.append(start(arguments.folder, "control_plane", *control_plane))
        print(what_to_enter(arguments.address, state, arguments.folder.resolve()), flush=True)
        while all(server.poll() is None for server in servers):
            time.sleep(1)
        sys.exit("A server stopped by itself; its log is in " + str(arguments.folder.resolve()))
    except KeyboardInterrupt:
        print()
    finally:
        for server in servers:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    # Started in the background by a shell without job control, it would inherit a Ctrl-C that is ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    main()
