"""Every way from a controller to a host that it knows only by its id, through routers that do real NAT."""

import tomllib

import pytest

from harness import wait_until
from harness.servers import connect

NAT_TYPES = {"cone": 1, "symmetric": 2}
WEBSOCKET = {"allow-websocket": "Y"}


@pytest.fixture
def host_in(lab, servers):
    def start(site, **how):
        display = lab.display()
        display.fill("#2040c0")
        return servers.host(display=display, through=site.machine().through, **how)

    return start


@pytest.fixture
def controller_in(servers):
    return lambda site, **how: servers.device("controller", through=site.machine().through, **how)


def wait_for_nat_type(device, nat):
    settings = device.profile.file("2")
    wait_until(lambda: tomllib.loads(settings.read_text()).get("nat_type") == NAT_TYPES[nat], f"a {nat} NAT")


def way_of_session(controller, host):
    """Connects, sees that the link is sealed and carries the screen, and gives (direct, transport)."""
    connection = connect(controller, host)
    assert connection["secured"]
    controller.wait_for_colour((0x20, 0x40, 0xC0))
    return connection["direct"], connection["stream"]


@pytest.mark.parametrize("options", [{}, {"disable-udp": "Y"}], ids=["registered by udp", "registered by tcp"])
def test_punches_tcp_through_two_routers(internet, servers, host_in, controller_in, options):
    host, controller = host_in(internet.site(), options=options), controller_in(internet.site())
    wait_for_nat_type(host, "cone")
    wait_for_nat_type(controller, "cone")
    servers.relay.stop()
    assert way_of_session(controller, host) == (True, "TCP")
    assert servers.received("punch_hole_sent", id=host.id, nat_type="ASYMMETRIC", version="1.5.1")


def test_dials_the_local_address_behind_one_router(internet, servers, host_in, controller_in):
    home = internet.site("symmetric")
    assert way_of_session(controller_in(home), host_in(home)) == (True, "TCP")
    assert servers.received("local_addr") and not servers.received("relay_response")


@pytest.mark.parametrize("host_nat, controller_nat", [("symmetric", "cone"), ("cone", "symmetric")])
def test_goes_straight_to_the_relay_with_a_symmetric_nat(
    internet, servers, host_in, controller_in, host_nat, controller_nat
):
    host, controller = host_in(internet.site(host_nat)), controller_in(internet.site(controller_nat))
    wait_for_nat_type(host, host_nat)
    wait_for_nat_type(controller, controller_nat)
    assert way_of_session(controller, host) == (False, "Relay")
    assert not servers.received("punch_hole_sent") and not servers.received("request_relay")


def test_falls_back_to_the_relay_and_recovers(internet, servers, host_in, controller_in):
    office = internet.site()
    office.block_peers()
    host, controller = host_in(office), controller_in(internet.site())
    assert way_of_session(controller, host) == (False, "Relay")
    assert servers.received("punch_hole_sent") and servers.received("request_relay", id=host.id, secure=True)
    controller.process.wait_for_log("direct_failures updated to 1")

    office.heal()
    assert way_of_session(controller, host) == (True, "TCP")
    controller.process.wait_for_log("direct_failures updated to 0")


@pytest.mark.parametrize(
    "host_options, controller_options, transport, joined",
    [
        (WEBSOCKET, WEBSOCKET, "WebSocket", "websocket and websocket"),
        (WEBSOCKET, {}, "Relay", "tcp and websocket"),
        ({}, {"allow-direct": ""}, "Relay", "tcp and tcp"),
    ],
    ids=["websocket", "websocket host", "direct not allowed"],
)
def test_takes_the_relay_when_the_options_say_so(
    internet, servers, host_in, controller_in, host_options, controller_options, transport, joined
):
    host = host_in(internet.site(), options=host_options)
    controller = controller_in(internet.site(), options=controller_options)
    assert way_of_session(controller, host) == (False, transport)
    servers.relay.wait_for_log(f"joined {joined}")
