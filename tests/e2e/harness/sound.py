"""A private PulseAudio server: one machine's speaker and microphone."""

import subprocess

import numpy as np

from .waiting import PATIENCE, wait_until

RECORDING_RATE = 48000
# 5 ms, as long as the shortest fade: no gap fits between two windows.
WINDOW = RECORDING_RATE // 200


class SoundServer:
    """Give `environment` to a device. Its default output is "speaker", and its default input "room.monitor"."""

    def __init__(self, lab, name):
        self.lab = lab
        self.folder = lab.folder / f"{name}-sound"
        self.folder.mkdir()
        self.environment = {"PULSE_SERVER": f"unix:{self.folder}/socket"}

    def start(self, rate=48000, channels=2):
        protocol = f"module-native-protocol-unix socket={self.folder}/socket auth-anonymous=1"
        command = ["pulseaudio", "-n", "--use-pid-file=no", "--exit-idle-time=-1", "--realtime=no", "-L", protocol]
        home = {"HOME": str(self.folder), "PULSE_RUNTIME_PATH": str(self.folder)}
        self.process = self.lab.spawn(self.folder.name, command, env=home)
        wait_until(self._answers, "the sound server")
        self.room = self.plug("room", rate, channels)
        self.speaker = self.plug("speaker", rate, channels)
        self._pactl("set-default-source", "room.monitor")
        self._pactl("set-default-sink", "speaker")
        return self

    def _answers(self):
        if (ending := self.process.poll()) is not None:
            raise RuntimeError(f"the sound server {self.folder.name} ended before it answered, with {ending}")
        return self._pactl("info", check=False)

    def _pactl(self, *arguments, check=True):
        environment = {**self.lab.environment, **self.environment}
        done = subprocess.run(["pactl", *arguments], env=environment, capture_output=True, text=True, check=check)
        return done.stdout.strip()

    def plug(self, name, rate=48000, channels=2):
        """Adds an output, and the input "<name>.monitor" that hears it. Gives what `remove` takes."""
        settings = [f"sink_name={name}", f"rate={rate}", f"channels={channels}", "norewinds=1"]
        return self._pactl("load-module", "module-null-sink", *settings)

    def switch_speaker(self, name):
        """Plugs in the output `name` as the default, and unplugs the one that was."""
        unplugged, self.speaker = self.speaker, self.plug(name)
        self._pactl("set-default-sink", name)
        self.remove(unplugged)

    def hum(self, pitch, output="room"):
        """Plays a tone until it is removed."""
        return self._pactl("load-module", "module-sine", f"sink={output}", f"frequency={pitch}")

    def remove(self, module):
        self._pactl("unload-module", module)

    def recorders(self):
        return len(self._pactl("list", "short", "source-outputs").splitlines())

    def players(self):
        """Not counting the tones."""
        return self._pactl("list", "short", "sink-inputs").count("protocol-native")

    def listen(self, output="speaker"):
        return Recording(self, output)


class Recording:
    """What an output plays from now on."""

    def __init__(self, server, output):
        self.file = server.folder / f"{output}.raw"
        shape = ["--format=float32le", "--channels=1", f"--rate={RECORDING_RATE}", "--latency-msec=50"]
        with self.file.open("wb") as recorded:
            server.lab.spawn("parec", ["parec", "-d", f"{output}.monitor", *shape], server.environment, stdout=recorded)

    def last(self, seconds):
        """None until there is that much."""
        count = int(seconds * RECORDING_RATE)
        start = self.file.stat().st_size // 4 - count
        return np.fromfile(self.file, "<f4", count, offset=4 * start) if start >= 0 else None

    def is_steady_tone(self, pitch, seconds):
        """Loud throughout and never out of step, so without a gap, a skip or an error in pitch of even 0.1 Hz."""
        if (samples := self.last(seconds)) is None:
            return False
        reference = np.exp(-2j * np.pi * pitch * np.arange(len(samples)) / RECORDING_RATE)
        tone = 2 * (samples * reference).reshape(-1, WINDOW).mean(axis=1)
        return abs(tone.mean()) > 0.2 and np.abs(tone / tone.mean() - 1).max() < 0.15

    def wait_for_tone(self, pitch, seconds=0.5, timeout=PATIENCE):
        """`pitch` is a multiple of 200 Hz."""
        wait_until(lambda: self.is_steady_tone(pitch, seconds), f"{seconds} s of a steady tone of {pitch} Hz", timeout)

    def wait_for_silence(self):
        wait_until(lambda: (samples := self.last(0.5)) is not None and np.abs(samples).max() < 1e-4, "silence")
