"""Two ./dev started at once from one checkout take turns in its build folder, while what a build or ./dev run starts
goes on beside it."""

import os
import shutil
import signal
import subprocess
import textwrap

import pytest

from harness import ROOT, wait_until

WAITS = "waits for it"


@pytest.fixture
def checkout(tmp_path):
    """A checkout of ./dev with a project whose `slow` step logs its start and its end, and stays in between until the
    file `open` is there; `quick` logs only that it ran, and `nested` runs ./dev to build `quick`. The application that
    ./dev run starts is `slow` too."""
    (tmp_path / "cmake").mkdir()
    shutil.copy(ROOT / "dev", tmp_path / "dev")
    (tmp_path / "cmake" / "packages.txt").write_text("cmake ninja-build util-linux\n")
    (tmp_path / "CMakePresets.json").write_text('{"version": 6, "configurePresets": [{"name": "default", '
                                                '"generator": "Ninja", "binaryDir": "${sourceDir}/build"}]}')
    (tmp_path / "slow.sh").write_text(textwrap.dedent("""\
        #!/bin/sh
        echo start >>log
        while [ ! -e open ]; do sleep 0.02; done
        echo end >>log
        """))
    (tmp_path / "slow.sh").chmod(0o755)
    (tmp_path / "CMakeLists.txt").write_text(textwrap.dedent("""\
        cmake_minimum_required(VERSION 3.25)
        project(Turns NONE)
        add_custom_target(slow COMMAND ./slow.sh WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
        add_custom_target(quick COMMAND sh -c "echo quick >>log" WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
        add_custom_target(nested COMMAND ./dev build quick WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} VERBATIM)
        add_custom_target(pavrinel COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/slow.sh bin/pavrinel VERBATIM)
        """))
    return tmp_path


class Devs:
    """The ./dev processes that a test starts, each with its output in a file, and all ended with the test."""

    def __init__(self, checkout):
        self.checkout, self.processes = checkout, []
        # The project has only the default preset.
        self.environment = {name: value for name, value in os.environ.items() if name != "PRESET"}

    def start(self, *arguments):
        output = self.checkout / f"dev-{len(self.processes)}.out"
        with output.open("w") as file:
            process = subprocess.Popen(["./dev", *arguments], cwd=self.checkout, env=self.environment, stdout=file,
                                       stderr=subprocess.STDOUT, start_new_session=True)
        process.output = output
        self.processes.append(process)
        return process

    def end(self):
        """Ends each with what it started, such as a `slow` step that still waits."""
        for process in self.processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


@pytest.fixture
def devs(checkout):
    devs = Devs(checkout)
    yield devs
    devs.end()


def logged(checkout):
    log = checkout / "log"
    return log.read_text().split() if log.exists() else []


def test_a_second_build_of_one_folder_waits_for_the_first_says_so_and_then_builds(checkout, devs):
    first = devs.start("build", "slow")
    wait_until(lambda: logged(checkout) == ["start"], "the first build to start its step")

    second = devs.start("build", "slow")
    wait_until(lambda: WAITS in second.output.read_text() or len(logged(checkout)) > 1, "the second build to wait")
    assert logged(checkout) == ["start"]

    (checkout / "open").touch()
    assert first.wait(timeout=60) == 0, first.output.read_text()
    assert second.wait(timeout=60) == 0, second.output.read_text()
    assert logged(checkout) == ["start", "end", "start", "end"]
    assert second.output.read_text().count(WAITS) == 1


def test_the_application_that_dev_run_started_leaves_the_folder_to_the_next_build(checkout, devs):
    application = devs.start("run")
    wait_until(lambda: logged(checkout) == ["start"], "the application to start")

    build = devs.start("build", "quick")
    assert build.wait(timeout=60) == 0, build.output.read_text()
    assert WAITS not in build.output.read_text()
    assert application.poll() is None


def test_a_step_that_runs_dev_again_builds_within_the_build_that_runs_it(checkout, devs):
    build = devs.start("build", "nested")
    assert build.wait(timeout=60) == 0, build.output.read_text()
    assert logged(checkout) == ["quick"]
