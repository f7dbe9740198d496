"""The real windows, driven with the mouse and the keyboard."""

import os
import re
import signal
import socket
import struct
import subprocess
import time
from contextlib import suppress

import pytest

from harness import BUILD, wait_until
from harness.application import Application, desktop
from harness.channel import Channel
from harness.second_factor import current_code, require_second_factor
from harness.servers import PASSWORD, Servers
from harness.tenant import Tenant, listed
from harness.waiting import PATIENCE

RED = (200, 30, 30)


@pytest.fixture
def servers(lab):
    return Servers(lab)


@pytest.fixture
def tenant(lab, servers):
    return Tenant(lab, options={**servers.options, "av1-test": "N"})


def launch(lab, tenant, signed_in=True):
    return Application(lab, "application", tenant.enrol(lab.profile("user"), signed_in), desktop(lab))


def pixel(display, x, y):
    return display.screenshot().getpixel((x, y))


def is_near(colour, expected):
    return all(abs(a - b) < 24 for a, b in zip(colour, expected))


def clipboard(display):
    try:
        return display.run("xclip", "-o", "-selection", "clipboard")
    except subprocess.CalledProcessError:
        return None


def test_signing_in_and_out(lab, tenant):
    tenant.update(code="246810", tamper="signature")
    app = launch(lab, tenant, signed_in=False)
    app.fill("邮箱", tenant.email)
    app.enter("密码", "a guess")
    app.find("wrong e-mail or password")
    app.dismiss_alert()

    app.sign_in(tenant, code="246810")
    app.process.wait_for_log("client config pull: manifest signature does not verify")
    app.choose("设置", 2)
    app.find("manifest signature does not verify")
    app.dismiss_alert()
    assert app.shows("未注册")

    tenant.update(tamper=None)
    app.choose("设置", 2)
    app.find("已注册")
    app.press("拷贝 ID")
    wait_until(lambda: clipboard(app.display) == app.profile.id, "the id on the clipboard")

    app.choose("设置", 3)
    app.press("服务器设置")
    app.enter("控制面地址", "ftp://elsewhere")
    app.find("must start with http://")
    app.dismiss_alert()
    app.enter("控制面地址", "https://elsewhere.invalid/")
    app.find("elsewhere.invalid", role="label")


def test_a_list_that_can_not_be_renewed_says_how_old_it_is(lab):
    """With the control plane gone, the list keeps its devices, and calls none online once it is older than the
    control plane's online window."""
    tenant = Tenant(lab, devices=[listed(lab.profile("studio"), "Studio")])
    started = time.monotonic()
    app = launch(lab, tenant)
    app.find("在线")
    tenant.process.stop()

    app.choose("设置", 2)
    app.find("Couldn't connect to server")
    app.dismiss_alert()
    app.find("无法更新，显示的是")
    assert app.shows("在线")
    # The window runs from the list's own load, which came after the launch.
    wait_until(lambda: not app.shows("在线"), "Studio to be no longer called online", timeout=PATIENCE + 45)
    assert time.monotonic() - started > 45
    app.find("离线")
    app.find("连接", role="push button", description="Studio")


def test_the_main_window_fits_a_small_screen_with_the_policy_unfolded(lab):
    relays = [
        {"name": f"relay-{n}", "region": "eu", "public_addr": f"192.0.2.{n}:21117", "status": "active"} for n in range(3)
    ]
    devices = [listed(lab.profile(f"device-{n}"), f"Device {n}") for n in range(6)]
    tenant = Tenant(lab, options={"relay-server": "192.0.2.1", "max-fps": 30}, relays=relays, devices=devices)
    app = Application(lab, "application", tenant.enrol(lab.profile("user"), signed_in=True), desktop(lab, 1366, 768))
    app.find("Device 0")
    app.find("中继 relay-0 可用")
    app.click("网络与策略")

    policy = app.find("以上由管理员")
    _, top, _, height = policy.window
    assert 0 <= top and top + height <= 768, f"the window takes {top} to {top + height} of 768 pixels"
    assert policy.y + policy.height <= top + height


def test_the_policy_names_the_relay_of_its_summary_and_folding_gives_back_the_room(lab, tenant):
    # As `./dev servers` describes its relay: in the list alone, with no relay-server among the options.
    tenant.update(relays=[{"name": "lan", "region": "local", "public_addr": "192.0.2.7:21117", "status": "active"}])
    app = launch(lab, tenant)
    app.find("中继 lan 可用")
    folded = app.find("网络与策略").window[2:]

    app.click("网络与策略")
    assert "中继服务器：192.0.2.7:21117" in app.find("以上由管理员").name
    unfolded = app.find("网络与策略").window[2:]
    assert unfolded[1] > folded[1]

    # The window may have moved up to make room, and needn't move back.
    app.click("网络与策略")
    app.wait_until_gone("以上由管理员")
    wait_until(lambda: app.find("网络与策略").window[2:] == folded, f"the window to go from {unfolded} back to {folded}")


def test_an_expired_session_returns_to_the_login_view(lab, tenant):
    profile = tenant.enrol(lab.profile("user"), signed_in=True)
    tenant.update(epoch=2)
    app = Application(lab, "application", profile, desktop(lab))
    app.find("登录 Pavrinel")
    # Told as every other line is, with its time and level.
    app.process.wait_for_log("client config pull: the session has expired")
    told = [line for line in app.process.log().splitlines() if "client config pull" in line]
    assert [re.sub(r"^\[\S+ ", "[time ", line) for line in told] == [
        "[time WARN  pavrinel] client config pull: the session has expired"
    ]


def test_a_second_launch_reopens_the_first_and_closing_the_last_window_quits(lab, tenant):
    app = launch(lab, tenant)
    app.find("已注册")
    assert app.launch("second").wait(timeout=30) == 0
    assert app.process.poll() is None
    app.close_main_window()
    assert app.process.wait(timeout=30) == 0


def serving_process(profile, postfix=""):
    """The id of the process that answers on this local channel, or nothing."""
    with suppress(OSError):
        channel = Channel(profile, postfix)
        credentials = channel.socket.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        channel.close()
        return struct.unpack("3i", credentials)[0]
    return None


def test_close_on_the_main_channel_hands_over_to_a_new_instance(lab, tenant):
    app = launch(lab, tenant)
    app.find("已注册")
    wait_until(lambda: serving_process(app.profile, "_cm"), "the connection manager's channel")
    Channel(app.profile).send("Close")
    assert app.process.wait(timeout=30) == 255

    successor = wait_until(lambda: serving_process(app.profile), "a new instance on the main channel")
    try:
        assert successor != app.process.pid
        assert Channel(app.profile).ask("Config", ["id", None]) == ["id", app.profile.id]
        assert wait_until(lambda: serving_process(app.profile, "_cm")) == successor
        app.find("已注册")
    finally:
        os.kill(successor, signal.SIGTERM)


def test_with_a_tray_the_application_outlives_its_window(lab, tenant):
    display = desktop(lab)
    display.spawn("trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "26")
    wait_until(lambda: '"panel"' in display.run("xwininfo", "-root", "-tree"), "the tray")
    app = Application(lab, "application", tenant.enrol(lab.profile("user"), signed_in=True), display)
    app.find("已注册")
    app.close_main_window()
    app.wait_until_gone("本机 ID")

    background = pixel(display, 60, 60)

    def choose(position):
        wait_until(lambda: pixel(display, 60, 60) == background, "the menu to close")
        # The pause keeps two choices from making a double click.
        display.run("xdotool", "mousemove", 13, 13, "sleep", 0.5, "click", 3)
        wait_until(lambda: pixel(display, 60, 60) != background, "the menu")
        app.keys(*["Down"] * position, "Return")

    choose(1)
    entry = app.profile.home / ".config/autostart/pavrinel.desktop"
    wait_until(entry.exists, "the login item")
    # It starts the program that wrote it, and a desktop passes over it once that program is gone.
    program = os.path.realpath(BUILD / "bin/pavrinel")
    assert {f'Exec="{program}"', f"TryExec={program}"} <= set(entry.read_text().splitlines())
    choose(2)
    app.find("本机 ID")
    choose(3)
    assert app.process.wait(timeout=30) == 0


@pytest.mark.logs_errors("Connection closed: Reset by the peer")
def test_working_on_a_remote_screen(lab, servers, tenant):
    remote = lab.display(1600, 900)
    remote.fill("#203040")
    typed = lab.folder / "typed"
    script = f"cat > {typed}; printf '\\033]11;#%02x%02x%02x\\007' {' '.join(map(str, RED))}; cat"
    remote.spawn("xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c", script)
    host = servers.host(display=remote)
    tenant.update(devices=[listed(host.profile, "Studio")])

    app = launch(lab, tenant)
    app.press("连接", description="Studio")
    app.enter("请输入", "a guess")
    app.enter("密码错误", PASSWORD)
    app.find("fps · ")
    wait_until(lambda: app.find("远程屏幕").height == 720, "the window to take the picture's shape")
    view = app.find("远程屏幕")

    # Tab and Control-D are the remote terminal's, which turns red once it has read its input to the end.
    app.display.run("xdotool", "mousemove", view.x + 80, view.y + 80, "click", 1)
    app.find("远程屏幕", focused=True)
    app.type("Hello,\tworld!\n")
    app.keys("ctrl+d")
    wait_until(lambda: is_near(pixel(app.display, view.x + 300, view.y + 200), RED), "the terminal's answer")
    assert typed.read_text() == "Hello,\tworld!\n"
    assert remote.run("xdotool", "getmouselocation").startswith("x:100 y:100 ")

    # At actual size the view shows the middle of the remote screen, pixel for pixel.
    app.choose("视图", 4)
    wait_until(lambda: not is_near(pixel(app.display, view.x + 350, view.y + 100), RED), "the zoomed picture")
    app.display.run("xdotool", "mousemove", view.x + 500, view.y + 300)
    wait_until(lambda: remote.run("xdotool", "getmouselocation").startswith("x:660 y:390 "), "the remote pointer")

    events = remote.spawn("xev", "-root", "-event", "button")
    wait_until(lambda: app.display.run("xdotool", "click", 5) or "button " in events.log(), "the wheel")
    assert "button 5" in events.log() and "button 4" not in events.log()

    app.choose("更多", 1)
    app.find("剪贴板是空的")
    app.dismiss_alert()
    app.display.spawn("sh", "-c", "printf 远端 | xclip -quiet -selection clipboard")
    wait_until(lambda: clipboard(app.display), "the local clipboard")
    app.choose("更多", 3)
    app.choose("更多", 1)
    app.find("paste text")
    wait_until(lambda: clipboard(remote) == "远端", "the remote clipboard")

    host.process.stop()
    app.find("留在此页")
    app.press("断开")
    app.wait_until_gone("远程屏幕")


def test_a_host_that_asks_for_a_code_and_then_trusts_the_device(lab, servers, tenant):
    host = servers.host(display=lab.display(), internals=True)
    require_second_factor(host)
    tenant.update(devices=[listed(host.profile, "Vault")])
    app = launch(lab, tenant)

    app.press("连接", description="Vault")
    app.enter("请输入", PASSWORD)
    app.enter("2FA Required", f"{(int(current_code()) + 500_000) % 10**6:06}")
    app.find("Wrong 2FA Code", role="text")
    app.click("信任此设备", role="check box")
    app.find("信任此设备", role="check box", checked=True)
    app.enter("Wrong 2FA Code", current_code())
    app.find("fps · ")

    # With the device trusted, the password alone will do from now on.
    app.keys("alt+F4")
    app.wait_until_gone("远程屏幕")
    app.press("连接", description="Vault")
    app.enter("请输入", PASSWORD)
    app.find("fps · ")
    assert not app.shows("2FA")

    # Cancelling the code ends the session, and the window with it.
    assert host.zq_agent_set_password("another") and host.zq_agent_set_password(PASSWORD)
    app.keys("alt+F4")
    app.wait_until_gone("远程屏幕")
    app.press("连接", description="Vault")
    app.enter("请输入", PASSWORD)
    app.press("取消")
    app.wait_until_gone("远程屏幕")


def test_the_one_time_password_is_shown_wherever_it_admits_a_caller(lab, servers, tenant):
    profile = lab.profile("user", password="permanent", options={"verification-method": "use-temporary-password"})
    app = Application(lab, "application", tenant.enrol(profile, signed_in=True), desktop(lab))
    app.find("已注册")
    password = app.find("临时密码").name.split()[-1]

    caller = servers.device("caller")
    caller.zq_session_start(app.profile.id, password)
    caller.next_event("connected")


def test_accepting_restricting_and_disconnecting_a_caller(lab, servers, tenant):
    app = launch(lab, tenant)
    app.find("已注册")
    app.click("无密码的连接由本机点按确认", role="check box")
    app.find("无密码的连接由本机点按确认", role="check box", checked=True)

    caller = servers.device("caller")
    caller.zq_session_start(app.profile.id, "")
    app.find("请求控制本机")
    app.press("接受")
    caller.next_event("connected")
    app.find("正在控制本机")

    def moves_the_pointer(x):
        caller.zq_session_mouse(0, 0, x, 5)
        return app.display.run("xdotool", "getmouselocation").startswith(f"x:{x} y:5 ")

    wait_until(lambda: moves_the_pointer(11), "the caller's input")
    app.click("键盘鼠标")
    app.find("键盘鼠标", checked=False)
    caller.process.wait_for_log("Change permission Keyboard -> false")
    assert not any(moves_the_pointer(12) for _ in range(10))

    app.press("断开")
    assert "manually" in caller.next_event("msgbox", type="error")["text"]
    app.wait_until_gone("正在控制本机")


def test_two_machines_meet_without_any_server(lab):
    """As the README tells it, and each window says what the README says it does."""
    options = {"custom-rendezvous-server": "none.invalid", "direct-server": "Y", "av1-test": "N"}
    host_profile = lab.profile("host", password=PASSWORD, options=options)
    host_profile.set_local_options({"pavrinel-session-token": "offline"})
    host = Application(lab, "host", host_profile, desktop(lab))
    wait_until(lambda: ":21118" in subprocess.check_output(["ss", "-ltn"], text=True), "the direct listener")
    host.dismiss_alert()
    host.find("可按地址连接")

    profile = lab.profile("user")
    profile.set_local_options({"pavrinel-session-token": "offline"})
    app = Application(lab, "application", profile, desktop(lab))
    app.dismiss_alert()
    app.find("未设置服务器")
    assert not app.shows("连接中…")
    app.enter("输入设备 ID", "127.0.0.1")
    app.enter("请输入", PASSWORD)
    app.find("fps · ")
