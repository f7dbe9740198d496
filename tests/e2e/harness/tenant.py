import json
import secrets
import urllib.request

from stand_ins.control_plane import release_key


class Tenant:
    """The stand-in control plane, with one user. `update` changes what it holds while it runs."""

    email = "ada@example.com"
    password = "lovelace"

    def __init__(self, lab, port=21100, address="127.0.0.1", **state):
        self.url = f"http://{address}:{port}"
        self._file = lab.folder / f"control-plane-{port}.json"
        self._state = {"email": self.email, "password": self.password, "signing_seed": secrets.token_hex(32)}
        self.release_key = release_key(self._state["signing_seed"])
        self.update(**state)
        self.process = lab.stand_in("control_plane", self._file, "--address", address, "--port", port)

    def update(self, **state):
        self._state.update(state)
        draft = self._file.with_suffix(".new")
        draft.write_text(json.dumps(self._state))
        draft.replace(self._file)

    def enrol(self, profile, signed_in=False, local_options=None):
        """Makes this the control plane of an installation that has not started yet."""
        options = {"pavrinel-control-url": self.url, "pavrinel-release-key": self.release_key, **(local_options or {})}
        if signed_in:
            options["pavrinel-session-token"] = self._new_session()
        profile.set_local_options(options)
        return profile

    def enrol_with_token(self, lab, profile, token):
        """As `enrol`, with `token` stored as a session of the control plane would be: sealed."""
        self.enrol(profile)
        sealer = lab.device("sealer", profile=profile, internals=True)
        sealed = sealer.call("seal", token)
        sealer.process.stop()
        return self.enrol(profile, local_options={"pavrinel-session-token": sealed})

    def _new_session(self):
        def post(path, **body):
            direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
            return json.load(direct.open(f"{self.url}/api/v1/auth/{path}", json.dumps(body).encode()))

        answer = post("login", email=self.email, password=self.password)
        if "mfa_token" in answer:
            answer = post("mfa/totp/login", mfa_token=answer["mfa_token"], code=self._state["code"])
        return answer["token"]


def listed(profile, alias, online=True, status="active"):
    """An entry of the tenant's device list."""
    return {"kelvoran_id": profile.id, "alias": alias, "online": online, "status": status}
