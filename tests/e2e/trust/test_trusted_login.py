"""A real controller earns a real host's trust with a second factor, and then needs none."""

from harness.peer import direct_host
from harness.second_factor import current_code, require_second_factor

SEALED_PORT = 4000


def test_logs_in_with_a_code_and_then_without(lab):
    host = direct_host(lab, password="secret", display=lab.display(), internals=True)
    require_second_factor(host)
    host_key = host.call("listen_securely", SEALED_PORT)

    def connect(controller):
        controller.call("start_sealed_session", host.id, "secret", f"127.0.0.1:{SEALED_PORT}", host_key)
        controller.next_event("connection", secured=True)

    controller = lab.device("controller", internals=True)
    connect(controller)
    controller.next_event("msgbox", type="input-2fa")
    controller.call("answer_second_factor", current_code(), True)
    controller.next_event("connected")
    controller.process.stop()

    restarted = lab.device("controller", profile=controller.profile, internals=True)
    connect(restarted)
    restarted.next_event("connected")
    assert not restarted.seen("msgbox", type="input-2fa")

    # The same host under a plain link could be anyone, so it is not shown the credential.
    restarted.zq_session_start("127.0.0.1", "secret")
    restarted.next_event("msgbox", type="input-2fa")

    assert host.zq_agent_set_password("another") and host.zq_agent_set_password("secret")
    connect(restarted)
    restarted.next_event("msgbox", type="input-2fa")
