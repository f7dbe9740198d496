"""Settings files that do not load as they are: what they held is kept, and what the options lost can let no one in."""

import os
import re
import time
import tomllib

import pytest
from harness import wait_until
from harness.peer import Peer, direct_host
from harness.process import MEMORY_SCALE, UNDER_MEMORY_BOUND

DAMAGE = r"Failed to load config '.*': .*; kept as '.*\.toml\.damaged-\d{8}T\d{6}(-\d)?'"
DAMAGED_HOST = "The peer's settings file is damaged"
NO_PLAIN_FILE = r"Failed to load config '.*': (Not a regular file|Larger than 4 MB)"


def restart(lab, host, **how):
    host.process.stop()
    return lab.device("again", profile=host.profile, display=host.display, **how)


def copies(profile):
    return sorted(profile.folder.glob("*.toml.damaged-*"))


def wait_for_listener(host):
    host.start_host()
    host.process.wait_for_log("Direct server listening")


@pytest.mark.logs_errors(DAMAGE)
def test_a_cut_options_file_is_kept_and_lets_no_one_in_until_it_is_mended(lab, start_host):
    host = start_host({"enable-terminal": "N", "verification-method": "use-permanent-password", "whitelist": "127.0.1.0/24"})
    assert Peer().expect("login_response").error == "Your ip is blocked by the peer"
    settings = host.profile.file("2")
    whole = settings.read_text()
    assert whole.index("enable-terminal") < whole.index("verification-method") < whole.index("whitelist")
    cut = whole[: whole.index("verification-method") + len("verification-method = 'use-perm")]

    settings.write_text(cut)
    host = restart(lab, host)
    wait_for_listener(host)
    (copy,) = copies(host.profile)
    line = cut.count("\n") + 1
    reported = rf"Failed to load config '{re.escape(str(settings))}': Bad TOML data at line {line}, column \d+; kept as "
    assert re.search(reported + re.escape(f"'{copy}'"), host.process.log())
    assert (copy.read_text(), oct(copy.stat().st_mode & 0o777)) == (cut, "0o600")
    damage = host.zq_agent_status()["settings_damage"]
    assert damage == {"file": str(settings), "reason": damage["reason"], "copy": str(copy)}
    assert damage["reason"].startswith(f"Bad TOML data at line {line}, column ")

    # What a control-plane pull sets is not written over the file, and no one gets in, from any address.
    host.zq_set_option("rendezvous-servers", "127.0.0.1")
    assert settings.read_text() == cut
    for source in (None, "127.0.1.9"):
        peer = Peer(source=source)
        assert peer.expect("login_response").error == DAMAGED_HOST
        peer.wait_until_closed()
        assert "hash" not in peer.kinds_seen(), "no login can begin"
    host.process.wait_for_log("Refusing connections while the settings file")

    # Mended by hand: it takes effect at once.
    settings.write_text(whole)
    wait_until(lambda: host.zq_agent_status()["settings_damage"] is None, "the damage to end")
    assert Peer().expect("login_response").error == "Your ip is blocked by the peer"
    Peer(source="127.0.1.9").login()
    assert not host.zq_agent_accept_settings()


@pytest.mark.logs_errors(DAMAGE)
def test_accepting_a_file_damaged_while_running_takes_what_it_says_now(lab, start_host):
    host = start_host({"whitelist": "127.0.1.0/24"})
    Peer(source="127.0.1.9").login()
    settings = host.profile.file("2")
    edited = settings.read_text().replace("127.0.1.0/24", "127.0.2.0/24") + "broken =\n"
    settings.write_text(edited)

    assert "error" in host.zq_set_option("enable-terminal", "N")
    assert settings.read_text() == edited
    assert host.zq_agent_accept_settings()
    assert host.zq_agent_status()["settings_damage"] is None
    options = tomllib.loads(settings.read_text())["options"]
    assert (options["whitelist"], "enable-terminal" in options) == ("127.0.2.0/24", False)
    assert Peer(source="127.0.1.9").expect("login_response").error == "Your ip is blocked by the peer"
    Peer(source="127.0.2.9").login()
    host = restart(lab, host)
    wait_for_listener(host)
    assert Peer(source="127.0.1.9").expect("login_response").error == "Your ip is blocked by the peer"
    Peer(source="127.0.2.9").login()


@pytest.mark.logs_errors(DAMAGE)
def test_the_permanent_password_and_the_key_pair_survive_a_cut_and_a_bad_byte(lab, start_host):
    host = start_host()
    Peer().login("secret")  # which signs with the key pair, made by then
    identity = host.profile.file("")
    whole = identity.read_bytes()
    assert tomllib.loads(whole.decode())["key_pair"][0]

    half = whole[: len(whole) // 2]
    assert half.index(b"salt") < half.index(b"key_pair") and b"key_confirmed" not in half
    identity.write_bytes(half)
    host = restart(lab, host)
    wait_for_listener(host)
    Peer().login("secret")
    assert [copy.read_bytes() for copy in copies(host.profile)] == [half]
    assert host.zq_agent_status()["settings_damage"] is None

    rewritten = identity.read_bytes()
    keys = tomllib.loads(rewritten.decode())["key_pair"]
    first_line = rewritten.index(b"\n") + 1
    identity.write_bytes(rewritten[:first_line] + b"# a note \xff\n" + rewritten[first_line:])
    host = restart(lab, host)
    wait_for_listener(host)
    Peer().login("secret")
    assert tomllib.loads(identity.read_text())["key_pair"] == keys
    assert host.zq_agent_status()["permanent_password_set"]


def test_an_empty_settings_file_holds_the_defaults(lab):
    profile = lab.profile("empty")
    profile.file("2").write_text("")
    device = lab.device("empty", profile=profile)
    status = device.zq_agent_status()
    assert status["settings_damage"] is None and status["names_no_server"]
    assert not device.zq_agent_start()
    assert copies(profile) == []


@pytest.mark.logs_errors(NO_PLAIN_FILE)
@pytest.mark.parametrize(
    "suffix, make, reason",
    [
        ("", lambda file: file.symlink_to("/dev/zero"), "Not a regular file"),
        ("2", os.mkfifo, "Not a regular file"),
        ("2", lambda file: file.write_text("[options]\nbig = '" + "x" * 50 * 2**20 + "'\n"), "Larger than 4 MB"),
    ],
    ids=["identity-links-to-dev-zero", "settings-fifo", "settings-50-mb"],
)
def test_files_that_are_no_plain_small_files_are_not_read(lab, suffix, make, reason):
    profile = lab.profile("odd", options={"custom-rendezvous-server": "127.0.0.1"})
    profile.file(suffix).unlink()
    make(profile.file(suffix))
    began = time.monotonic()
    device = lab.device("odd", profile=profile, through=UNDER_MEMORY_BOUND)
    status = device.zq_agent_status()
    assert time.monotonic() - began < 10
    assert device.process.peak_mb() < 200 * MEMORY_SCALE
    assert f"Failed to load config '{profile.file(suffix)}': {reason}" in device.process.log()
    damage = status["settings_damage"]
    if suffix == "2":
        assert damage["reason"] == reason
        assert bool(damage["copy"]) == (reason == "Larger than 4 MB")
    else:
        assert damage is None


@pytest.mark.logs_errors(DAMAGE)
def test_a_damage_that_lasts_is_kept_once_however_often_the_host_starts(lab):
    profile = lab.profile("damaged", options={"custom-rendezvous-server": "127.0.0.1"})
    damaged = "[options]\nwhitelist = '10.1.0.0/16\n" + "# a line of the user's\n" * 1000
    profile.file("2").write_text(damaged)
    shown = []
    for start in range(10):
        device = lab.device(f"start-{start}", profile=profile)
        shown.append(device.zq_agent_status()["settings_damage"]["copy"])
        device.process.stop()
    assert [copy.read_text() for copy in copies(profile)] == [damaged]
    assert shown == [str(copies(profile)[0])] * 10


@pytest.mark.logs_errors(DAMAGE)
def test_a_settings_file_nested_too_deep_starts_and_what_reads_of_it_is_used(lab):
    # One table header of 30,812 parts, 61,634 bytes: deep enough to run a recursive reader out of stack.
    options = {"custom-rendezvous-server": "127.0.0.1", "whitelist": "127.0.1.0/24"}
    profile = lab.profile("deep", options=options)
    settings = profile.file("2")
    whole = settings.read_text() + "[[" + ".".join("a" * 30_812) + "]]\nb = 1\n"
    settings.write_text(whole)

    device = lab.device("deep", profile=profile)
    status = device.zq_agent_status()
    (copy,) = copies(profile)
    assert copy.read_text() == whole
    damage = status["settings_damage"]
    assert damage == {"file": str(settings), "reason": damage["reason"], "copy": str(copy)}
    assert damage["reason"].startswith(f"Bad TOML data at line {whole.count(chr(10)) - 1}, column ")
    assert not status["names_no_server"]

    assert device.zq_agent_accept_settings()
    assert tomllib.loads(settings.read_text())["options"] == options
    assert device.zq_agent_status()["settings_damage"] is None


def identity_without_closing_quote(profile):
    """The README's recipe without servers, with the closing quote of the permanent password left out."""
    identity = profile.file("")
    identity.write_text(f'id = "{profile.id}"\npassword = "secret\n')
    return identity


def local_cut_short(profile):
    profile.set_local_options({"lang": "cn", "pavrinel-session-token": "offline"})
    local = profile.file("_local")
    local.write_text(local.read_text() + "remote_id = '12\n")
    return local


def identity_a_folder(profile):
    identity = profile.file("")
    identity.unlink()
    identity.mkdir()
    (identity / "note").write_text("the user's")
    return identity


@pytest.mark.logs_errors(DAMAGE, NO_PLAIN_FILE, r"Failed to store config '.*': .*Is a directory")
@pytest.mark.parametrize(
    "damage, reason, kept, lost, refusal",
    [
        (identity_without_closing_quote, r"Bad TOML data at line 2, column \d+", True, ["permanent_password"], "Wrong Password"),
        (local_cut_short, r"Bad TOML data at line \d+, column \d+", True, [], ""),
        # The password was in the file that the folder took the place of.
        (identity_a_folder, r"Not a regular file; it cannot be written: .*Is a directory.*", False, ["changes"], "Wrong Password"),
    ],
    ids=["identity-password-cut", "local-cut", "identity-a-folder"],
)
def test_every_damaged_file_that_the_user_meets_is_reported_while_the_host_goes_on(lab, damage, reason, kept, lost, refusal):
    profile = lab.profile("damaged", password="secret", options={"custom-rendezvous-server": "127.0.0.1", "direct-server": "Y"})
    file = damage(profile)
    device = lab.device("damaged", profile=profile, display=lab.display(320, 240))
    wait_for_listener(device)
    status = device.zq_agent_status()
    (reported,) = status["damaged_settings"]
    assert (reported["file"], reported["lost"], reported["refuses_connections"]) == (str(file), lost, False)
    assert re.fullmatch(reason, reported["reason"]), reported["reason"]
    assert reported["copy"] == (str(copies(profile)[0]) if kept else "")
    # Only a damaged options file keeps callers out.
    assert status["settings_damage"] is None
    assert Peer().try_login("secret") == refusal


def damaged_host(lab):
    profile = lab.profile("host", password="secret", options={"direct-server": "Y", "av1-test": "N"})
    settings = profile.file("2")
    settings.write_text(settings.read_text() + 'custom-rendezvous-server = "127.0.0.1"\nbroken =\n')
    return direct_host(lab, profile=profile), settings


@pytest.mark.logs_errors(DAMAGE)
def test_a_damaged_options_file_tells_the_caller_in_words_in_the_callers_language(lab):
    host, settings = damaged_host(lab)
    controller = lab.device("controller")
    controller.zq_set_locale("zh-CN")
    controller.zq_session_start("127.0.0.1", "secret")
    controller.next_event("msgbox", type="error", title="登录错误", text="对方的设置文件已损坏，暂不接受连接")
    assert not controller.seen("connected")
    assert Peer().expect("login_response").error == DAMAGED_HOST
    (reported,) = host.zq_agent_status()["damaged_settings"]
    assert (reported["file"], reported["refuses_connections"]) == (str(settings), True)


@pytest.mark.logs_errors(DAMAGE)
def test_setting_the_permanent_password_while_the_options_file_is_damaged_changes_no_file(lab):
    host, _ = damaged_host(lab)
    files = {file: file.read_bytes() for file in host.profile.folder.glob("*.toml*")}

    assert not host.zq_agent_set_password("another")
    assert {file: file.read_bytes() for file in host.profile.folder.glob("*.toml*")} == files
    assert host.zq_agent_status()["permanent_password_set"]
