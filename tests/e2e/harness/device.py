import json
import queue
import secrets
import subprocess
import threading

from PIL import Image

from .process import program
from .waiting import PATIENCE, wait_until


def _toml(table):
    return "".join(f"{json.dumps(key)} = {json.dumps(value)}\n" for key, value in table.items())


def raw(data):
    """An argument of bytes that need not be UTF-8, which JSON cannot carry as text."""
    return {"bytes": data.hex()}


class Profile:
    """One installation: a home folder, an application name, an id, a permanent password and options."""

    def __init__(self, home, id=None, password=None, options=None, app_name=None):
        self.home = home
        self.id = id or str(100_000_000 + secrets.randbelow(900_000_000))
        self.password = password
        # The name also names the local sockets, which all processes of a user would otherwise share.
        self.app_name = app_name or f"Pavrinel{secrets.token_hex(4)}"
        self.folder = home / ".config" / f"com.kelvoran.{self.app_name}"
        self.folder.mkdir(parents=True)
        self.file("").write_text(_toml({"id": self.id, "password": password or ""}))
        self.file("2").write_text("[options]\n" + _toml(options or {}))
        self.environment = {"HOME": str(home), "PAVRINEL_APP_NAME": self.app_name}
        # The XDG_RUNTIME_DIR of the application that runs it, where its sockets then are; none for a driver.
        self.runtime = None

    def set_local_options(self, options):
        self.file("_local").write_text("[options]\n" + _toml(options))

    def link_through_a_missing_folder(self, suffix):
        """Moves a configuration file to dot/mine.toml and puts in its place a link to dot/nowhere/../mine.toml, which
        the system cannot follow while dot/nowhere is not there. Where the file is now."""
        file, mine = self.file(suffix), self.folder / "dot" / "mine.toml"
        mine.parent.mkdir(exist_ok=True)
        file.rename(mine)
        file.symlink_to("dot/nowhere/../mine.toml")
        return mine

    def file(self, suffix):
        """A configuration file: "" is the identity, "2" the settings, "_local" the local settings."""
        return self.folder / f"{self.app_name}{suffix}.toml"


class Device:
    """The core in a process of its own, after zq_init. `device.zq_agent_status()` calls that function there."""

    def __init__(self, lab, name, profile, display=None, internals=False, env=None, **spawn_options):
        self.profile = profile
        self.id = profile.id
        self.display = display
        self.events = []
        self._consumed = set()
        self._answers = queue.Queue()
        environment = {**profile.environment, **({"DISPLAY": display.name} if display else {}), **(env or {})}
        driver = program("core_driver" if internals else "boundary_driver")
        pipes = {"stdin": subprocess.PIPE, "stdout": subprocess.PIPE, "text": True}
        self.process = lab.spawn(name, [driver], env=environment, **pipes, **spawn_options)
        threading.Thread(target=self._read, daemon=True).start()
        self.zq_init(str(profile.home))

    def _read(self):
        try:
            for text in self.process.stdout:
                # The last of a process that was ended in the middle of writing it.
                if not text.endswith("\n"):
                    break
                line = json.loads(text)
                if "event" in line:
                    self.events.append((line["event"], line["fields"]))
                else:
                    self._answers.put(line)
        except ValueError:
            if not self.process.stdout.closed:  # The lab closes the pipe once the process has ended.
                raise
        self._answers.put({"failure": "the process has ended"})

    def call(self, command, *arguments):
        print(json.dumps([command, *arguments]), file=self.process.stdin, flush=True)
        answer = self._answers.get(timeout=PATIENCE)
        if "failure" in answer:
            raise RuntimeError(f"{command}: {answer['failure']}")
        return answer["result"]

    def __getattr__(self, name):
        if not name.startswith("zq_"):
            raise AttributeError(name)
        return lambda *arguments: self.call(name, *arguments)

    def start_host(self):
        self.zq_agent_set_cm_callback()
        assert self.zq_agent_start(), 'the host needs the option "custom-rendezvous-server"'

    def has_leaks(self):
        """Only a build with the address sanitizer ever says yes. The log then tells where."""
        return self.call("has_leaks")

    def seen(self, event, /, **fields):
        """The fields of every such event so far."""
        return [found for name, found in list(self.events) if name == event and fields.items() <= found.items()]

    def next_event(self, event, /, timeout=PATIENCE, **fields):
        """Waits for such an event that no earlier call has given, and gives its fields."""

        def find():
            return [found for found in self.seen(event, **fields) if id(found) not in self._consumed]

        try:
            found = wait_until(find, timeout=timeout)[0]
        except TimeoutError:
            recent = [str(entry)[:200] for entry in self.events if entry[0] not in ("quality", "timing")][-12:]
            raise TimeoutError(f"no {event} event with {fields}; the last were:\n" + "\n".join(recent)) from None
        self._consumed.add(id(found))
        return found

    def frame_count(self, display=0):
        return self.call("picture", display)["count"]

    def picture(self, display=0):
        """The session's newest picture, or None."""
        file = self.profile.home / "picture.bgrx"
        newest = self.call("picture", display, str(file))
        if not newest["count"]:
            return None
        return Image.frombytes("RGB", (newest["width"], newest["height"]), file.read_bytes(), "raw", "BGRX")

    def wait_for_colour(self, rgb, at=(20, 20), display=0):
        """Waits until the session shows about this colour at this point."""

        def shown():
            picture = self.picture(display)
            return picture and all(abs(a - b) < 16 for a, b in zip(picture.getpixel(at), rgb))

        wait_until(shown, f"{rgb} at {at}")
