"""An ERROR line that a test doesn't declare fails the test, whichever of its processes writes it."""

import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

from harness import ROOT

TESTS = '''
import pytest
from harness import program

def log(lab, *lines):
    assert lab.spawn("tiny", [program("log_lines"), *lines]).wait() == 0

def test_an_undeclared_error(lab):
    log(lab, "info=Service display exit", "error=Error of display service: broken")

@pytest.mark.logs_errors("Error of display service")
def test_a_declared_error(lab):
    log(lab, "error=Error of display service: broken")

@pytest.mark.logs_errors("Error of audio service")
def test_an_error_that_another_declaration_names(lab):
    log(lab, "error=Error of display service: broken", "error=Error of audio service: broken")

def test_warnings_alone(lab):
    log(lab, "warn=Failed to get public IPv6 address", "info=error=ERROR")

def test_an_error_after_the_test_has_failed(lab):
    log(lab, "error=Error of display service: broken")
    assert False, "the failure itself"
'''


def test_only_the_errors_that_a_test_declares_leave_it_passing(tmp_path):
    shutil.copy(ROOT / "tests/e2e/conftest.py", tmp_path)
    (tmp_path / "test_tiny.py").write_text(TESTS)
    report = tmp_path / "report.xml"
    subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-p", "no:xdist", "--rootdir", tmp_path, "-c",
         "/dev/null", f"--junitxml={report}", tmp_path],
        cwd=tmp_path, capture_output=True, check=False, timeout=120)

    outcomes = {}
    for case in ElementTree.parse(report).iter("testcase"):
        problems = [child for child in case if child.tag in ("failure", "error")]
        outcomes.setdefault(case.get("name"), []).extend(problem.get("message", "") for problem in problems)
    assert {name: len(problems) for name, problems in outcomes.items()} == {
        "test_an_undeclared_error": 1,
        "test_a_declared_error": 0,
        "test_an_error_that_another_declaration_names": 1,
        "test_warnings_alone": 0,
        "test_an_error_after_the_test_has_failed": 1,
    }
    assert "tiny: [" in outcomes["test_an_undeclared_error"][0]
    assert "Error of display service: broken" in outcomes["test_an_error_that_another_declaration_names"][0]
    assert "Error of audio service" not in outcomes["test_an_error_that_another_declaration_names"][0]
    assert "the failure itself" in outcomes["test_an_error_after_the_test_has_failed"][0]
