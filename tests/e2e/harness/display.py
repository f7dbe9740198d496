import os
import secrets
import subprocess

from PIL import ImageGrab

from .process import program
from .waiting import PATIENCE

# Of a server that dies while it starts.
STARTS = 3


class Display:
    """A virtual X screen."""

    def __init__(self, lab, width, height):
        self.lab = lab
        self.size = (width, height)
        command = ["Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", f"{width}x{height}x24"]
        for _ in range(STARTS):
            self.server = lab.spawn("Xvfb", command, stdout=subprocess.PIPE)
            number = self.server.stdout.readline()
            if number:
                break
            # It died before it had a number, as when its keymap compiler could not be started on a busy machine.
            self.server.stop()
        self.name = f":{int(number)}"

    def spawn(self, *command):
        return self.lab.spawn(os.path.basename(command[0]), command, env={"DISPLAY": self.name})

    def run(self, *command):
        """Runs an X client, such as xdotool or xrandr, to its end and gives its output."""
        environment = {**self.lab.environment, "DISPLAY": self.name}
        return subprocess.check_output(list(map(str, command)), env=environment, text=True, timeout=PATIENCE)

    def fill(self, colour):
        self.run("xsetroot", "-solid", colour)

    def screenshot(self):
        return ImageGrab.grab(xdisplay=self.name)

    def copy(self, content, target="UTF8_STRING"):
        """As an application copies a text, or bytes of another target, here from a file so that they may be large.
        Gives the process that offers them, which it does until something else is copied."""
        file = self._keep(content)
        return self.spawn("xclip", "-quiet", "-selection", "clipboard", "-target", target, "-in", file)

    def copy_formats(self, **formats):
        """As an application copies in several formats at once, by kind: text, html or png."""
        files = [f"{kind}={self._keep(content)}" for kind, content in formats.items()]
        self.spawn(program("copy_formats"), *files).wait_for_log("copied")

    def _keep(self, content):
        file = self.lab.folder / f"copied-{secrets.token_hex(4)}"
        file.write_bytes(content.encode() if isinstance(content, str) else content)
        return file

    def paste(self, target="UTF8_STRING"):
        """The clipboard's text, or what it holds of another target; empty if it holds none. Asking for a target
        makes its name known to the X server, as any application that pastes it does."""
        # An owner that loses the clipboard in the middle of a large answer may leave the reader waiting.
        command = 'timeout 5 xclip -out -selection clipboard -target "$0" 2>/dev/null || true'
        return self.run("sh", "-c", command, target)
