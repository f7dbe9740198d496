"""A configured build keeps building after a system update changes the headers that it precompiled, and remakes
nothing when a package adds headers that it never read."""

import os
import shutil
import subprocess

import pytest

from harness import ROOT

# A small source that, like nearly every other, is compiled with the precompiled headers.
OBJECT = "libs/rt/CMakeFiles/rt.dir/log_throttle.cpp.o"

pytestmark = pytest.mark.skipif(bool(os.environ.get("PAVRINEL_SANITIZED")),
                                reason="the build is the same with sanitizers")


def built(tmp_path):
    """A build folder of its own, in which OBJECT and the precompiled headers are made."""
    build = tmp_path / "build"
    subprocess.run(["cmake", "--preset", "default", "-B", build, "--log-level=WARNING"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build, OBJECT], check=True, stdout=subprocess.DEVNULL)
    return build


def rebuilt_after(mount, build):
    """Builds OBJECT again, where only this build sees `mount` done, in a mount namespace of its own."""
    return subprocess.run(["unshare", "--mount", "sh", "-c", f'{mount} && exec ninja -C "{build}" "{OBJECT}"'],
                          capture_output=True, text=True)


def test_a_header_that_an_update_changes_without_a_newer_date_remakes_the_precompiled_header(tmp_path):
    build = built(tmp_path)

    # dpkg gives an upgraded file the date it has in the package, which is older than the build.
    updated = tmp_path / "pthread.h"
    shutil.copy2("/usr/include/pthread.h", updated)
    with updated.open("a") as header:
        header.write("/* the next point release */\n")
    os.utime(updated, ns=(os.stat("/usr/include/pthread.h").st_atime_ns, os.stat("/usr/include/pthread.h").st_mtime_ns))
    (build / OBJECT).unlink()

    rebuild = rebuilt_after(f'mount --bind "{updated}" /usr/include/pthread.h', build)
    assert rebuild.returncode == 0, rebuild.stdout[-2000:] + rebuild.stderr[-2000:]


def test_a_package_that_adds_headers_which_nothing_here_reads_remakes_nothing(tmp_path):
    build = built(tmp_path)
    made = (build / OBJECT).stat().st_mtime_ns

    # As x11-apps adds /usr/include/X11/bitmaps.
    installed = tmp_path / "X11"
    shutil.copytree("/usr/include/X11", installed, symlinks=True)
    (installed / "new_package").mkdir()
    (installed / "new_package" / "gray.h").write_text("#define gray_width 2\n")

    rebuild = rebuilt_after(f'mount --bind "{installed}" /usr/include/X11', build)
    assert rebuild.returncode == 0, rebuild.stdout[-2000:] + rebuild.stderr[-2000:]
    assert (build / OBJECT).stat().st_mtime_ns == made, rebuild.stdout[-2000:]
