import os
import subprocess

from PIL import ImageGrab

from .waiting import PATIENCE


class Display:
    """A virtual X screen."""

    def __init__(self, lab, width, height):
        self.lab = lab
        self.size = (width, height)
        command = ["Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", f"{width}x{height}x24"]
        self.server = lab.spawn("Xvfb", command, stdout=subprocess.PIPE)
        self.name = f":{int(self.server.stdout.readline())}"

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
