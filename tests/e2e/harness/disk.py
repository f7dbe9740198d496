"""A configuration folder on a small file system of the test's own, which the test can fill up."""

import errno
import os
import subprocess

SIZE = 64 * 1024


def on_small_disk(folder):
    """Puts `folder` on a file system of 64 KiB, in the test's mount namespace, with the files it held."""
    kept = {path.name: path.read_bytes() for path in folder.iterdir() if path.is_file()}
    subprocess.check_call(["mount", "-t", "tmpfs", "-o", f"size={SIZE},mode=0700", "none", str(folder)])
    for name, content in kept.items():
        (folder / name).write_bytes(content)
        (folder / name).chmod(0o600)


def fill(folder):
    """Takes up all the room that is left on the folder's file system, and gives the file that does so."""
    ballast = folder / "ballast"
    with open(ballast, "ab", buffering=0) as file:
        for size in (4096, 512, 1):
            try:
                while True:
                    file.write(b"\0" * size)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
    assert os.statvfs(folder).f_bavail == 0
    return ballast
