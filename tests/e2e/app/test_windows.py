"""The real windows, driven with the mouse and the keyboard."""

import os
import re
import signal
import socket
import struct
import subprocess
import time
import tomllib
from contextlib import suppress

import pytest
from PIL import ImageChops

from harness import BUILD, ROOT, wait_until
from harness.application import Application, desktop
from harness.channel import Channel, socket_path
from harness.disk import fill, on_small_disk
from harness.network import Internet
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


@pytest.mark.logs_errors(r"Failed to load config '.*_local\.toml': Larger than 4 MB; kept as '.*', and the entries")
def test_a_stored_token_that_no_request_could_carry_gives_the_sign_in(lab, tenant):
    """As earlier versions stored a session token of any length: the file is kept beside, and what still reads of it,
    the control plane's address among it, is kept without the token."""
    profile = tenant.enrol_with_token(lab, lab.profile("user"), "session-" + "x" * (16 << 20))
    app = Application(lab, "application", profile, desktop(lab))
    app.find("登录 Pavrinel")
    assert profile.file("_local").stat().st_size < 4096
    app.sign_in(tenant)
    app.find("已注册")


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


def picture_box(display, colour):
    """The left, top, right and bottom pixels of what on the screen has that colour."""
    screenshot = display.screenshot().convert("RGB")
    near = [band.point(lambda v, c=c: 255 if abs(v - c) < 24 else 0) for band, c in zip(screenshot.split(), colour)]
    box = ImageChops.multiply(ImageChops.multiply(near[0], near[1]), near[2]).getbbox()
    return box and (box[0], box[1], box[2] - 1, box[3] - 1)


def test_on_a_dense_screen_every_edge_pixel_of_the_picture_reaches_the_host(lab, servers, tenant):
    remote = lab.display(1024, 640)
    remote.fill("#%02x%02x%02x" % RED)
    host = servers.host(display=remote)
    tenant.update(devices=[listed(host.profile, "Studio")])
    profile = tenant.enrol(lab.profile("user"), signed_in=True)
    app = Application(lab, "application", profile, desktop(lab, 2200, 1500), env={"QT_SCALE_FACTOR": "2"})
    app.press("连接", description="Studio")
    app.enter("请输入", PASSWORD)
    app.find("fps · ")

    def settled():
        """The picture, once the window has taken its shape."""
        box = picture_box(app.display, RED)
        if not box or box != picture_box(app.display, RED):
            return None
        width, height = box[2] + 1 - box[0], box[3] + 1 - box[1]
        return abs(width * 640 - height * 1024) <= 2 * 1024 and box

    left, top, right, bottom = wait_until(settled, "the picture in the shape of the host's screen")
    keep_screenshot(app, "dense")
    middle_x, middle_y = (left + right) // 2, (top + bottom) // 2
    events = remote.spawn("xev", "-root", "-event", "button")
    # Each step moves what it looks at, so that none is met by where the pointer already was.
    for at, reached in [
        ((left, top), (0, 0)),
        ((right, middle_y), (1023, None)),
        ((middle_x, bottom), (None, 639)),
        ((right, top), (1023, 0)),
        ((left, bottom), (0, 639)),
        ((right, bottom), (1023, 639)),
    ]:
        app.display.run("xdotool", "mousemove", *at)

        def pointer():
            x, y = (int(word[2:]) for word in remote.run("xdotool", "getmouselocation").split()[:2])
            return all(want is None or want == got for want, got in zip(reached, (x, y))) and (x, y)

        x, y = wait_until(pointer, f"the host's pointer at {reached} from {at}")
        # The logger may not listen yet, so the first click is made until it is seen.
        releases = events.log().count("ButtonRelease")
        click = lambda: app.display.run("xdotool", "click", 1)  # noqa: E731
        wait_until(lambda: click() or events.log().count("ButtonRelease") > releases, f"the click at {at}")
        assert f"root:({x},{y})" in events.log().split("ButtonPress")[-1]


SHIFT, CONTROL, ALT = 0x1, 0x4, 0x8
MODIFIER_KEYS = {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Super_L"}


def key_presses(events):
    """What a window of `xev` got, as the key and the modifiers of each press of a key that isn't a modifier."""
    press = r"KeyPress event.*\n.*\n\s+state (0x[0-9a-f]+), keycode \d+ \(keysym 0x[0-9a-f]+, (\w+)\)"
    presses = re.findall(press, events.log())
    return [(key, int(state, 16) & (SHIFT | CONTROL | ALT)) for state, key in presses if key not in MODIFIER_KEYS]


def test_the_keys_of_a_pc_keyboard_reach_the_host_with_their_modifiers(lab, servers, tenant):
    remote = lab.display()
    remote.run("setxkbmap", "jp")
    events = remote.spawn("xev", "-geometry", "1280x720+0+0", "-event", "keyboard")
    wait_until(lambda: "KeymapNotify" in events.log(), "the key logger")
    host = servers.host(display=remote)
    tenant.update(devices=[listed(host.profile, "Studio")])

    app = launch(lab, tenant)
    app.display.run("setxkbmap", "jp")
    app.press("连接", description="Studio")
    app.enter("请输入", PASSWORD)
    app.find("fps · ")
    view = app.find("远程屏幕")
    app.display.run("xdotool", "mousemove", view.x + 80, view.y + 80, "click", 1)
    app.find("远程屏幕", focused=True)

    arriving = [
        ("Insert", "Insert", 0),
        ("shift+Insert", "Insert", SHIFT),
        ("Menu", "Menu", 0),
        ("Pause", "Pause", 0),
        ("Scroll_Lock", "Scroll_Lock", 0),
        ("Zenkaku_Hankaku", "Zenkaku_Hankaku", 0),
        ("Hiragana_Katakana", "Hiragana_Katakana", 0),
        ("Henkan_Mode", "Henkan_Mode", 0),
        ("alt+shift+x", "X", ALT | SHIFT),
        ("ctrl+shift+z", "Z", CONTROL | SHIFT),
        ("F11", "F11", 0),
    ]
    app.keys(*(pressed for pressed, _, _ in arriving))
    wait_until(lambda: ("F11", 0) in key_presses(events), "the last key on the host")
    assert key_presses(events) == [(key, modifiers) for _, key, modifiers in arriving]


def test_the_view_stays_live_on_a_display_that_moves_or_goes(lab, servers, tenant):
    remote = lab.display(800, 600)
    remote.fill("#203040")
    host = servers.host(display=remote)
    tenant.update(devices=[listed(host.profile, "Wall")])
    app = launch(lab, tenant)
    app.press("连接", description="Wall")
    app.enter("请输入", PASSWORD)
    app.find("fps · ")
    monitors = [("*left", "480/1x600/1+0+0", "screen"), ("right", "320/1x600/1+480+0", "none")]
    remote.run("xrandr", *(word for monitor in monitors for word in ("--setmonitor", *monitor)))
    app.click("屏幕 2")
    app.find("屏幕 2", checked=True)

    def shows(colour, width, height, left):
        """A live picture of that shape, whose left edge is at `left` on the remote screen."""
        remote.fill("#%02x%02x%02x" % colour)

        def picture():
            # Black bars stand beside a picture narrower than the view.
            view = app.find("远程屏幕")
            row = view.y + view.height // 2
            screenshot = app.display.screenshot()
            lit = [x for x in range(view.x, view.x + view.width) if is_near(screenshot.getpixel((x, row)), colour)]
            return lit and abs((lit[-1] + 1 - lit[0]) * height - view.height * width) <= 3 * height and (lit[0], row)

        start, row = wait_until(picture, "the live picture of the display")
        app.display.run("xdotool", "mousemove", start, row)
        pointer = lambda: int(remote.run("xdotool", "getmouselocation").split()[0][2:])  # noqa: E731
        wait_until(lambda: abs(pointer() - left) <= 2, "the pointer at the display's left edge")

    shows((200, 30, 30), 320, 600, 480)
    keep_screenshot(app, "second-shown")

    # The display shown is the host's first now, and its button says so.
    remote.run("xrandr", "--delmonitor", "left")
    app.find("屏幕 1", checked=True)
    shows((30, 200, 30), 320, 600, 480)
    keep_screenshot(app, "first-gone")

    remote.run("xrandr", "--delmonitor", "right")
    app.wait_until_gone("屏幕 1")
    shows((30, 30, 200), 800, 600, 0)
    keep_screenshot(app, "one-screen")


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


def approving_by_click(app):
    """A host window whose user lets callers in with a click, as well as by a password if one would do."""
    app.find("已注册")
    app.click("无密码的连接由本机点按确认", role="check box")
    app.find("无密码的连接由本机点按确认", role="check box", checked=True)
    return app


def caller_of(lab, tenant, host):
    """A second window application, whose messages are in the window's own language, that calls the host by its ID."""
    profile = tenant.enrol(lab.profile("caller"), signed_in=True)
    caller = Application(lab, "caller", profile, desktop(lab), env={"LANGUAGE": "zh_CN"})
    caller.find("已注册")
    caller.enter("输入设备 ID", host.profile.id)
    return caller


def keep_screenshot(app, name):
    app.display.screenshot().save(app.lab.folder / f"{name}.png")


def test_a_refusal_under_the_password_sheet_ends_the_session_in_the_window(lab, tenant):
    host = approving_by_click(launch(lab, tenant))
    caller = caller_of(lab, tenant, host)
    caller.find("请输入")
    host.find("请求控制本机")
    keep_screenshot(caller, "asked")

    host.press("拒绝")
    host.wait_until_gone("请求控制本机")
    caller.find("对方已手动断开连接", role="label")
    caller.find("留在此页")
    caller.wait_until_gone("请输入")
    keep_screenshot(caller, "refused")
    caller.press("断开")
    caller.wait_until_gone("远程屏幕")


def test_an_empty_password_is_not_sent_while_the_host_decides(lab, tenant):
    host = approving_by_click(launch(lab, tenant))
    caller = caller_of(lab, tenant, host)
    host.find("请求控制本机")

    # Neither the button nor Return sends the empty field: the sheet stays, and takes what is typed after it.
    caller.find("登录", role="push button", enabled=False)
    keep_screenshot(caller, "empty")
    caller.enter("请输入", "")
    caller.type("a guess")
    caller.find("登录", role="push button", enabled=True)
    assert not caller.shows("密码错误")

    host.press("接受")
    caller.find("fps · ")
    caller.wait_until_gone("请输入")


def test_a_host_that_admits_by_click_alone_has_the_caller_wait_for_its_user(lab, tenant):
    profile = lab.profile("user", options={"verification-method": "use-permanent-password"})
    host = approving_by_click(Application(lab, "host", tenant.enrol(profile, signed_in=True), desktop(lab)))
    caller = caller_of(lab, tenant, host)
    waiting = "请等待对方接受你的连接请求"
    caller.find(waiting, role="label")
    host.find("请求控制本机")
    # No password would do, so none is asked for; and the wait outlasts the first measures of the link.
    caller.find("延迟")
    assert caller.shows(waiting) and not caller.shows("请输入")
    keep_screenshot(caller, "waiting")

    host.press("接受")
    caller.find("fps · ")
    caller.wait_until_gone(waiting)
    host.find("正在控制本机")
    keep_screenshot(caller, "accepted")

    host.press("断开")
    caller.press("断开")
    caller.wait_until_gone("远程屏幕")
    caller.enter("输入设备 ID", host.profile.id)
    caller.find(waiting, role="label")
    host.press("拒绝")
    caller.find("对方已手动断开连接", role="label")
    caller.wait_until_gone(waiting)
    keep_screenshot(caller, "refused")


@pytest.mark.logs_errors(r"Failed to store config '.*': Failed to write configuration file: the disk is full")
def test_a_switch_that_could_not_be_saved_says_why_and_shows_what_holds(lab, tenant):
    profile = tenant.enrol(lab.profile("user"), signed_in=True)
    on_small_disk(profile.folder)
    app = Application(lab, "application", profile, desktop(lab))
    app.find("已注册")
    approval = "无密码的连接由本机点按确认"
    app.find(approval, role="check box", checked=False)
    ballast = fill(profile.folder)
    stored = profile.file("2").read_bytes()

    app.click(approval, role="check box")
    app.find("设置未保存")
    app.find("磁盘已满，这项设置没有写入，仍是原来的设置。")
    app.find(approval, role="check box", checked=False)
    app.display.screenshot().save(lab.folder / "not-saved.png")
    assert Channel(profile).ask("Options")["approve-mode"] == "password"
    assert profile.file("2").read_bytes() == stored
    app.dismiss_alert()
    app.press("设置固定密码…")
    app.enter("设置本机固定密码", "a new one")
    app.find("密码未保存")
    app.find("磁盘已满")
    app.dismiss_alert()
    assert not app.shows("已设置固定密码")
    local = profile.file("_local").read_bytes()
    app.choose("设置", 1)
    app.enter("控制面地址", "https://elsewhere.invalid/")
    app.find("the disk is full")
    app.dismiss_alert()
    app.press("取消")
    assert profile.file("_local").read_bytes() == local
    assert "/api/v1/auth/logout" not in tenant.process.log(), "signed out for settings that did not change"

    ballast.unlink()
    app.click(approval, role="check box")
    app.find(approval, role="check box", checked=True)
    assert "approve-mode" not in Channel(profile).ask("Options")
    assert "approve-mode" not in profile.file("2").read_text()


def readme_without_servers():
    """The two blocks of TOML of the README's recipe without servers: the host's options, and the local settings."""
    readme = (ROOT / "README.md").read_text()
    recipe = readme[readme.index("**Without servers.") : readme.index("**Either way,**")]
    return re.findall(r"```toml\n(.*?)```", recipe, re.S)


def put_under_options(file, block):
    """As the recipe says: the block's lines under the file's `[options]`, or the block itself where it has none."""
    lines = block.removeprefix("[options]\n")
    text = file.read_text() if file.exists() else ""
    if re.search(r"^\[options\]$", text, re.M):
        text = re.sub(r"^\[options\]\n", lambda header: header[0] + lines, text, count=1, flags=re.M)
    else:
        text += block
    file.write_text(text)


def set_password_line(file, password):
    """As the recipe says: in place of the file's line `password = ...`, or as the first line where it has none."""
    line = f'password = "{password}"'
    text = file.read_text() if file.exists() else ""
    text, replaced = re.subn(r"^password = .*$", lambda _: line, text, count=1, flags=re.M)
    file.write_text(text if replaced else f"{line}\n{text}")


def password_in(profile):
    return tomllib.loads(profile.file("").read_text())["password"]


@pytest.mark.parametrize("started_once", [False, True], ids=["fresh", "started-once"])
def test_two_machines_meet_without_any_server(lab, started_once):
    """As the README tells it, followed as a script would on machines where Pavrinel has never run or has run once,
    and each window says what the README says it does."""
    host_options, local_options = readme_without_servers()
    # Machines of one network, whose interfaces have hardware addresses to make their ids of.
    site = Internet(lab).site()
    host_machine, machine = site.machine(), site.machine()
    host_profile, profile = lab.profile("host"), lab.profile("user")
    for each in (host_profile, profile):
        for suffix in ("", "2"):
            each.file(suffix).unlink()
    if started_once:
        for each, on in ((host_profile, host_machine), (profile, machine)):
            first = Application(lab, "first-start", each, desktop(lab), through=on.through)
            first.find("登录 Pavrinel")
            wait_until(lambda: each.file("").exists() and each.file("2").exists(), "the files of a first start")
            first.process.stop()
        # What a line added at the top, or a second [options], would have given twice.
        assert password_in(host_profile) == "" and "[options]" in host_profile.file("2").read_text()

    set_password_line(host_profile.file(""), PASSWORD)
    put_under_options(host_profile.file("2"), host_options)
    for each in (host_profile, profile):
        put_under_options(each.file("_local"), local_options)
    host = Application(lab, "host", host_profile, desktop(lab), through=host_machine.through)
    wait_until(lambda: ":21118" in host_machine.run("ss", "-ltn"), "the direct listener")
    host.find("可按地址连接")
    # A first start writes the identity file, which seals the password; a later one writes nothing of it.
    assert (password_in(host_profile) == PASSWORD) is started_once

    app = Application(lab, "application", profile, desktop(lab), through=machine.through)
    app.find("未设置服务器")
    for window in (host, app):
        assert not window.shows("设备列表加载失败"), "there is no control plane to load a list from"
    assert not app.shows("连接中…")
    app.enter("输入设备 ID", host_machine.address)
    app.enter("请输入", PASSWORD)
    app.find("fps · ")
    # Sealed by now either way: the first caller has the password's salt made, which is stored with it.
    assert PASSWORD not in host_profile.file("").read_text()

    # A session that ends in an error has the controller pull its configuration again, where there is a control plane.
    host.find("正在控制本机")
    host.press("断开")
    app.find("manually")
    host.wait_until_gone("正在控制本机")
    for window in (host, app):
        assert "client config pull" not in window.process.log()


def test_without_a_runtime_folder_the_single_instance_lies_beside_the_other_sockets(lab, tenant):
    """As under su, where the session provides no XDG_RUNTIME_DIR."""
    profile = tenant.enrol(lab.profile("user"), signed_in=True)
    app = Application(lab, "application", profile, desktop(lab), env={"XDG_RUNTIME_DIR": ""})
    profile.runtime = None
    app.find("已注册")
    folder = socket_path(profile).parent
    assert sorted(entry.name for entry in folder.iterdir() if entry.is_socket()) == ["ipc", "ipc_cm", "reopen"]

    again = app.launch("again")
    assert again.wait(timeout=30) == 0, "it has left the running instance to show itself"
    assert app.process.poll() is None
    for process in (app.process, again):
        assert "XDG_RUNTIME_DIR" not in process.log()


@pytest.mark.logs_errors(r"Failed to load config '.*': Bad TOML data at line 3, column \d+: .*; kept as")
def test_a_damaged_settings_file_is_noticed_until_what_could_be_read_is_accepted(lab, tenant):
    profile = tenant.enrol(lab.profile("user"), signed_in=True)
    settings = profile.file("2")
    settings.write_text("[options]\nenable-terminal = 'N'\nverification-method = 'use-perm")
    app = Application(lab, "application", profile, desktop(lab))
    app.find("设置文件已损坏，本机暂不接受连接")
    (copy,) = profile.folder.glob("*.toml.damaged-*")
    reason = "Bad TOML data at line 3, column 23: a string that is not closed"
    app.find(f"{settings}\n{reason}\n原文件已另存在同一文件夹中，名为 {copy.name}。")
    app.display.screenshot().save(lab.folder / "settings-damage.png")
    assert app.shows("设置文件损坏，不接受连接")

    app.press("采用能读出的设置")
    app.wait_until_gone("设置文件已损坏，本机暂不接受连接")
    wait_until(lambda: 'enable-terminal = "N"' in settings.read_text(), "what could be read in the file")
    assert "verification-method" not in settings.read_text()
    app.find("已注册")
    assert not app.shows("设置文件损坏，不接受连接")


@pytest.mark.logs_errors(r"Failed to load config '.*': Bad TOML data at line \d+, column \d+: .*; kept as")
def test_the_notice_of_a_damaged_settings_file_follows_the_file_and_the_chip_brings_it_back(lab):
    """Without a control plane, where nothing is loaded and so nothing fails to load."""
    options = {"custom-rendezvous-server": "none.invalid", "direct-server": "Y", "av1-test": "N"}
    profile = lab.profile("host", password=PASSWORD, options=options)
    profile.set_local_options({"pavrinel-session-token": "offline"})
    settings = profile.file("2")
    whole = settings.read_text()
    settings.write_text(whole + "broken =\n")
    app = Application(lab, "host", profile, desktop(lab))
    notice, chip = "设置文件已损坏，本机暂不接受连接", "设置文件损坏，不接受连接"
    app.find(notice)
    assert not app.shows("设备列表加载失败")

    app.press("稍后")
    app.wait_until_gone(notice)
    app.click(chip)
    app.find(notice)
    keep_screenshot(app, "damage-notice-again")

    settings.write_text(whole)  # mended by hand
    app.wait_until_gone(notice)
    app.find("可按地址连接")
    keep_screenshot(app, "damage-mended")
    for alert in ("设置未保存", "设备列表加载失败"):
        assert not app.shows(alert)


@pytest.mark.logs_errors(
    r"Failed to load config '.*': Bad TOML data at line \d+, column \d+: .*; 8 copies of it are kept already",
    r"Not replacing the damaged settings file '.*' with what could be read of it: no copy could be kept",
    r"Read-only file system",
)
def test_the_notice_says_why_no_copy_was_kept_and_an_accept_keeps_one_or_changes_nothing(lab):
    options = {"custom-rendezvous-server": "none.invalid", "direct-server": "Y", "av1-test": "N"}
    profile = lab.profile("host", password=PASSWORD, options=options)
    profile.set_local_options({"pavrinel-session-token": "offline"})
    on_small_disk(profile.folder)
    settings = profile.file("2")
    for copy in range(1, 9):
        (profile.folder / f"{settings.name}.damaged-2026010{copy}T000000").write_text("[options]\nold = '\n")
    damaged = settings.read_text() + "# the user's line\nbroken =\n"
    settings.write_text(damaged)
    app = Application(lab, "host", profile, desktop(lab))
    app.find("原文件未另存：同一文件夹中已存有 8 份其他损坏时的副本。采用能读出的设置时会先另存原文件。")
    keep_screenshot(app, "damage-not-kept")

    # Where no copy can be made, the file stays as it is.
    subprocess.check_call(["mount", "-o", "remount,ro", str(profile.folder)])
    app.press("采用能读出的设置")
    app.find("设置未保存")
    app.find("原文件无法另存，为免其中的内容丢失，设置文件没有改动。")
    keep_screenshot(app, "damage-accept-refused")
    app.dismiss_alert()
    assert settings.read_text() == damaged
    assert app.shows("设置文件损坏，不接受连接")

    subprocess.check_call(["mount", "-o", "remount,rw", str(profile.folder)])
    app.click("设置文件损坏，不接受连接")
    app.press("采用能读出的设置")
    app.find("可按地址连接")
    kept = [copy for copy in profile.folder.glob("*.damaged-*") if copy.read_text() == damaged]
    assert len(kept) == 1 and "broken" not in settings.read_text()


def offline_host_profile(lab):
    """As the README's recipe without servers has it."""
    options = {"custom-rendezvous-server": "none.invalid", "direct-server": "Y", "av1-test": "N"}
    profile = lab.profile("host", password=PASSWORD, options=options)
    profile.set_local_options({"pavrinel-session-token": "offline"})
    return profile


@pytest.mark.logs_errors(r"Failed to load config '.*': Bad TOML data at line \d+, column \d+: .*; kept as")
def test_a_damaged_identity_and_local_file_are_told_with_what_was_lost_and_the_chip_brings_them_back(lab):
    profile = offline_host_profile(lab)
    identity, local = profile.file(""), profile.file("_local")
    identity.write_text(f'id = "{profile.id}"\npassword = "{PASSWORD}\n')
    local.write_text(local.read_text() + "remote_id = '12\n")
    app = Application(lab, "host", profile, desktop(lab))
    notice = "设置文件已损坏，读不出的设置已丢失"
    app.find(notice)
    (identity_copy,) = profile.folder.glob(f"{identity.name}.damaged-*")
    app.find(f"{identity}\nBad TOML data at line 2, column ")
    app.find(f"原文件已另存在同一文件夹中，名为 {identity_copy.name}。")
    app.find("其中的固定密码读不出，已不再有效：他人只能用临时密码连接本机。请重新设置固定密码。")
    keep_screenshot(app, "identity-damage-notice")
    app.press("好")
    (local_copy,) = profile.folder.glob(f"{local.name}.damaged-*")
    app.find(f"原文件已另存在同一文件夹中，名为 {local_copy.name}。")
    app.press("好")
    app.wait_until_gone(notice)
    app.find("临时密码 ")
    assert not app.shows("已设置固定密码")
    assert not app.shows("设置文件损坏，不接受连接"), "the host takes connections"
    app.find("设置文件已损坏")
    keep_screenshot(app, "identity-damage-chip")

    app.click("设置文件已损坏")
    app.find(identity_copy.name)
    keep_screenshot(app, "identity-damage-again")


@pytest.mark.logs_errors(
    r"Failed to load config '.*': Bad TOML data at line \d+, column \d+: the value of '.*' is to be text in quotes; kept as"
)
def test_a_value_written_in_another_kind_than_text_is_told_with_its_key_and_line(lab):
    profile = offline_host_profile(lab)
    identity, settings = profile.file(""), profile.file("2")
    identity.write_text(f'id = "{profile.id}"\npassword = 123456\n')
    written = settings.read_text() + 'whitelist = ["10.9.9.9"]\n'
    settings.write_text(written)
    app = Application(lab, "host", profile, desktop(lab))

    app.find("设置文件已损坏，读不出的设置已丢失")
    app.find(f"{identity}\nBad TOML data at line 2, column 12: the value of 'password' is to be text in quotes\n")
    app.find("其中的固定密码读不出，已不再有效：他人只能用临时密码连接本机。请重新设置固定密码。")
    keep_screenshot(app, "not-text-identity")
    app.press("好")
    app.find("设置文件已损坏，本机暂不接受连接")
    (copy,) = profile.folder.glob(f"{settings.name}.damaged-*")
    reason = f"Bad TOML data at line {written.count(chr(10))}, column 13: the value of 'whitelist' is to be text in quotes"
    app.find(f"{settings}\n{reason}\n原文件已另存在同一文件夹中，名为 {copy.name}。")
    keep_screenshot(app, "not-text-settings")

    app.press("采用能读出的设置")
    app.find("可按地址连接")
    assert "10.9.9.9" not in settings.read_text() and copy.read_text() == written


@pytest.mark.logs_errors(r"Failed to load config '.*': Bad TOML data at line \d+, column \d+: .*; kept as")
def test_a_damaged_settings_file_is_told_in_the_login_view_too(lab, tenant):
    profile = tenant.enrol(lab.profile("user"), signed_in=False)
    settings = profile.file("2")
    settings.write_text(settings.read_text() + "broken =\n")
    app = Application(lab, "application", profile, desktop(lab))
    notice, chip = "设置文件已损坏，本机暂不接受连接", "设置文件损坏，不接受连接"
    app.find(notice)
    app.find("登录 Pavrinel")
    keep_screenshot(app, "damage-in-login-view")
    app.press("稍后")
    app.wait_until_gone(notice)
    app.find(chip)
    keep_screenshot(app, "damage-chip-in-login-view")
    app.click(chip)
    app.find(notice)
    app.press("采用能读出的设置")
    app.wait_until_gone(notice)
    app.wait_until_gone(chip)
    assert "broken" not in settings.read_text()


@pytest.mark.logs_errors(r"Failed to load config '.*': Bad TOML data at line \d+, column \d+: .*; kept as")
def test_what_is_not_stored_while_the_settings_file_is_damaged_is_told_in_the_windows_words(lab):
    profile = offline_host_profile(lab)
    settings = profile.file("2")
    settings.write_text(settings.read_text() + "broken =\n")
    app = Application(lab, "host", profile, desktop(lab))
    app.press("稍后")
    files = {file: file.read_bytes() for file in (profile.file(""), settings)}

    damaged = "设置文件已损坏：修好或删除它，或采用其中能读出的设置之前，不写入任何设置。"
    # On, the switch asks for what the file holds already; off, it asks for a change.
    app.click("无密码的连接由本机点按确认", role="check box")
    app.find("无密码的连接由本机点按确认", role="check box", checked=True)
    app.click("无密码的连接由本机点按确认", role="check box")
    app.find(damaged + "这项设置没有写入，仍是原来的设置。")
    keep_screenshot(app, "switch-refused-while-damaged")
    assert not app.shows("the settings file")
    app.press("好")

    app.press("修改…")
    app.enter("设置本机固定密码", "another")
    app.find(damaged + "仍是原来的密码。")
    keep_screenshot(app, "password-refused-while-damaged")
    app.press("好")
    assert {file: file.read_bytes() for file in files} == files


@pytest.mark.logs_errors(
    r"Failed to load config '.*': Not a regular file", r"Failed to store config '.*': .*Is a directory"
)
def test_a_password_that_the_identity_file_cannot_take_is_refused_with_the_reason_of_its_notice(lab):
    profile = offline_host_profile(lab)
    identity = profile.file("")
    identity.unlink()
    identity.mkdir()
    app = Application(lab, "host", profile, desktop(lab))
    app.find("设置文件写不进去，设置的更改不会保留")
    reason = next(line for line in app.find(str(identity)).name.splitlines() if "Is a directory" in line)
    app.press("好")

    app.press("设置固定密码…")
    app.enter("设置本机固定密码", "another")
    app.find("密码未保存")
    app.find(f"仍是原来的密码。这个文件写不进去：\n{identity}\n{reason}")
    keep_screenshot(app, "password-refused-by-a-folder")
    assert not app.shows("磁盘已满")


@pytest.mark.logs_errors(
    r"The settings file '.*' is not read, and no change of it is stored: .*a folder that is not made yet",
    r"Failed to store config '.*': .*a folder that is not made yet, and out of it by '\.\.'",
)
@pytest.mark.parametrize("suffix", ["", "2", "_local"], ids=["identity", "options", "local"])
def test_a_settings_file_whose_link_cannot_be_followed_is_told_in_the_window(lab, suffix):
    profile = offline_host_profile(lab)
    file, mine = profile.file(suffix), profile.link_through_a_missing_folder(suffix)
    held = mine.read_bytes()
    app = Application(lab, "host", profile, desktop(lab))
    notice = "设置文件无法通过链接读写，其中的设置没有生效"
    app.find(notice)
    app.find(f"{file}\nthe file that it links to can be neither read nor written: '{mine.parent}/nowhere/../mine.toml'")
    app.find("其中的设置都没有生效，设置的更改在程序退出后不会保留。请退出程序，修好链接后再启动。")
    keep_screenshot(app, f"unfollowed-link{suffix or '-identity'}")
    assert not app.shows("原文件未另存")
    app.press("好")
    app.wait_until_gone(notice)
    app.find("设置文件已损坏")
    if suffix == "2":
        app.find("未设置服务器")
    assert mine.read_bytes() == held
