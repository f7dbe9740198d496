"""Time-based codes, as an authenticator application would make them."""

import hmac
import json
import struct
import time

TOTP_SECRET = "12345678901234567890"


def current_code():
    mac = hmac.digest(TOTP_SECRET.encode(), struct.pack(">Q", int(time.time()) // 30), "sha1")
    return f"{(struct.unpack_from('>I', mac, mac[-1] & 15)[0] & 0x7FFFFFFF) % 10**6:06}"


def require_second_factor(host):
    """`host` must have been started with `internals`."""
    sealed = list(host.call("seal", TOTP_SECRET).encode())
    host.zq_set_option("2fa", json.dumps({"name": "me", "secret": sealed, "digits": 6, "created_at": 0}))
