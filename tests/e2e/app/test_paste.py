"""粘贴到远端 with copies that the host may not take, or that only the clipboard's own bytes can carry."""

import hashlib
import io
import os
import random
import signal
import time
from contextlib import suppress

import pytest
from PIL import Image

from harness import wait_until
from harness.application import Application, desktop
from harness.servers import PASSWORD, Servers
from harness.tenant import Tenant, listed

MB = 10**6


@pytest.fixture
def servers(lab):
    return Servers(lab)


@pytest.fixture
def start_session(lab, servers):
    """The window of a session to a host, opened once the controller's clipboard holds what `copy` puts there: a copy
    made before the login, so that only the paste can bring it to the host."""

    def start_session(copy, env=None):
        host = servers.host(display=lab.display())
        tenant = Tenant(lab, options={**servers.options, "av1-test": "N"}, devices=[listed(host.profile, "Studio")])
        profile = tenant.enrol(lab.profile("user"), signed_in=True)
        app = Application(lab, "application", profile, desktop(lab), env=env)
        copy(app.display)
        wait_until(lambda: "TARGETS" in targets(app.display), "the copy on the controller's clipboard")
        app.connect("Studio", PASSWORD)
        return app, host

    return start_session


def targets(display):
    return display.paste("TARGETS")


def digest_of_picture(display):
    """Of the PNG that the clipboard holds, or of nothing."""
    command = "timeout 20 xclip -out -selection clipboard -target image/png 2>/dev/null | sha256sum"
    return display.run("sh", "-c", command).split()[0]


# What the window may tell of a paste: its alerts, and the lines of its event log, which shows.
TOLD = ("剪贴板是空的", "无法粘贴到远端", "paste image", "paste text")
# A session that the host has ended, as the core words it.
RESET = ("Reset by the peer", "连接被对方重置")


def paste(app):
    """Chooses 粘贴到远端, and gives what the window has told of it first and the seconds until then."""
    chosen = time.monotonic()
    app.choose("更多", 1)
    told = wait_until(lambda: next((text for text in TOLD if app.shows(text)), None), "the paste's outcome")
    return told, time.monotonic() - chosen


def large_picture():
    """6000x6000 pixels, past what Qt lets an image take, in a PNG of some MB: squares of noise."""
    random.seed(6000)
    tile = Image.frombytes("RGB", (850, 850), random.randbytes(850 * 850 * 3))
    png = io.BytesIO()
    tile.resize((6000, 6000), Image.NEAREST).save(png, "PNG")
    return png.getvalue()


# The notice is the core's, in the user's language.
LARGE_COPIES = {
    "100 MB": (100, {}, ("about 64 MB", "was not sent")),
    "200 MB in Chinese": (200, {"LANGUAGE": "zh_CN"}, ("约 64 MB", "没有发送")),
}


@pytest.mark.parametrize("megabytes, env, notice", LARGE_COPIES.values(), ids=LARGE_COPIES.keys())
def test_a_copy_larger_than_the_host_takes_is_told_in_the_window_and_the_session_goes_on(
    start_session, megabytes, env, notice
):
    app, host = start_session(lambda display: display.copy(b"x" * (megabytes * MB)), env)
    app.choose("更多", 3)
    app.process.reset_peak()
    told, seconds = paste(app)
    print(f"{megabytes} MB: {told} after {seconds:.2f} s; the controller's peak {app.process.peak_mb():.0f} MB")
    if told == "paste text":
        with suppress(TimeoutError):
            told += ", then " + wait_until(lambda: next((e for e in RESET if app.shows(e)), None), timeout=30)
    assert told == "无法粘贴到远端"
    assert all(words in app.find(notice[0]).name for words in notice)
    app.dismiss_alert()

    # The host never had the copy, and the session carries the next one.
    assert "longer than the host takes" not in host.process.log()
    app.display.copy("短文")
    wait_until(lambda: host.display.paste() == "短文", "the next copy on the host")
    assert app.shows("fps · ") and not app.shows("留在此页")
    assert not app.shows("paste text")


# What the window says of an application that holds the copy and has stopped answering, in the user's language.
SILENT_OWNER = {
    "German": ({"LANGUAGE": "de"}, "antwortet nicht"),
    "Japanese": ({"LANGUAGE": "ja"}, "応答しない"),
    "Chinese": ({"LANGUAGE": "zh_CN"}, "没有响应"),
}


@pytest.mark.parametrize("env, words", SILENT_OWNER.values(), ids=SILENT_OWNER.keys())
def test_a_paste_from_an_application_that_hangs_says_why_in_the_users_language(start_session, env, words):
    owners = []
    app, host = start_session(lambda display: owners.append(display.copy("短文")), env)
    app.choose("更多", 3)
    # Stopped, it still holds the copy and answers nothing, as an application that hangs.
    os.kill(owners[0].pid, signal.SIGSTOP)
    try:
        told, seconds = paste(app)
        reason = app.find(words).name
    finally:
        os.kill(owners[0].pid, signal.SIGCONT)
    print(f"{told} after {seconds:.2f} s: {reason!r}")
    assert told == "无法粘贴到远端"
    assert "doesn't answer" not in reason and reason.rstrip()[-1] in ".。"
    app.dismiss_alert()

    # The session carries the next copy.
    app.display.copy("下一个")
    wait_until(lambda: host.display.paste() == "下一个", "the next copy on the host")
    assert not app.shows("paste text")


def test_a_picture_goes_as_the_clipboard_holds_it(start_session):
    picture = large_picture()
    print(f"a PNG of {len(picture) / MB:.1f} MB")
    app, host = start_session(lambda display: display.copy(picture, target="image/png"))
    app.choose("更多", 3)
    told, seconds = paste(app)
    print(f"{told} after {seconds:.2f} s")
    assert told == "paste image"
    wanted = hashlib.sha256(picture).hexdigest()
    wait_until(lambda: digest_of_picture(host.display) == wanted, "the very picture on the host's clipboard")


def send_away(host):
    """As the host's user does with 断开."""
    host.zq_cm_close(host.next_event("cm_add", authorized=True)["id"])


def go_away(host):
    """The host's process ends, and its link with it, with no word to the controller."""
    host.process.stop()


# A session that the host has ended, and one whose link has closed; and the reason a paste into either gives, in the
# user's language.
ENDED = {
    "sent away, in C": (send_away, {}, "No session is open"),
    "sent away, in German": (send_away, {"LANGUAGE": "de"}, "keine Sitzung geöffnet"),
    "host gone, in Japanese": (go_away, {"LANGUAGE": "ja"}, "開いているセッションがない"),
    "host gone, in Arabic": (go_away, {"LANGUAGE": "ar"}, "لا توجد جلسة مفتوحة"),
}


# A host that goes without a word is a connection lost, which the controller logs as an error.
@pytest.mark.logs_errors("Connection closed: Reset by the peer")
@pytest.mark.parametrize("end, env, words", ENDED.values(), ids=ENDED.keys())
def test_a_paste_into_a_session_that_has_ended_says_why_and_is_not_logged_as_sent(start_session, end, env, words):
    app, host = start_session(lambda display: display.copy("旧文"), env)
    app.choose("更多", 3)
    end(host)
    # Left by Escape, the box of the session's end leaves its window open.
    app.find("留在此页")
    app.keys("Escape")
    app.wait_until_gone("留在此页")
    app.display.copy("短文")
    wait_until(lambda: app.display.paste() == "短文", "the new copy on the controller's clipboard")

    told, seconds = paste(app)
    print(f"{told} after {seconds:.2f} s")
    assert told == "无法粘贴到远端"
    assert app.find(words).name.rstrip()[-1] in ".。"
    app.dismiss_alert()
    assert not any(app.shows(line) for line in ("paste text", "paste image"))
    assert app.shows("还没有发出的事件")
