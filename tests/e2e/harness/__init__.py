"""Real processes, X displays and networks for the end-to-end tests, the demo and the benchmark."""

from .device import Device, Profile, raw
from .display import Display
from .lab import Lab, isolate
from .process import BUILD, MEMORY_SCALE, ROOT, UNDER_MEMORY_BOUND, Process, program
from .waiting import wait_until

__all__ = [
    "BUILD", "MEMORY_SCALE", "ROOT", "UNDER_MEMORY_BOUND", "Device", "Display", "Lab", "Process", "Profile",
    "isolate", "program", "raw", "wait_until",
]
