"""The control-plane client, through the C boundary."""

import os
import subprocess
import time

import pytest

from harness.servers import Servers
from harness.tenant import Tenant

OPTIONS = {"relay-server": "127.0.0.1", "key": "the-server-key", "allow-direct": "Y", "max-fps": 30}
POLICY = {"relay-server": "127.0.0.1", "allow-direct": "Y", "max-fps": "30"}
RELAYS = [{"name": "east", "region": "cn", "public_addr": "127.0.0.1:21117", "status": "active"}]


@pytest.fixture
def tenant(lab):
    return Tenant(lab, options=OPTIONS, relays=RELAYS, devices=[{"kelvoran_id": "123456789"}])


def launch(lab, profile, url="", release_key=""):
    device = lab.device("device", profile=profile)
    device.zq_control_configure(url, release_key)
    return device


@pytest.fixture
def device(lab, tenant):
    return launch(lab, tenant.enrol(lab.profile("device"), signed_in=True))


def test_signs_in_with_a_code_and_keeps_the_token_sealed(lab, tenant):
    tenant.update(code="123456")
    device = launch(lab, lab.profile("device"), tenant.url + "/", tenant.release_key)
    assert device.zq_control_devices() == {"error": "not logged in"}
    assert device.zq_control_login("", tenant.email, "guess") == {"error": "wrong e-mail or password"}

    step = device.zq_control_login("", tenant.email, tenant.password)["mfa_token"]
    assert device.zq_control_login_mfa(step, "000000") == {"error": "wrong code"}
    assert not device.zq_control_logged_in()
    assert device.zq_control_login_mfa(step, "123456") == {"ok": True}
    assert '"session-' not in device.profile.file("_local").read_text()

    restarted = launch(lab, device.profile, tenant.url)
    assert restarted.zq_control_devices() == {"items": [{"kelvoran_id": "123456789"}]}
    restarted.zq_control_logout()
    assert not restarted.zq_control_logged_in()
    tenant.process.wait_for_log('/api/v1/auth/logout HTTP/1.1" 200')


LONGEST_TOKEN = 8192
# Within the largest answer taken, so that only the token is too long.
HUGE = (16 << 20) - 64


def padded_to(length):
    # The stand-in's session tokens are "session-" and 200 hexadecimal digits before their padding.
    return "x" * (length - 208)


def is_signed_out(device):
    local = device.profile.file("_local").read_text()
    return not device.zq_control_logged_in() and len(local) < 4096 and "session-token" not in local


@pytest.mark.parametrize(
    "padding, code, error",
    [
        (padded_to(HUGE), None, f"the control plane's session token is longer than {LONGEST_TOKEN} bytes"),
        (padded_to(LONGEST_TOKEN + 1), None, f"the control plane's session token is longer than {LONGEST_TOKEN} bytes"),
        (" and more", None, "the control plane's session token holds characters that a request cannot carry"),
        ("\u00e9", None, "the control plane's session token holds characters that a request cannot carry"),
        ("x" * HUGE, "123456", f"the control plane's sign-in token is longer than {LONGEST_TOKEN} bytes"),
    ],
    ids=["huge", "just over", "space", "not ascii", "huge second step"],
)
def test_a_token_that_no_request_could_carry_is_refused_and_not_kept(lab, tenant, padding, code, error):
    tenant.update(padding=padding, code=code)
    device = launch(lab, tenant.enrol(lab.profile("device")))
    assert device.zq_control_login("", tenant.email, tenant.password) == {"error": error}
    assert is_signed_out(device)

    tenant.update(padding="", code=None)
    assert device.zq_control_login("", tenant.email, tenant.password) == {"ok": True}
    assert "items" in device.zq_control_devices()


def test_the_longest_token_is_kept_and_used(lab, tenant):
    tenant.update(padding=padded_to(LONGEST_TOKEN))
    device = launch(lab, tenant.enrol(lab.profile("device")))
    assert device.zq_control_login("", tenant.email, tenant.password) == {"ok": True}
    device.process.stop()

    restarted = launch(lab, device.profile)
    assert restarted.zq_control_devices() == {"items": [{"kelvoran_id": "123456789"}]}


def test_a_stored_token_that_no_request_could_carry_is_dropped_at_start(lab, tenant):
    # A file that the token made too large to read whole is damaged, which the window's test shows.
    profile = tenant.enrol_with_token(lab, lab.profile("device"), "session-" + padded_to(4 * LONGEST_TOKEN))
    assert profile.file("_local").stat().st_size > 4 * LONGEST_TOKEN
    device = launch(lab, profile)
    assert is_signed_out(device)
    device.process.wait_for_log("Signing out: the stored session token is longer than 8192 bytes")

    assert device.zq_control_login("", tenant.email, tenant.password) == {"ok": True}
    assert device.zq_control_devices() == {"items": [{"kelvoran_id": "123456789"}]}
    tenant.process.wait_for_log('GET /api/v1/devices?limit=200 HTTP/1.1" 200')


def test_a_plain_token_is_accepted_and_a_rejected_one_signs_out(tenant, device):
    assert "items" in device.zq_control_devices()
    assert '"session-' not in device.profile.file("_local").read_text()
    tenant.update(epoch=2)
    assert device.zq_control_pull() == {"error": "the session has expired"}
    assert not device.zq_control_logged_in()


def test_a_pull_is_applied_kept_and_replaced_whole(lab, tenant, device):
    assert (device.zq_control_policy(), device.zq_control_relays()) == ({}, [])
    assert device.zq_control_pull() == {"changed": True, "relays": RELAYS, "revisions": {"client-config": 1}}
    assert not device.zq_control_pull()["changed"]
    device.zq_set_option("allow-direct", "N")
    device.process.stop()

    restarted = launch(lab, device.profile)
    assert (restarted.zq_control_policy(), restarted.zq_control_relays()) == (POLICY, RELAYS)
    assert 'allow-direct = "Y"' in device.profile.file("2").read_text().replace("'", '"')

    tenant.update(options={"relay-server": "127.0.0.2"})
    assert restarted.zq_control_pull()["changed"]
    assert "allow-direct" not in device.profile.file("2").read_text()


def test_a_running_host_follows_a_pull_to_another_server(lab, tenant, device):
    old, new = Servers(lab, "127.0.0.2"), Servers(lab, "127.0.0.3")
    for servers in (old, new):
        tenant.update(options={**servers.options, "av1-test": "N"})
        device.zq_control_pull()
        device.start_host()
        servers.wait_for("register_pk")


@pytest.mark.parametrize(
    "change, error",
    [
        ({"tamper": "signature"}, "manifest signature does not verify"),
        ({"tamper": "unsigned"}, "manifest is not signed"),
        ({"tamper": "artifact"}, "config artifact does not match its checksum"),
        ({"options": []}, "config artifact has no options"),
        ({"options": None}, "the control plane has no client configuration"),
        ({"relays": RELAYS * 257}, "the control plane's relay list holds more than 256 entries"),
        (
            {"relays": [{**RELAYS[0], "name": "x" * 4096}]},
            "an entry of the control plane's relay list is longer than 4096 bytes",
        ),
        pytest.param(
            {"options": {"relay-server": "planted", "whitelist": "x" * 4_500_000}},
            "Failed to write configuration file: the settings would be larger than the file may be (4 MB)",
            marks=pytest.mark.logs_errors("Failed to store config '.*': Failed to write configuration file: the settings"),
            id="too-large-to-keep",
        ),
    ],
)
def test_a_failed_pull_keeps_the_last_good_configuration(tenant, device, change, error):
    device.zq_control_pull()
    snapshot = (device.profile.folder / "client-config.json").read_bytes()
    tenant.update(**{"options": {"relay-server": "planted"}, **change})

    assert device.zq_control_pull() == {"error": error}
    assert device.zq_control_policy() == POLICY
    assert (device.profile.folder / "client-config.json").read_bytes() == snapshot
    assert "planted" not in device.profile.file("2").read_text()


def test_only_the_signed_parts_of_a_configuration_are_kept(tenant, device):
    tenant.update(tamper="padded", relays=RELAYS * 256)
    assert device.zq_control_pull()["relays"] == RELAYS * 256
    assert (device.profile.folder / "client-config.json").stat().st_size < 64 << 10


@pytest.mark.parametrize(
    "devices, error",
    [
        ([{"kelvoran_id": "123456789"}] * 201, "the control plane's device list holds more than 200 entries"),
        ([{"kelvoran_id": "123456789", "alias": "x" * 4096}], "an entry of the control plane's device list is longer"),
    ],
)
def test_a_device_list_beyond_its_bounds_is_refused(tenant, device, devices, error):
    assert len(device.zq_control_devices()["items"]) == 1
    tenant.update(devices=devices)
    assert error in device.zq_control_devices()["error"]


def test_an_edited_snapshot_is_not_applied(lab, device):
    device.zq_control_pull()
    snapshot = device.profile.folder / "client-config.json"
    snapshot.write_text(snapshot.read_text().replace("the-server-key", "planted"))
    assert launch(lab, device.profile).zq_control_policy() == {}
    assert "planted" not in device.profile.file("2").read_text()


@pytest.mark.parametrize(
    "make, reason, kept",
    [
        (lambda file: file.symlink_to("/dev/zero"), "Not a regular file", 0),
        (os.mkfifo, "Not a regular file", 0),
        (lambda file: file.write_bytes(b" " * (300 << 20)), "Larger than 4 MB", 1),
        (lambda file: file.write_text('{"envelope": {"manifest": "'), "Bad JSON data", 1),
    ],
    ids=["linked-to-dev-zero", "fifo", "300-mb-of-spaces", "cut"],
)
def test_a_snapshot_that_does_not_read_is_kept_beside_and_pulled_again(lab, device, make, reason, kept):
    assert device.zq_control_pull()["changed"]
    device.process.stop()
    snapshot = device.profile.folder / "client-config.json"
    snapshot.unlink()
    make(snapshot)

    # Under a bound on its memory, so that a reader without a bound fails instead of taking the machine's.
    began = time.monotonic()
    restarted = lab.device("device", profile=device.profile, through=["prlimit", f"--as={3 * 2**30}", "--"])
    restarted.zq_control_configure("", "")
    assert time.monotonic() - began < 10
    assert restarted.process.peak_mb() < 200
    log = restarted.process.log()
    assert f"Ignoring the stored client configuration '{snapshot}': {reason}; " in log
    copies = list(device.profile.folder.glob("client-config.json.damaged-*"))
    assert len(copies) == kept
    for copy in copies:
        assert f"kept as '{copy}'" in log
        assert oct(copy.stat().st_mode & 0o777) == "0o600"

    assert restarted.zq_control_pull()["changed"]
    assert (restarted.zq_control_policy(), restarted.zq_control_relays()) == (POLICY, RELAYS)
    assert snapshot.is_file() and not snapshot.is_symlink()


def test_settings_are_checked_and_a_change_signs_out(tenant, device):
    save = device.zq_control_set_settings
    assert "must start with http://" in save("ftp://x", "", "")["error"]
    assert "base64 Ed25519" in save("", "c2hvcnQ=", "")["error"]
    assert save(f" {tenant.url}/ ", tenant.release_key, "") == {"logged_out": False}
    assert device.zq_control_logged_in()

    assert save(tenant.url, "", "") == {"logged_out": True}
    assert not device.zq_control_logged_in()
    device.zq_control_login("", tenant.email, tenant.password)
    assert device.zq_control_pull() == {"error": "release public key is not configured"}


def test_the_administrators_file_outranks_the_user(lab, tenant):
    layer = lab.folder / "etc"
    (layer / "pavrinel").mkdir(parents=True)
    (layer / "pavrinel/pavrinel.toml").write_text('url = "https://fixed.invalid/"\n')
    # Each test has its own view of the file system, so the machine's /etc stays as it is.
    subprocess.check_call(["mount", "-t", "overlay", "-o", f"lowerdir={layer}:/etc", "none", "/etc"])
    try:
        settings = launch(lab, tenant.enrol(lab.profile("device"))).zq_control_settings("built-in")
    finally:
        subprocess.check_call(["umount", "--lazy", "/etc"])
    assert settings["url"] == {"user": tenant.url, "effective": "https://fixed.invalid", "locked": True}
    assert settings["tenant"] == {"user": "", "effective": "built-in", "locked": False}
