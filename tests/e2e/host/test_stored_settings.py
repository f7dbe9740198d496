"""Settings take effect once they are on disk, and writing them leaves nothing behind."""

import json
import os
import random
import re
import signal
import threading
import time

import pytest
from harness.channel import Channel
from harness.disk import fill, on_small_disk
from harness.peer import Peer

DISK_FULL = {"error": "Failed to write configuration file: the disk is full"}
TOO_LARGE = {"error": "Failed to write configuration file: the settings would be larger than the file may be (4 MB)"}
OPTIONS = {"custom-rendezvous-server": "127.0.0.1", "av1-test": "N"}


def options_in_effect(host):
    channel = Channel(host.profile)
    try:
        return channel.ask("Options")
    finally:
        channel.close()


@pytest.mark.logs_errors(r"Failed to store config '.*': Failed to write configuration file: the disk is full")
def test_on_a_full_disk_an_option_is_refused_and_the_host_goes_on_as_before(lab):
    profile = lab.profile("host", password="secret", options=OPTIONS)
    on_small_disk(profile.folder)
    host = lab.device("host", profile=profile)
    host.start_host()
    host.process.wait_for_log("Started ipc server")
    host.process.wait_for_log("Generated new keypair")
    ballast = fill(profile.folder)
    stored = profile.file("2").read_bytes()

    answer = host.zq_set_option("direct-server", "Y")
    assert "direct-server" not in options_in_effect(host)
    assert answer == DISK_FULL
    channel = Channel(profile)
    channel.send("Options", {**OPTIONS, "direct-server": "Y"})
    assert channel.receive() == ("SecurityConfigError", DISK_FULL["error"])
    assert "direct-server" not in options_in_effect(host)
    assert not host.zq_agent_status()["reachable_by_address"]
    assert profile.file("2").read_bytes() == stored
    assert not host.zq_agent_set_password("another")
    for suffix in ("2", ""):
        line = f"Failed to store config '{profile.file(suffix)}': Failed to write configuration file: the disk is full"
        assert line in host.process.log()
    host.process.stop()

    again = lab.device("again", profile=profile)
    again.start_host()
    again.process.wait_for_log("Started ipc server")
    assert "direct-server" not in options_in_effect(again)
    assert profile.file("2").read_bytes() == stored

    # Once there is room, the same change is stored and applied.
    ballast.unlink()
    assert again.zq_set_option("direct-server", "Y") == {}
    again.process.wait_for_log("Direct server listening")
    assert again.zq_agent_status()["reachable_by_address"]
    assert 'direct-server = "Y"' in profile.file("2").read_text()
    assert "Direct server listening" not in host.process.log()


@pytest.mark.logs_errors(r"Failed to store config '.*': Failed to write configuration file: the settings would be larger")
def test_an_option_that_would_make_the_file_too_large_to_read_is_refused_as_on_a_full_disk(lab, start_host):
    host = start_host({"whitelist": "127.0.0.1"})
    settings = host.profile.file("2")
    stored = settings.read_bytes()
    huge = ",".join(["10.0.0.1"] * 611_000)  # 5.5 MB

    assert host.zq_set_option("whitelist", huge) == TOO_LARGE
    channel = Channel(host.profile)
    channel.send("Options", {**options_in_effect(host), "whitelist": huge})
    assert channel.receive() == ("SecurityConfigError", TOO_LARGE["error"])
    assert options_in_effect(host)["whitelist"] == "127.0.0.1"
    assert settings.read_bytes() == stored

    # The next change is stored as any other, and the host goes on letting in whom it did.
    assert host.zq_set_option("enable-audio", "N") == {}
    assert host.zq_agent_status()["settings_damage"] is None
    Peer().login()
    assert Peer(source="127.0.0.2").expect("login_response").error == "Your ip is blocked by the peer"
    host.process.stop()
    again = lab.device("again", profile=host.profile)
    again.start_host()
    again.process.wait_for_log("Started ipc server")
    assert again.zq_agent_status()["settings_damage"] is None
    assert options_in_effect(again)["whitelist"] == "127.0.0.1"
    assert sorted(host.profile.folder.glob("*.damaged-*")) == []


def test_kills_in_the_middle_of_writes_leave_no_temporary_file_after_the_next_start(lab):
    profile = lab.profile("writer", password="secret", options={"av1-test": "N"})
    (profile.folder / "notes.toml.bak").write_text("the user's own")
    records = {profile.file(suffix).name for suffix in ("", "2", "_local", "_status")} | {"notes.toml.bak"}

    def strays():
        return sorted(path.name for path in profile.folder.iterdir() if path.is_file() and path.name not in records)

    def write_until_killed(device):
        value = "v" * 100_000
        try:
            for n in range(10_000):
                password, option = ["zq_agent_set_password", f"password {n}"], ["zq_set_option", "big", f"{value}{n}"]
                print(json.dumps(password if n % 3 == 0 else option), file=device.process.stdin, flush=True)
        except (BrokenPipeError, ValueError):
            pass

    # A process that may write no file beyond 100 kB dies in the middle of writing a larger one, with its copy left.
    limited = lab.device("limited", profile=profile, through=["prlimit", "--fsize=100000", "--core=0"])
    print(json.dumps(["zq_set_option", "big", "v" * 200_000]), file=limited.process.stdin, flush=True)
    assert limited.process.wait() == -signal.SIGXFSZ
    assert strays() != []

    for kill in range(30):
        device = lab.device(f"writer-{kill}", profile=profile)
        assert strays() == [], f"left after the start that followed kill {kill}"
        writer = threading.Thread(target=write_until_killed, args=(device,))
        writer.start()
        # At any moment of the writes.
        time.sleep(random.uniform(0.05, 0.3))
        os.kill(device.process.pid, signal.SIGKILL)
        device.process.wait()
        writer.join()

    lab.device("last", profile=profile)
    assert strays() == []
    assert (profile.folder / "notes.toml.bak").read_text() == "the user's own"


def test_a_start_leaves_the_users_own_copies_of_the_settings_alone(lab):
    profile = lab.profile("host", password="secret", options={"av1-test": "N"})
    app = profile.app_name
    (profile.folder / "client-config.json").write_text("{}")
    (profile.folder / "peers").mkdir()
    (profile.folder / "peers" / "1234.toml").write_text("password = ''\n")
    # Copies that a person made before editing by hand, named as earlier versions named their temporary copies.
    own = [f"{app}2.backup", f"{app}.before", f"{app}2.saved1", f"{app}2.v2copy", "client-config.backup", "peers/1234.backup"]
    for name in own:
        (profile.folder / name).write_text(f"the user's {name}")

    device = lab.device("host", profile=profile)
    assert device.zq_agent_status()["settings_damage"] is None
    for name in own:
        assert (profile.folder / name).read_text() == f"the user's {name}", name
    assert "Removed" not in device.process.log()


UNSHARED = ["unshare", "--pid", "--fork", "--kill-child"]


def test_writers_in_separate_pid_namespaces_leave_each_others_copies_alone(lab):
    """Both are process 1, as in two containers that share a profile."""
    profile = lab.profile("shared", password="secret", options={"av1-test": "N"})
    writer = lab.device("writer", profile=profile, through=UNSHARED)
    value = "v" * 200_000
    answers = []

    def write():
        for n in range(1000):
            answers.append(writer.zq_set_option("big", f"{value}{n}"))

    thread = threading.Thread(target=write)
    thread.start()
    starts = 0
    while thread.is_alive():
        # Its start removes the copies that it takes for abandoned.
        other = lab.device(f"other-{starts}", profile=profile, through=UNSHARED)
        assert other.zq_agent_status()["settings_damage"] is None
        os.killpg(other.process.pid, signal.SIGKILL)
        other.process.wait()
        starts += 1
    thread.join()
    assert starts >= 10
    assert [answer for answer in answers if answer != {}] == []
    assert profile.file("2").read_text().count(value) == 1


def test_settings_files_that_are_links_stay_links_and_the_files_they_name_change(lab):
    # As dotfile managers make them: relative links into a folder of the user's.
    profile = lab.profile("host", password="secret", options=OPTIONS)
    dotfiles = profile.home / "dotfiles"
    dotfiles.mkdir()
    kept = {suffix: dotfiles / profile.file(suffix).name for suffix in ("", "2")}
    links = {suffix: os.path.relpath(file, profile.folder) for suffix, file in kept.items()}
    for suffix, file in kept.items():
        profile.file(suffix).rename(file)
        profile.file(suffix).symlink_to(links[suffix])
    host = lab.device("host", profile=profile, display=lab.display())
    host.start_host()
    host.process.wait_for_log("Started ipc server")

    assert host.zq_set_option("direct-server", "Y") == {}
    host.process.wait_for_log("Direct server listening")
    assert host.zq_agent_set_password("another")
    Peer().login("another")
    assert {suffix: os.readlink(profile.file(suffix)) for suffix in kept} == links
    assert {oct(file.stat().st_mode & 0o777) for file in kept.values()} == {"0o600"}
    assert 'direct-server = "Y"' in kept["2"].read_text()
    assert sorted(dotfiles.iterdir()) == sorted(kept.values()), "nothing else is left beside them"

    host.process.stop()
    again = lab.device("again", profile=profile, display=host.display)
    again.start_host()
    again.process.wait_for_log("Direct server listening")
    Peer().login("another")


@pytest.mark.logs_errors(
    r"Failed to store config '.*2\.toml': .*a folder that is not made yet, and out of it by '\.\.'",
    r"The settings file '.*2\.toml' is not read, and no change of it is stored: .*a folder that is not made yet",
)
@pytest.mark.parametrize(
    "link", ["dot/nowhere/../mine.toml", "nowhere/../{identity}"], ids=["a file of the user's", "the identity file"]
)
def test_a_settings_link_out_of_a_folder_not_made_yet_is_refused_and_what_it_would_lead_to_stays(lab, link):
    # Once the store had made the folder, ".." would lead out of it to a file that the start never read.
    profile = lab.profile("host", password="secret", options=OPTIONS)
    first = lab.device("first", profile=profile)
    first.start_host()
    first.process.wait_for_log("Generated new keypair")
    first.process.stop()
    identity = profile.file("").name
    (profile.folder / "dot").mkdir()
    (profile.folder / "dot" / "mine.toml").write_text("the user's own")
    profile.file("2").unlink()
    link = link.format(identity=identity)
    profile.file("2").symlink_to(link)
    held = {path: path.read_bytes() for path in (profile.folder / "dot" / "mine.toml", profile.file(""))}

    # Without the settings that it reads through the link, the host has no servers to start with.
    host = lab.device("host", profile=profile)
    answer = host.zq_set_option("direct-server", "Y")
    assert {path.name: path.read_bytes() for path in held} == {path.name: text for path, text in held.items()}
    assert "a folder that is not made yet, and out of it by '..'" in answer["error"]
    assert os.readlink(profile.file("2")) == link
    assert not (profile.folder / "nowhere").exists() and not (profile.folder / "dot" / "nowhere").exists()
    host.process.stop()

    again = lab.device("again", profile=profile)
    assert again.zq_agent_status()["id"] == profile.id
    assert {path: path.read_bytes() for path in held} == held


UNFOLLOWED = r"the file that it links to can be neither read nor written: .*a folder that is not made yet, and out of it by '\.\.'"


@pytest.mark.logs_errors(
    r"Failed to store config '.*': .*a folder that is not made yet, and out of it by '\.\.'",
    r"The settings file '.*' is not read, and no change of it is stored: " + UNFOLLOWED,
)
@pytest.mark.parametrize("suffix", ["", "2", "_local"], ids=["identity", "options", "local"])
def test_a_settings_file_whose_link_cannot_be_followed_is_told_and_what_it_would_lead_to_stays(lab, suffix):
    # The system finds no file through the link while "nowhere" is not there, and a store that made it would write over
    # a file that the start never read: whatever that file names is not in effect, and the status says so.
    profile = lab.profile("host", password="secret", options={**OPTIONS, "direct-server": "Y"})
    profile.set_local_options({"remote_id": "12345"})
    first = lab.device("first", profile=profile)
    first.start_host()
    first.process.wait_for_log("Direct server listening")
    first.process.stop()
    file, mine = profile.file(suffix), profile.link_through_a_missing_folder(suffix)
    held = mine.read_bytes()

    host = lab.device("host", profile=profile)
    status = host.zq_agent_status()
    (reported,) = status["damaged_settings"]
    assert (reported["file"], reported["lost"], reported["refuses_connections"]) == (str(file), ["settings", "changes"], False)
    assert re.fullmatch(UNFOLLOWED, reported["reason"]), reported["reason"]
    assert status["settings_damage"] is None
    # Nothing that the file names is read: neither the server nor the id that "mine.toml" holds.
    assert status["names_no_server"] == (suffix == "2")
    assert (status["id"] == profile.id) == (suffix != "")
    if suffix == "2":
        assert "a folder that is not made yet, and out of it by '..'" in host.zq_set_option("enable-audio", "N")["error"]
    if suffix == "":
        assert not host.zq_agent_set_password("another")
    assert mine.read_bytes() == held
    assert os.readlink(file) == "dot/nowhere/../mine.toml"
    assert not (profile.folder / "dot" / "nowhere").exists()


REPLACED_MEANWHILE = "was replaced while the store wrote it, and holds the latest file put in its place"


@pytest.mark.logs_errors(r"Failed to store config '.*2\.toml': Failed to write configuration file: '.*' " + REPLACED_MEANWHILE)
def test_an_editor_that_saves_the_linked_file_while_the_host_stores_leaves_no_save_for_a_start_to_remove(lab):
    # An editor saves as most do, by writing beside the file and renaming over it, in the very moments when a store
    # puts its own copy there and looks at what came out.
    profile = lab.profile("host", password="secret", options=OPTIONS)
    dotfiles = profile.home / "dotfiles"
    dotfiles.mkdir()
    kept = dotfiles / "s.toml"
    profile.file("2").rename(kept)
    profile.file("2").symlink_to(os.path.relpath(kept, profile.folder))
    host = lab.device("host", profile=profile)
    assert host.zq_agent_status()["settings_damage"] is None
    saves = 0
    stop = threading.Event()

    def edit():
        nonlocal saves
        while not stop.is_set():
            saves += 1
            save = dotfiles / f".s.toml.{saves}"
            save.write_text(f'[options]\nsaved = "{saves}"\n')
            os.rename(save, kept)

    editor = threading.Thread(target=edit)
    editor.start()
    answers = [host.zq_set_option("stored", str(n)) for n in range(400)]
    stop.set()
    editor.join()
    refused = [answer["error"] for answer in answers if answer != {}]
    left = sorted(path.name for path in dotfiles.iterdir() if ".writing-" in path.name)
    print(f"{saves} saves by the editor; {len(refused)} of 400 stores refused; {len(left)} copies left: {left}")
    assert left == [], "a copy under a name that a start removes"
    for error in refused:
        assert error.startswith("Failed to write configuration file: ") and error.endswith(REPLACED_MEANWHILE), error
    host.process.stop()

    again = lab.device("again", profile=profile)
    assert again.zq_agent_status()["settings_damage"] is None
    assert "Removed" not in again.process.log()
