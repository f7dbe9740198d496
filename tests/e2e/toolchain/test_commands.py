"""./dev help, which reads no build folder, against what the build makes of the same lists."""

import re
import subprocess

from harness import BUILD, ROOT


def test_help_lists_the_areas_that_the_build_has():
    help = subprocess.check_output([ROOT / "dev", "help"], text=True)
    listed = help.split("the areas are", 1)[1].split("\n  bench", 1)[0].split()
    targets = subprocess.check_output(["ninja", "-C", BUILD, "-t", "targets", "all"], text=True)
    # As ./dev test reads them.
    built = set(re.findall(r"^tests_([a-z]*): ", targets, re.MULTILINE))
    assert listed == sorted(built)
