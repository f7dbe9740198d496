"""docs/window.md gives the English of every text that the window shows. Run alone with
`python3 -m pytest tests/e2e/app/test_window_texts.py` (as root), or as part of `./dev test app`."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[3]
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
CHINESE = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")


def window_texts():
    """Each string literal of the window's sources that holds Chinese, and where it is written."""
    for source in sorted((ROOT / "app").rglob("*")):
        if source.suffix not in (".cpp", ".h"):
            continue
        for number, line in enumerate(source.read_text().splitlines(), 1):
            for text in LITERAL.findall(line):
                if CHINESE.search(text):
                    yield text.strip(), f"{source.relative_to(ROOT)}:{number}"


def documented():
    """The first cell of each row of the page's tables."""
    rows = (line.split("|") for line in (ROOT / "docs/window.md").read_text().splitlines())
    return [row[1].strip().strip("`") for row in rows if len(row) > 4 and not row[1].startswith("---")]


def test_the_page_gives_every_text_of_the_window():
    cells = documented()
    missing = [f"{where}: {text}" for text, where in window_texts() if not any(text in cell for cell in cells)]
    assert not missing, "docs/window.md lacks:\n" + "\n".join(missing)


def test_no_text_of_the_window_names_another_platform():
    assert [f"{where}: {text}" for text, where in window_texts() if "Mac" in text] == []
