"""Who gets in, and what everyone else is told."""

import itertools
import json
import shutil
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer
from pathlib import Path

import pytest
from harness import program, wait_until
from harness.network import Namespace
from harness.peer import Peer, direct_host
from harness.waiting import PATIENCE
from harness.channel import Channel
from harness.second_factor import current_code, fresh_codes, require_second_factor


def one_time_password(host):
    return host.zq_agent_status()["temporary_password"]


def answer(peer, code, **fields):
    peer.send(auth_2fa={"code": code, **fields})
    return peer.expect("login_response")


@pytest.fixture
def guarded_host(start_host):
    host = start_host(internals=True)
    require_second_factor(host)
    return host


def test_the_permanent_password_admits_and_the_host_describes_itself(host):
    peer = Peer()
    assert peer.try_login("wrong") == "Wrong Password"
    assert not host.next_event("cm_add")["authorized"]
    info = peer.login("secret", username=host.id)
    host.next_event("cm_add", authorized=True, peer_id="987654321", name="Ada")

    assert (info.platform, info.version) == ("Mac OS", "1.5.1")
    assert [(display.width, display.height) for display in info.displays] == [host.display.size]
    assert info.features.input_ack and info.HasField("encoding")
    assert json.loads(info.platform_additions)["supported_privacy_mode_impl"][0][0] == "privacy_mode_impl_macos"

    assert host.zq_agent_set_password("another")
    assert Peer().try_login("secret") == "Wrong Password"
    Peer().login("another")


def test_a_one_time_password_serves_one_session(host):
    password = one_time_password(host)
    first = Peer(session_id=7)
    first.login(password)
    assert one_time_password(host) != password
    assert Peer(session_id=8).try_login(password) == "Wrong Password"

    first.close()
    again = Peer(session_id=7)
    assert again.try_login("wrong") == "Wrong Password"
    again.login(password)

    again.misc(close_reason="")
    again.wait_until_closed()
    assert Peer(session_id=7).try_login(password) == "Wrong Password"


def test_the_verification_method_chooses_the_password(host):
    host.zq_set_option("verification-method", "use-permanent-password")
    assert Peer().try_login(one_time_password(host)) == "Wrong Password"
    Peer().login("secret")
    host.zq_set_option("verification-method", "use-temporary-password")
    assert Peer().try_login("secret") == "Wrong Password"
    Peer().login(one_time_password(host))


def test_a_click_admits_or_refuses(start_host):
    host = start_host({"approve-mode": "click"})
    welcome = Peer(my_id="1")
    assert welcome.try_login("secret") == "No Password Access"
    host.zq_cm_authorize(host.next_event("cm_add", peer_id="1", authorized=False)["id"])
    assert welcome.expect("login_response").HasField("peer_info")

    old = Peer(my_id="2")
    old.request_login("secret", version="1.1.10")
    host.zq_cm_close(host.next_event("cm_add", peer_id="2", authorized=False)["id"])
    assert old.expect("misc.close_reason") == "Closed manually by the peer"
    old.wait_until_closed()
    assert not old.seen("login_response")


def test_a_second_factor_follows_the_password(guarded_host):
    peer = Peer(session_id=7)
    peer.send(auth_2fa={"code": current_code()})
    assert peer.try_login("wrong") == "Wrong Password"
    assert peer.try_login("secret") == "2FA Required"
    assert answer(peer, "").error == "Wrong 2FA Code"

    # A new request starts over, so the code no longer counts.
    peer.request_login("")
    peer.send(auth_2fa={"code": current_code()})
    assert peer.try_login("secret") == "2FA Required"
    assert answer(peer, current_code()).HasField("peer_info")

    Peer(session_id=7).login("secret")
    assert Peer(session_id=7).try_login("wrong") == "Wrong Password"
    assert Peer(session_id=8).try_login("secret") == "2FA Required"


def test_a_code_admits_only_once(guarded_host):
    first, second = Peer(), Peer(source="127.0.1.9", my_id="5")
    assert first.try_login("secret") == second.try_login("secret") == "2FA Required"
    code = current_code()
    assert answer(first, code).HasField("peer_info")
    assert answer(second, code).error == "Wrong 2FA Code"


def test_a_code_stays_spent_when_the_host_starts_again(lab, guarded_host):
    peer = Peer()
    assert peer.try_login("secret") == "2FA Required"
    code = current_code()
    assert answer(peer, code).HasField("peer_info")

    guarded_host.process.stop()
    direct_host(lab, "again", profile=guarded_host.profile, display=guarded_host.display)
    again = Peer(my_id="5")
    assert again.try_login("secret") == "2FA Required"
    assert answer(again, code).error == "Wrong 2FA Code"


@pytest.mark.logs_errors("Failed to send 2fa code to telegram bot")
def test_the_bot_delivers_the_code_and_its_token_stays_out_of_the_log(guarded_host):
    host, posts = guarded_host, []

    class BotApi(BaseHTTPRequestHandler):
        def do_POST(self):
            posts.append((self.path, json.loads(self.rfile.read(int(self.headers["Content-Length"])))))

    token = "123:bot-token"
    host.zq_set_option("bot", json.dumps({"token": list(host.call("seal", token).encode()), "chat_id": "42"}))
    with HTTPServer(("127.0.0.1", 0), BotApi) as api:
        api.timeout = PATIENCE
        host.zq_set_option("bot-api-server", f"http://127.0.0.1:{api.server_port}")
        peer = Peer()
        assert peer.try_login("secret") == "2FA Required"
        api.handle_request()

    [(path, body)] = posts
    assert (path, body["chat_id"]) == (f"/bot{token}/sendMessage", "42")
    assert body["text"].endswith(f"with ID {host.id}. The source IP address is 127.0.0.1.")
    assert answer(peer, body["text"].split()[2]).HasField("peer_info")
    # The service hung up without an answer.
    host.process.wait_for_log("Failed to send 2fa code to telegram bot")
    assert token not in host.process.log()


def test_a_trusted_device_skips_the_code_until_the_password_changes(guarded_host):
    peer = Peer()
    assert peer.try_login("secret", trusted_device_v2_supported=True) == "2FA Required"
    token = answer(peer, current_code(), trust_this_device=True).trusted_device_v2_token
    trusted = {"trusted_device_v2_supported": True, "trusted_device_v2_token": token}

    Peer().login("secret", **trusted)
    assert Peer().try_login("wrong", **trusted) == "Wrong Password"
    assert Peer().try_login(one_time_password(guarded_host), **trusted) == "2FA Required"
    assert Peer(my_id="5").try_login("secret", **trusted) == "2FA Required"
    assert guarded_host.zq_agent_set_password("another")
    assert Peer().try_login("another", **trusted) == "2FA Required"


def test_what_a_controller_says_of_itself_is_kept_at_the_length_of_its_use(lab, guarded_host):
    """A name and a platform of control characters, each of which grows sixfold in the grants, once took the settings
    file past what the host reads in a few enrolments."""
    name, platform = "\x01" * 100_000, "\x01" * 20_000
    codes = fresh_codes()
    tokens = {}
    for device in ("1001", "1002", "1003"):
        peer = Peer(my_id=device)
        fields = {"trusted_device_v2_supported": True, "my_name": name, "my_platform": platform}
        assert peer.try_login("secret", **fields) == "2FA Required"
        tokens[device] = answer(peer, next(codes), trust_this_device=True).trusted_device_v2_token
        assert tokens[device]
    settings = guarded_host.profile.file("2")
    print(f"the settings file holds {settings.stat().st_size} bytes after {len(tokens)} enrolments")
    assert settings.stat().st_size < 64 << 10

    channel = Channel(guarded_host.profile)
    channel.send("TrustedDeviceManagement", "List")
    listed = json.loads(channel.receive()[1]["Ok"]["Devices"])
    assert sorted(grant["device"]["id"] for grant in listed) == sorted(tokens)
    assert {grant["device"]["name"] for grant in listed} == {name[:256]}
    assert {grant["device"]["platform"] for grant in listed} == {platform[:64]}

    guarded_host.process.stop()
    again = direct_host(lab, "again", profile=guarded_host.profile, display=guarded_host.display)
    assert again.zq_agent_status()["settings_damage"] is None
    for device, token in tokens.items():
        trusted = {"trusted_device_v2_supported": True, "trusted_device_v2_token": token}
        Peer(my_id=device).login("secret", **trusted)


@pytest.mark.logs_errors("The second-factor setting is unusable")
def test_a_damaged_second_factor_leaves_only_the_click(start_host):
    host = start_host({"2fa": "{damaged"})
    peer = Peer()
    assert peer.try_login("secret") == "2FA Required"
    assert answer(peer, current_code()).error == "Wrong 2FA Code"
    host.zq_cm_authorize(host.next_event("cm_add", authorized=False)["id"])
    assert peer.expect("login_response").HasField("peer_info")


def test_refusals_that_close_the_connection(start_host):
    kinds = ("file-transfer", "tunnel", "camera", "terminal")
    host = start_host({f"enable-{kind}": "N" for kind in kinds} | {"id-whitelist": " 98* ,,"})
    cases = [
        ({"file_transfer": {}}, "No permission of file transfer"),
        ({"port_forward": {"port": 22}}, "No permission of IP tunneling"),
        ({"view_camera": {}}, "No permission of viewing camera"),
        ({"terminal": {}}, "No permission of terminal"),
        ({"username": "111222333"}, "Offline"),
        ({"my_id": "123"}, "Your ID is blocked by the peer"),
    ]
    peers = [Peer() for _ in cases]
    for peer, (fields, refusal) in zip(peers, cases):
        assert peer.try_login("secret", **fields) == refusal

    for change in ({"my_id": "988"}, {"terminal": {}}):
        peers.append(Peer())
        assert peers[-1].try_login("wrong") == "Wrong Password"
        assert peers[-1].try_login("secret", **change) == "Connection not allowed"

    host.zq_set_option("whitelist", "127.0.1.0/24")
    Peer(source="127.0.1.9").login()
    peers.append(Peer())
    assert peers[-1].expect("login_response").error == "Your ip is blocked by the peer"
    for peer in peers:
        peer.wait_until_closed()
    assert peers[-1].kinds_seen() == {"login_response"}


def test_a_service_may_insist_on_an_open_window(lab, start_host):
    # Under a name of its own, so that the devices of other tests don't count as its windows.
    application = shutil.copy(program("core_driver"), lab.folder / "application")
    start_host({"allow-only-conn-window-open": "Y"}, through=["sh", "-c", f"exec {application} --server"])
    assert Peer().expect("login_response").error == "The main window is not open"

    window = lab.spawn("window", [application], stdin=subprocess.PIPE)
    wait_until(lambda: Path(f"/proc/{window.pid}/exe").resolve() == application)
    Peer().login()


def test_guessing_is_throttled_and_replaces_the_one_time_password(host):
    password = one_time_password(host)
    guesser = Peer(source="127.0.1.1")
    # The count starts again with each minute of the clock, so one may pass in between.
    answers = [guesser.try_login("guess") for _ in range(15)]
    assert answers[:7] == ["Wrong Password"] * 7 and "Please try 1 minute later" in answers

    minute, guesser = time.time() // 60, Peer(source="127.0.1.2")
    for _ in range(7):
        guesser.try_login("guess")
    assert one_time_password(host) != password
    assert guesser.try_login("secret") == "Please try 1 minute later" or time.time() // 60 != minute
    Peer(source="127.0.1.3").login()


def test_a_throttled_request_reaches_nobody(host):
    manager_done = "cm ipc connection closed from connection request"
    for attempt in itertools.count():
        # The count starts again with each minute of the clock, so all must happen within one.
        minute, source = time.time() // 60, f"127.0.1.{attempt + 1}"
        guesser = Peer(source=source)
        for _ in range(7):
            guesser.try_login("guess")
        stranger = Peer(source=source, my_id=f"66{attempt}")
        stranger.identity["my_name"] = "Your IT support"
        refusal = stranger.try_login("guess")
        if time.time() // 60 == minute:
            break
    assert refusal == "Please try 1 minute later"

    # The manager has had all that the connection ever sent it once it has heard the connection end.
    handled = host.process.log().count(manager_done)
    stranger.close()
    host.process.wait_for_log(manager_done, times=handled + 1)
    host.next_event("cm_add", peer_id=guesser.identity["my_id"])
    assert not host.seen("cm_add", peer_id=stranger.identity["my_id"])


def ask_the_user(host, source, endings, address="127.0.0.1"):
    """One request from `source` for each ending of its prompt, one after the other. Gives the host's answers."""
    answers = []
    for number, ending in enumerate(endings):
        peer = Peer(address=address, source=source, my_id=f"7{number}")
        answers.append(peer.try_login())
        if answers[-1] != "No Password Access":
            continue
        prompt = host.next_event("cm_add", peer_id=f"7{number}", authorized=False)
        if ending == "accept":
            host.zq_cm_authorize(prompt["id"])
            assert peer.expect("login_response").HasField("peer_info")
        elif ending == "refuse":
            host.zq_cm_close(prompt["id"])
            peer.wait_until_closed()
        peer.close()
        host.next_event("cm_remove", id=prompt["id"])
    return answers


def test_an_address_raises_one_prompt_at_a_time_and_no_more_than_it_could_guess(start_host):
    host = start_host({"approve-mode": "click"})
    Namespace().ip("addr add 2001:db8:5::1/128 dev lo", "addr add 2001:db8:5::2/128 dev lo")
    waiting = []
    for first, second in (("127.0.1.1", "127.0.1.1"), ("2001:db8:5::1", "2001:db8:5::2")):
        address = "::1" if ":" in first else "127.0.0.1"
        waiting.append(Peer(address=address, source=first, my_id="1"))
        assert waiting[-1].try_login() == "No Password Access"
        host.next_event("cm_add", peer_id="1", authorized=False)
        # Another connection from the address, or from its network, must wait until the user has answered.
        pushy = Peer(address=address, source=second, my_id="2")
        assert pushy.try_login("guess") == "A request from your address is waiting for the local user"
        pushy.wait_until_closed()
    assert Peer(source="127.0.1.2", my_id="3").try_login() == "No Password Access"
    host.next_event("cm_add", peer_id="3")
    assert not host.seen("cm_add", peer_id="2")

    # Each prompt that the user does not accept counts as a wrong password, and an accepted one clears the count.
    unanswered = ["refuse", "withdraw", "withdraw", "refuse", "withdraw", "withdraw"]
    # A second attempt would come from a stranger whom the host no longer has room for, so the first had better fit.
    if time.time() % 60 > 15:
        time.sleep(60 - time.time() % 60)
    for attempt in itertools.count():
        # The count starts again with each minute of the clock, so all must happen within one.
        minute, source = time.time() // 60, f"127.0.2.{attempt + 1}"
        answers = ask_the_user(host, source, [*unanswered, "accept", *unanswered, "withdraw", "withdraw", "withdraw"])
        if time.time() // 60 == minute:
            break
    assert answers == ["No Password Access"] * 14 + ["Please try 1 minute later"] * 2


class Guessers:
    """Strangers that each try one wrong password from an address of their own, as "Your IT support", and hang up
    after the answer or keep the connection for the local user to answer."""

    def __init__(self, keep, threads):
        self.answers = []  # (when, the host's answer)
        self._keep = keep
        self._kept = []
        self._numbers = itertools.count()
        self._running = True
        self._threads = [threading.Thread(target=self._guess, daemon=True) for _ in range(threads)]
        for thread in self._threads:
            thread.start()

    def _guess(self):
        kept = []
        self._kept.append(kept)
        while self._running:
            # Those that the host has closed would use up the descriptors of this process.
            for peer in [peer for peer in kept if peer.is_closed()]:
                kept.remove(peer)
                peer.close()
            number = next(self._numbers)
            source = f"127.{16 + number // 62500}.{1 + number // 250 % 250}.{1 + number % 250}"
            try:
                peer = Peer(source=source, my_id=f"66{number}")
            except OSError:
                continue
            try:
                peer.identity["my_name"] = "Your IT support"
                peer.expect("hash")
                self.answers.append((time.monotonic(), peer.try_login("guess")))
            except (AssertionError, OSError):
                pass  # turned away, or closed to make room
            (kept.append if self._keep else Peer.close)(peer)

    def wrong_since(self, start):
        return sum(1 for when, answer in list(self.answers) if when >= start and answer == "Wrong Password")

    def stop(self):
        self._running = False
        for thread in self._threads:
            thread.join()
        for peer in itertools.chain(*self._kept):
            peer.close()


@pytest.mark.parametrize(("keep", "threads"), [(False, 96), (True, 16)], ids=["hanging up", "keeping the connection"])
def test_guesses_from_ever_new_addresses_are_bounded_as_a_whole(host, keep, threads):
    # Those that hang up are more than the host has places, for as many answers as they can get.
    guessers = Guessers(keep, threads)
    try:
        wait_until(lambda: guessers.wrong_since(0) >= 16, "the guessers to be answered")
        start, prompts = time.monotonic(), len(host.seen("cm_add", authorized=False))
        # A rate, so it takes a while to measure.
        time.sleep(20)
        elapsed = time.monotonic() - start
        wrong, prompted = guessers.wrong_since(start), len(host.seen("cm_add", authorized=False)) - prompts
        print(f"{wrong} wrong passwords answered in {elapsed:.1f} s, {prompted} prompts")
        assert 0 < wrong <= 100 * elapsed and prompted <= 20

        if keep:
            # Beside strangers that keep their places after a wrong password, the permanent password gets in at once.
            honest = Peer(source="127.0.3.1")
            honest.expect("hash")
            honest.login()
    finally:
        guessers.stop()
