"""Time-based codes, as an authenticator application would make them."""

import hmac
import json
import struct
import time

TOTP_SECRET = "12345678901234567890"


def code_of(step):
    mac = hmac.digest(TOTP_SECRET.encode(), struct.pack(">Q", step), "sha1")
    return f"{(struct.unpack_from('>I', mac, mac[-1] & 15)[0] & 0x7FFFFFFF) % 10**6:06}"


def current_code():
    return code_of(int(time.time()) // 30)


def fresh_codes():
    """Codes that the host takes once each: the next, the current and the last step's, then one every 30 s."""
    spent = set()
    while True:
        now, into_step = divmod(time.time(), 30)
        # The last step's code, only while the host takes it for some time yet.
        steps = [int(now) + 1, int(now)] + ([int(now) - 1] if into_step < 20 else [])
        fresh = [step for step in steps if step not in spent]
        if not fresh:
            time.sleep(1)
            continue
        spent.add(fresh[0])
        yield code_of(fresh[0])


def require_second_factor(host):
    """`host` must have been started with `internals`."""
    sealed = list(host.call("seal", TOTP_SECRET).encode())
    host.zq_set_option("2fa", json.dumps({"name": "me", "secret": sealed, "digits": 6, "created_at": 0}))
