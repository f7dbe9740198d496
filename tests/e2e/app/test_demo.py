"""The README's first command."""

import signal
import subprocess

from harness import BUILD, ROOT
from harness.application import desktop


def start_demo(lab, **environment):
    environment.update(PAVRINEL_BUILD_DIR=str(BUILD), PYTHONPATH=f"{ROOT / 'tests'}:{ROOT / 'tests/e2e'}")
    return lab.spawn("demo", ["/usr/bin/python3", ROOT / "tests/demo.py"], env=environment)


def test_without_a_display_it_takes_the_tour_by_itself(lab):
    demo = start_demo(lab)
    assert demo.wait(timeout=180) == 0
    assert "Screenshots: " in demo.log()


def test_on_a_display_it_hands_over_and_ctrl_c_ends_all_it_started(lab):
    display = desktop(lab)
    demo = start_demo(lab, DISPLAY=display.name)
    demo.wait_for_log("Ctrl-C")
    display.run("xdotool", "search", "--sync", "--onlyvisible", "--name", "^Pavrinel$")
    demo.send_signal(signal.SIGINT)
    assert demo.wait(timeout=60) == 0
    assert subprocess.check_output(["ss", "-Hltun"], text=True) == ""
