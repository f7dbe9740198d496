"""Starting the application where it has no X display to open, as from a terminal over ssh or from a service."""

import pytest

from harness import BUILD, wait_until

# A number that no server in the test's own network has.
NO_SERVER = ":93"


def start(lab, profile, name="application", **environment):
    return lab.spawn(name, [BUILD / "bin/pavrinel"], env={**profile.environment, **environment})


@pytest.mark.parametrize(
    "environment, told",
    [
        pytest.param({}, "DISPLAY is not set", id="unset"),
        pytest.param({"DISPLAY": ""}, "DISPLAY is not set", id="empty"),
        pytest.param({"DISPLAY": NO_SERVER}, f'cannot open the X display "{NO_SERVER}"', id="no server"),
        # Qt's own choice, made explicit, changes nothing.
        pytest.param(
            {"DISPLAY": NO_SERVER, "QT_QPA_PLATFORM": "xcb"}, f'cannot open the X display "{NO_SERVER}"', id="xcb"
        ),
    ],
)
def test_without_a_display_it_says_so_in_one_line_and_ends_with_status_1(lab, environment, told):
    application = start(lab, lab.profile("user"), **environment)
    assert application.wait(timeout=30) == 1
    (line,) = application.log().splitlines()
    assert told in line
    assert "Pavrinel needs an X11 desktop session" in line


def test_a_platform_of_the_users_choice_needs_no_display(lab):
    profile = lab.profile("user")
    first = start(lab, profile, QT_QPA_PLATFORM="offscreen")
    reopen = profile.folder / "ipc" / "reopen"
    wait_until(reopen.exists, "the first instance to listen")
    # A second launch finds the first running, and hands over to it.
    assert start(lab, profile, "second", QT_QPA_PLATFORM="offscreen").wait(timeout=30) == 0
    assert first.poll() is None
