"""Settings files that do not load as they are: what they held is kept, and what the options lost can let no one in."""

import os
import re
import time
import tomllib

import pytest
from harness import wait_until
from harness.disk import fill, on_small_disk
from harness.peer import Peer, direct_host
from harness.process import MEMORY_SCALE, UNDER_MEMORY_BOUND

DAMAGE = r"Failed to load config '.*': .*; kept as '.*\.toml\.damaged-\d{8}T\d{6}(-\d)?'"
DAMAGED_HOST = "The peer's settings file is damaged"
NO_PLAIN_FILE = r"Failed to load config '.*': (Not a regular file|Larger than 4 MB)"
NO_COPY = r"Failed to load config '.*': .*; (8 copies of it are kept already|the disk has too little room for a copy)"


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
    reported = (
        rf"Failed to load config '{re.escape(str(settings))}': Bad TOML data at line {line}, column \d+: "
        "a string that is not closed; kept as "
    )
    assert re.search(reported + re.escape(f"'{copy}'"), host.process.log())
    assert (copy.read_text(), oct(copy.stat().st_mode & 0o777)) == (cut, "0o600")
    damage = host.zq_agent_status()["settings_damage"]
    assert damage == {"file": str(settings), "reason": damage["reason"], "copy": str(copy), "no_copy": ""}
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
def test_files_with_crlf_line_ends_keep_what_the_same_files_with_lf_keep(lab):
    """As an editor on another system writes them, each with a line of its own that is broken."""
    profile = lab.profile("crlf", id="123456789")
    settings, identity = profile.file("2"), profile.file("")
    settings.write_bytes(b'[options]\r\ncustom-rendezvous-server = "127.0.0.1"\r\ndirect-server = "Y"\r\nbroken = 1 2\r\n')
    identity.write_bytes(b'id = "123456789"\r\npassword = ""\r\nbroken = 1 2\r\n')
    device = lab.device("crlf", profile=profile, display=lab.display())
    assert device.zq_agent_status()["id"] == "123456789"
    assert len(copies(profile)) == 2
    device.start_host()
    wait_until(lambda: device.zq_agent_status()["reachable_by_address"], "the host to listen by address")

    assert device.zq_agent_accept_settings()
    options = tomllib.loads(settings.read_text())["options"]
    assert options == {"custom-rendezvous-server": "127.0.0.1", "direct-server": "Y"}
    device = restart(lab, device)
    status = device.zq_agent_status()
    assert (status["id"], status["settings_damage"]) == ("123456789", None)


@pytest.mark.logs_errors(DAMAGE)
def test_a_file_damaged_while_the_host_runs_turns_the_next_caller_away(lab, start_host):
    host = start_host({"whitelist": "127.0.1.0/24"})
    Peer(source="127.0.1.9").login()
    settings = host.profile.file("2")
    whole = settings.read_text()
    damaged = whole.replace("127.0.1.0/24", "127.0.2.0/24") + "broken =\n"
    settings.write_text(damaged)

    # No change comes first: the host looks at the file as the caller comes.
    peer = Peer(source="127.0.1.9")
    assert peer.expect("login_response").error == DAMAGED_HOST
    peer.wait_until_closed()
    assert "hash" not in peer.kinds_seen(), "no login can begin"
    host.process.wait_for_log("Refusing connections while the settings file")
    (copy,) = copies(host.profile)
    assert copy.read_text() == damaged
    assert host.zq_agent_status()["settings_damage"]["copy"] == str(copy)
    assert settings.read_text() == damaged

    settings.write_text(whole)
    wait_until(lambda: host.zq_agent_status()["settings_damage"] is None, "the damage to end")
    Peer(source="127.0.1.9").login()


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
    assert damage == {"file": str(settings), "reason": damage["reason"], "copy": str(copy), "no_copy": ""}
    assert damage["reason"].startswith(f"Bad TOML data at line {whole.count(chr(10)) - 1}, column ")
    assert not status["names_no_server"]

    assert device.zq_agent_accept_settings()
    assert tomllib.loads(settings.read_text())["options"] == options
    assert device.zq_agent_status()["settings_damage"] is None


def programs_copies(profile):
    return [copy for copy in copies(profile) if re.fullmatch(r".*\.damaged-\d{8}T\d{6}(-\d)?", copy.name)]


@pytest.mark.logs_errors(DAMAGE, NO_COPY)
def test_an_accept_keeps_the_file_that_no_copy_holds_and_only_the_programs_copies_count(lab):
    profile = lab.profile("damaged", options={"custom-rendezvous-server": "127.0.0.1"})
    settings = profile.file("2")
    for name in ("mine", "before-the-upgrade"):
        (profile.folder / f"{settings.name}.damaged-{name}").write_text("the user's own\n")
    for start in range(8):
        settings.write_text(f"[options]\nwhitelist = '10.{start}.0.0/16\n")
        device = lab.device(f"start-{start}", profile=profile)
        assert device.zq_agent_status()["settings_damage"]["copy"], f"no copy kept at start {start}"
        device.process.stop()

    ninth = "[options]\ndirect-server = 'Y'\nwhitelist = '10.9.0.0/16\n" + "# a line of the user's\n" * 17_400
    settings.write_text(ninth)
    device = lab.device("ninth", profile=profile)
    damage = device.zq_agent_status()["settings_damage"]
    assert (damage["copy"], damage["no_copy"]) == ("", "enough")
    assert "8 copies of it are kept already" in device.process.log()

    assert device.zq_agent_accept_settings()
    assert tomllib.loads(settings.read_text())["options"] == {"direct-server": "Y"}
    assert [copy.read_text() for copy in programs_copies(profile)].count(ninth) == 1
    assert device.zq_agent_status()["settings_damage"] is None


@pytest.mark.logs_errors(DAMAGE, NO_COPY, NO_PLAIN_FILE)
def test_keeping_a_damaged_file_never_fills_the_disk(lab):
    profile = lab.profile("damaged", options={"custom-rendezvous-server": "127.0.0.1"})
    on_small_disk(profile.folder)
    settings = profile.file("2")
    whole = settings.read_text()

    # A sparse file far larger than the disk is kept as it is, under the copy's name.
    settings.write_text(whole + "broken =\n")
    os.truncate(settings, 2 * 2**30)
    free = os.statvfs(profile.folder).f_bavail
    device = lab.device("sparse", profile=profile)
    damage = device.zq_agent_status()["settings_damage"]
    assert damage["reason"] == "Larger than 4 MB" and damage["copy"], "no copy could be kept"
    assert os.statvfs(profile.folder).f_bavail == free
    assert device.zq_agent_accept_settings()
    assert os.path.getsize(damage["copy"]) == 2 * 2**30
    assert tomllib.loads(settings.read_text())["options"] == tomllib.loads(whole)["options"]
    device.process.stop()
    os.unlink(damage["copy"])

    # One that fits is not copied where the copy would take the room that is left, and an accept still keeps it.
    damaged = whole + "# a line of the user's\n" * 600 + "broken =\n"
    settings.write_text(damaged)
    ballast = fill(profile.folder)
    os.truncate(ballast, os.path.getsize(ballast) - len(damaged) - 4096)
    free = os.statvfs(profile.folder).f_bavail
    device = lab.device("full", profile=profile)
    damage = device.zq_agent_status()["settings_damage"]
    assert (damage["copy"], damage["no_copy"]) == ("", "disk_full")
    assert os.statvfs(profile.folder).f_bavail == free
    assert device.zq_agent_accept_settings()
    assert [copy.read_text() for copy in programs_copies(profile)] == [damaged]
    assert tomllib.loads(settings.read_text())["options"] == tomllib.loads(whole)["options"]


# The address space that a fresh profile starts in is some 400 MB.
UNDER_1000_MB = [] if MEMORY_SCALE > 1 else ["prlimit", f"--as={1000 * 2**20}", "--"]


@pytest.mark.logs_errors(DAMAGE)
@pytest.mark.parametrize("after", ["", "oops =\n"], ids=["valid", "damaged"])
def test_a_file_of_many_small_tables_starts_in_little_memory(lab, after):
    # `x = [{a.a.….a = 1}, …]` of nearly 4 MB, before the options: each element of it builds thirty tables.
    options = {"custom-rendezvous-server": "127.0.0.1", "whitelist": "127.0.1.0/24"}
    profile = lab.profile("tables", options=options)
    settings = profile.file("2")
    written = settings.read_text()
    element = "{" + ".".join("a" * 30) + " = 1}, "
    count = (4 * 2**20 - len(written) - len(after) - 8) // len(element)
    whole = "x = [" + element * count + "]\n" + written + after
    settings.write_text(whole)

    began = time.monotonic()
    device = lab.device("tables", profile=profile, through=UNDER_1000_MB)
    status = device.zq_agent_status()
    assert time.monotonic() - began < 10
    assert device.process.peak_mb() < 300 * MEMORY_SCALE
    (copy,) = copies(profile)
    assert copy.read_text() == whole
    assert status["settings_damage"]["reason"].startswith("Bad TOML data at line 1, column ")
    assert status["settings_damage"]["reason"].endswith(": more than 100000 tables and arrays")
    # What is past the bound is lost, and only that.
    assert not status["names_no_server"]
    assert device.zq_agent_accept_settings()
    assert tomllib.loads(settings.read_text())["options"] == options


def identity_without_closing_quote(profile):
    """The README's recipe without servers, with the closing quote of the permanent password left out."""
    identity = profile.file("")
    identity.write_text(f'id = "{profile.id}"\npassword = "secret\n')
    return identity


def identity_with_an_array_that_misses_a_comma(profile):
    """The key pair written over lines by hand before the password, with a comma left out between its two halves."""
    identity = profile.file("")
    identity.write_text(f'key_pair = [\n    [1, 2]\n    [3, 4],\n]\nid = "{profile.id}"\npassword = "secret"\nsalt = "pepper"\n')
    return identity


def identity_with_an_array_that_breaks_off(profile):
    """The same, with an entry inside the array and the password's closing quote left out after it."""
    identity = profile.file("")
    identity.write_text(f'key_pair = [\n    [1, 2],\n    x = 1\n]\nid = "{profile.id}"\npassword = "secret\n')
    return identity


def local_with_an_array_that_misses_a_comma(profile):
    """The favourites written over lines by hand, with a comma left out."""
    profile.set_local_options({"lang": "cn"})
    local = profile.file("_local")
    local.write_text('fav = [\n  "a"\n  "b",\n]\n' + local.read_text())
    return local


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
        # Each entry that did not read is named, after what its loss costs.
        (identity_without_closing_quote, r"Bad TOML data at line 2, column \d+: a string that is not closed", True, ["permanent_password", "password"], "Wrong Password"),
        (local_cut_short, r"Bad TOML data at line \d+, column \d+: a string that is not closed", True, ["options.remote_id"], ""),
        # The array alone is lost: the password after it is still in effect, with its salt.
        (identity_with_an_array_that_misses_a_comma, r"Bad TOML data at line 3, column \d+: .*", True, ["key_pair"], ""),
        (local_with_an_array_that_misses_a_comma, r"Bad TOML data at line 3, column \d+: .*", True, ["fav"], ""),
        (identity_with_an_array_that_breaks_off, r"Bad TOML data at line 3, column \d+: .*", True, ["permanent_password", "key_pair", "password"], "Wrong Password"),
        # The password was in the file that the folder took the place of.
        (identity_a_folder, r"Not a regular file; it cannot be written: .*Is a directory.*", False, ["changes"], "Wrong Password"),
    ],
    ids=["identity-password-cut", "local-cut", "identity-array-without-a-comma", "local-array-without-a-comma", "identity-array-broken-off", "identity-a-folder"],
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
    # The host stores the key pair that it makes as it registers, which is no change of the password's. The file holds
    # an empty one from the host's first store on, as it seals the id, so it is the keys themselves that are waited for.
    identity = host.profile.file("")

    def key_pair_stored():
        keys = tomllib.loads(identity.read_text()).get("key_pair", [[]])[0]
        return keys and not list(host.profile.folder.glob("*.writing-*"))

    wait_until(key_pair_stored, "the key pair to be stored")
    files = {file: file.read_bytes() for file in host.profile.folder.glob("*.toml*")}

    assert not host.zq_agent_set_password("another")
    assert {file: file.read_bytes() for file in host.profile.folder.glob("*.toml*")} == files
    assert host.zq_agent_status()["permanent_password_set"]


NOT_TEXT = r"Failed to load config '.*': Bad TOML data at line \d+, column \d+: the value of '.*' is to be text in quotes"


@pytest.mark.logs_errors(DAMAGE)
def test_a_whitelist_written_as_an_array_lets_no_one_in_until_what_could_be_read_is_accepted(lab, start_host):
    host = start_host({"whitelist": ["10.9.9.9"]})
    settings = host.profile.file("2")
    written = settings.read_text()
    line = written[: written.index('"whitelist"')].count("\n") + 1

    # Before, the array read as no whitelist at all, and the caller was let in.
    peer = Peer()
    wait_until(lambda: peer.seen("login_response") or peer.seen("hash"), "the host's answer")
    refusal = peer.expect("login_response").error if peer.seen("login_response") else peer.try_login("secret")
    print(f"a caller from 127.0.0.1 is answered {refusal!r}")
    assert refusal == DAMAGED_HOST
    peer.wait_until_closed()
    assert "hash" not in peer.kinds_seen(), "no login can begin"
    (copy,) = copies(host.profile)
    assert copy.read_text() == written
    (reported,) = host.zq_agent_status()["damaged_settings"]
    reason = f"Bad TOML data at line {line}, column 15: the value of 'whitelist' is to be text in quotes"
    assert reported == {"file": str(settings), "reason": reason, "copy": str(copy), "no_copy": "", "lost": [], "refuses_connections": True}
    assert re.search(re.escape(f"Failed to load config '{settings}': {reason}; kept as '{copy}'"), host.process.log())
    assert settings.read_text() == written

    # What reads is stored, and the line stays in the copy: no array becomes text.
    assert host.zq_agent_accept_settings()
    stored = tomllib.loads(settings.read_text())["options"]
    assert "whitelist" not in stored and stored["direct-server"] == "Y"
    assert [copy.read_text() for copy in copies(host.profile)] == [written]
    Peer().login()


@pytest.mark.logs_errors(DAMAGE)
@pytest.mark.parametrize(
    "suffix, line, column, lost",
    [
        ("2", "direct-access-port = 21119", 22, []),
        ("2", "direct-server = true", 17, []),
        ("", "password = 123456", 12, ["permanent_password"]),
    ],
    ids=["port-as-a-number", "switch-as-a-boolean", "password-as-a-number"],
)
def test_a_value_of_another_kind_where_text_is_read_is_told_with_its_key_and_line(lab, suffix, line, column, lost):
    key = line.split(" ")[0]
    options = {"custom-rendezvous-server": "127.0.0.1", "direct-server": "Y", "av1-test": "N"}
    profile = lab.profile("host", password="secret", options={k: v for k, v in options.items() if k != key})
    file = profile.file(suffix)
    kept = [other for other in file.read_text().splitlines(keepends=True) if not other.startswith(f'"{key}" =')]
    written = "".join(kept) + line + "\n"
    file.write_text(written)
    device = lab.device("host", profile=profile, display=lab.display(320, 240))
    device.start_host()

    status = device.zq_agent_status()
    (reported,) = status["damaged_settings"]
    (copy,) = copies(profile)
    reason = f"Bad TOML data at line {written.count(chr(10))}, column {column}: the value of '{key}' is to be text in quotes"
    print(f"{line!r}: {reported['reason']!r}")
    assert (reported["file"], reported["reason"], reported["copy"], reported["lost"]) == (str(file), reason, str(copy), lost)
    assert reported["refuses_connections"] == (suffix == "2")
    assert copy.read_text() == written
    if suffix == "2":
        assert file.read_text() == written, "not written while damaged"
        assert device.zq_agent_accept_settings()
    else:
        wait_for_listener(device)
        assert Peer().try_login("123456") == "Wrong Password"
        assert not status["permanent_password_set"]
    # Stored from what reads, whose value of another kind is not turned into text.
    assert key not in tomllib.loads(file.read_text()).get("options", {}) and line.split(" = ")[1] not in file.read_text()
    assert [copy.read_text() for copy in copies(profile)] == [written]
