"""The window application, used as a person uses it: with the mouse and the keyboard, under a window manager.

What its windows say, and where, is read as a screen reader would read it.
"""

import subprocess
import tempfile
from contextlib import closing, suppress
from typing import NamedTuple

from jeepney import DBusAddress, DBusErrorResponse, Properties, new_method_call
from jeepney.io.blocking import open_dbus_connection
from jeepney.wrappers import unwrap_msg
from Xlib import display as xlib, error as xerror

from .process import BUILD
from .waiting import PATIENCE, wait_until

ACCESSIBLE = "org.a11y.atspi.Accessible"
CHECKED, ENABLED, FOCUSED, SHOWING = 1 << 4, 1 << 8, 1 << 12, 1 << 25


class Element(NamedTuple):
    name: str
    role: str
    description: str
    checked: bool
    enabled: bool
    focused: bool
    x: int
    y: int
    width: int
    height: int
    window: tuple  # The x, y, width and height of the window that holds it.

    @property
    def box(self):
        return (self.x, self.y, self.x + self.width, self.y + self.height)


def desktop(lab, width=1440, height=960):
    """A display with a window manager."""
    display = lab.display(width, height)
    display.spawn("openbox")
    wait_until(lambda: "window id" in display.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), "the window manager")
    display.fill("#3b5b7c")
    return display


def windows_under_the_pointer(display):
    """The x, y, width and height of each, from the window manager's frame inwards."""
    found = []
    with closing(xlib.Display(display.name)) as x, suppress(xerror.XError):
        root = window = x.screen().root
        while window := window.query_pointer().child:
            origin, size = root.translate_coords(window, 0, 0), window.get_geometry()
            found.append((origin.x, origin.y, size.width, size.height))
    return found


class Application:
    def __init__(self, lab, name, profile, display, env=None, readable=True, through=()):
        """`through` is a command prefix, such as one that enters another network."""
        self.lab = lab
        self._through = through
        self.display = display
        self.profile = profile
        # Socket paths are short, so this cannot lie in the lab's folder.
        profile.runtime = tempfile.mkdtemp(prefix=f"{profile.app_name}-")
        self.environment = {**profile.environment, "DISPLAY": display.name, "XDG_RUNTIME_DIR": profile.runtime}
        self.environment.update(env or {})
        # What the screen reader tells is in points, of this many pixels each.
        self.scale = float(self.environment.get("QT_SCALE_FACTOR", 1))
        if readable:
            self._start_accessibility_bus()
        self.process = self.launch(name)

    def launch(self, name):
        return self.lab.spawn(name, [BUILD / "bin/pavrinel"], env=self.environment, through=self._through)

    def _start_accessibility_bus(self):
        address = f"unix:path={self.profile.runtime}/bus"
        self.environment.update(DBUS_SESSION_BUS_ADDRESS=address, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        command = ["dbus-daemon", "--session", f"--address={address}", "--print-address"]
        self.lab.spawn("dbus", command, env=self.environment, stdout=subprocess.PIPE).stdout.readline()
        with open_dbus_connection(address) as session:
            launcher = DBusAddress("/org/a11y/bus", "org.a11y.Bus", "org.a11y.Bus")
            bus = open_dbus_connection(session.send_and_get_reply(new_method_call(launcher, "GetAddress")).body[0])
            self._bus = self.lab.connections.enter_context(bus)

    def _ask(self, message):
        return unwrap_msg(self._bus.send_and_get_reply(message, timeout=PATIENCE))[0]

    def _call(self, node, method, *arguments, interface=ACCESSIBLE):
        return self._ask(new_method_call(DBusAddress(node[1], node[0], interface), method, *arguments))

    def _text(self, node, name):
        return self._ask(Properties(DBusAddress(node[1], node[0], ACCESSIBLE)).get(name))[1]

    def _walk(self, parent, window=None):
        for node in self._call(parent, "GetChildren"):
            # A widget can go between one question and the next.
            with suppress(DBusErrorResponse):
                state = self._call(node, "GetState")[0]
                if state & SHOWING:
                    extents = self._call(node, "GetExtents", "u", (0,), interface="org.a11y.atspi.Component")
                    # A space of no width, where a long word may break, is none that a person sees.
                    name = self._text(node, "Name").replace("\u200b", "")
                    texts = name, self._call(node, "GetRoleName"), self._text(node, "Description")
                    flags = (bool(state & flag) for flag in (CHECKED, ENABLED, FOCUSED))
                    yield Element(*texts, *flags, *extents, window or extents)
                    yield from self._walk(node, window or extents)

    def elements(self):
        """All that is showing."""
        found = []
        with suppress(DBusErrorResponse):
            for application in self._call(("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"), "GetChildren"):
                found += self._walk(application)
        return found

    def shows(self, text):
        return any(text in element.name for element in self.elements())

    def find(self, text, **fields):
        """Waits for an element with this in its name, and gives the best match once it has stopped moving."""

        def matches():
            named = [element for element in self.elements() if text in element.name]
            return sorted((e for e in named if fields.items() <= e._asdict().items()), key=lambda e: len(e.name))[:1]

        try:
            return wait_until(lambda: (found := matches()) == matches() and found)[0]
        except TimeoutError:
            raise TimeoutError(f"no {text!r} among {[e.name for e in self.elements() if e.name]}") from None

    def wait_until_gone(self, text):
        wait_until(lambda: not self.shows(text), f"{text!r} to go")

    def click(self, text, **fields):
        """The application knows of a window before the window manager has shown it, so this looks before it clicks."""

        def is_under_the_pointer():
            element = self.find(text, **fields)
            middle = (element.x + element.width // 2, element.y + element.height // 2)
            self.display.run("xdotool", "mousemove", *(round(v * self.scale) for v in middle))
            window = [v * self.scale for v in element.window]
            found = windows_under_the_pointer(self.display)
            return any(all(abs(a - b) < self.scale for a, b in zip(shown, window)) for shown in found)

        wait_until(is_under_the_pointer, f"{text!r} to be on the screen")
        self.display.run("xdotool", "click", 1)

    def press(self, title, **fields):
        self.click(title, role="push button", **fields)

    def dismiss_alert(self):
        self.press("好")
        self.wait_until_gone("好")

    def choose(self, menu, position):
        """Opens a button's menu and picks its item at `position`, from 1."""

        def windows():
            # A search fails whole when a window goes away while it looks, as one does after each read of the
            # clipboard; and the application has some window on the screen whenever it has a menu.
            def search():
                with suppress(subprocess.CalledProcessError):
                    return self.display.run("xdotool", "search", "--onlyvisible", "--pid", self.process.pid).split()

            return wait_until(search, "a search of the windows that no window spoils by going")

        role = self._role_of(menu, "push button", "button menu", "push button menu")
        before = set(windows())
        self.click(menu, role=role)
        popup = wait_until(lambda: set(windows()) - before, "the menu")
        self.keys(*["Down"] * position, "Return")
        wait_until(lambda: popup.isdisjoint(windows()), "the menu to close")

    def enter(self, field, text):
        """Replaces a field's text and presses Return."""
        self.fill(field, text)
        self.keys("Return")

    def fill(self, field, text):
        role = self._role_of(field, "text", "password text")
        self.click(field, role=role)
        self.find(field, role=role, focused=True)
        self.keys("ctrl+a", "BackSpace")
        self.type(text)

    def _role_of(self, name, *roles):
        return wait_until(lambda: next((e.role for e in self.elements() if name in e.name and e.role in roles), 0), name)

    def close_main_window(self):
        self.fill("输入设备 ID", "0")
        self.keys("alt+F4")

    def keys(self, *keys):
        self.display.run("xdotool", "key", *keys)

    def type(self, text):
        self.display.run("xdotool", "type", "--", text)

    def sign_in(self, tenant, code=None):
        self.fill("邮箱", tenant.email)
        self.enter("密码", tenant.password)
        if code:
            self.enter("输入两步验证码", code)
        self.find("本机 ID")

    def connect(self, device, password):
        """Opens a session to a listed device, and gives the view of its screen."""
        self.press("连接", description=device)
        self.enter("请输入", password)
        self.find("fps · ")
        return self.find("远程屏幕")
