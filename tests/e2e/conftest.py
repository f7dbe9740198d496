import pytest

from harness import Lab, isolate


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "logs_errors(*patterns): the test provokes failures on purpose, and its processes may log ERROR lines that one "
        "of these regular expressions finds",
    )


@pytest.fixture(autouse=True)
def lab(request, tmp_path):
    """Every test has a network of its own, and whatever it starts through `lab` ends with it. An ERROR line that the
    test doesn't declare with `logs_errors` fails it: in a session where nothing is wrong, nothing logs one."""
    isolate()
    with Lab(tmp_path) as lab:
        request.node.lab = lab
        yield lab
        crashes = lab.crashes()
    assert not crashes, "\n".join(crashes)
    if not getattr(request.node, "failed_already", False):
        expected = [pattern for mark in request.node.iter_markers("logs_errors") for pattern in mark.args]
        errors = lab.unexpected_errors(expected)
        assert not errors, "ERROR lines that the test doesn't expect:\n" + "\n".join(errors)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item):
    report = (yield).get_result()
    if report.failed and hasattr(item, "lab"):
        # Its ERROR lines follow from the failure that is reported already.
        item.failed_already = True
        report.sections += [(f"log of {process.name}", process.log_tail()) for process in item.lab.processes]
