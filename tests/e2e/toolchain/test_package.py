"""The .deb that ./dev package makes: what it installs, and that it says under which licence."""

import os
import re
import subprocess

import pytest

from harness import BUILD

pytestmark = pytest.mark.skipif(bool(os.environ.get("PAVRINEL_SANITIZED")),
                                reason="the package is made from the plain build")

COPYRIGHT = "./usr/share/doc/pavrinel/copyright"


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    folder = tmp_path_factory.mktemp("package")
    subprocess.run(["cpack", "--config", BUILD / "CPackConfig.cmake", "-B", folder], check=True,
                   stdout=subprocess.DEVNULL)
    return next(folder.glob("*.deb"))


def paragraphs(text):
    """The fields of each paragraph of a Debian control file, with continuation lines joined by line feeds."""
    found = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields = {}
        for line in block.splitlines():
            if line[:1].isspace():
                fields[name] += "\n" + line.strip()
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        found.append(fields)
    return found


def test_it_installs_the_bundle_its_menu_entry_and_its_licence(package):
    listing = subprocess.check_output(["dpkg-deb", "-c", package], text=True)
    modes = {line.split()[-1]: line.split()[0] for line in listing.splitlines()}
    assert modes.get("./opt/Pavrinel/bin/pavrinel") == "-rwxr-xr-x"
    for path in ("./opt/Pavrinel/lib/libkelvoran.so", "./usr/share/applications/pavrinel.desktop", COPYRIGHT):
        assert modes.get(path) == "-rw-r--r--", path


def test_the_licence_is_in_the_machine_readable_form(package):
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", package], check=True, capture_output=True).stdout
    copyright = subprocess.run(["tar", "-xO", COPYRIGHT], input=tar, check=True, capture_output=True).stdout.decode()
    header, *rest = paragraphs(copyright)
    assert header["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    assert header["Upstream-Name"] == "Pavrinel"

    files = [paragraph for paragraph in rest if "Files" in paragraph]
    licences = {paragraph["License"].split("\n")[0]: paragraph["License"] for paragraph in rest if "Files" not in paragraph}
    assert [paragraph["Files"] for paragraph in files] == ["*"]
    assert files[0]["Copyright"]
    # Each licence that a Files paragraph names without its text has a paragraph of its own that gives it.
    for paragraph in files:
        assert "\n" in licences[paragraph["License"]]
    assert "/usr/share/common-licenses/GPL-2" in licences["GPL-2+"]
