import pytest

from harness import Lab, isolate


@pytest.fixture(autouse=True)
def lab(request, tmp_path):
    """Every test has a network of its own, and whatever it starts through `lab` ends with it."""
    isolate()
    with Lab(tmp_path) as lab:
        request.node.lab = lab
        yield lab
        crashes = lab.crashes()
    assert not crashes, "\n".join(crashes)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item):
    report = (yield).get_result()
    if report.failed and hasattr(item, "lab"):
        report.sections += [(f"log of {process.name}", process.log_tail()) for process in item.lab.processes]
