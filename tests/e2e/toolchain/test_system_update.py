"""A configured build keeps building after a system update changes the headers that it precompiled."""

import os
import shutil
import subprocess

import pytest

from harness import ROOT

# A small source that, like nearly every other, is compiled with the precompiled headers.
OBJECT = "libs/rt/CMakeFiles/rt.dir/log_throttle.cpp.o"


@pytest.mark.skipif(bool(os.environ.get("PAVRINEL_SANITIZED")), reason="the build is the same with sanitizers")
def test_a_header_that_an_update_changes_without_a_newer_date_remakes_the_precompiled_header(tmp_path):
    build = tmp_path / "build"
    subprocess.run(["cmake", "--preset", "default", "-B", build, "--log-level=WARNING"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build, OBJECT], check=True, stdout=subprocess.DEVNULL)

    # dpkg gives an upgraded file the date it has in the package, which is older than the build.
    updated = tmp_path / "pthread.h"
    shutil.copy2("/usr/include/pthread.h", updated)
    with updated.open("a") as header:
        header.write("/* the next point release */\n")
    os.utime(updated, ns=(os.stat("/usr/include/pthread.h").st_atime_ns, os.stat("/usr/include/pthread.h").st_mtime_ns))
    (build / OBJECT).unlink()

    # The update is seen only by this build, in a mount namespace of its own.
    rebuild = subprocess.run(
        ["unshare", "--mount", "sh", "-c",
         f'mount --bind "{updated}" /usr/include/pthread.h && exec ninja -C "{build}" "{OBJECT}"'],
        capture_output=True, text=True)
    assert rebuild.returncode == 0, rebuild.stdout[-2000:] + rebuild.stderr[-2000:]
