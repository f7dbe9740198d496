#include "outside.h"

#include <fcntl.h>

#include <fstream>

namespace vadro_common {
namespace {

/// These proxies can't pick a port, so each test process gives them a loopback address that is its alone.
SocketAddr own_address(std::uint16_t port) {
    return {.ip = asio::ip::address_v4(0x7F400000U | static_cast<unsigned>(getpid())), .port = port};
}

}  // namespace

TcpListener loopback_listener() {
    return must(new_listener(*SocketAddr::parse("127.0.0.1:0"), Reuse::No));
}

std::string next_of(Stream& stream) {
    const auto received = block_on(rt::timeout(PATIENCE, stream.next()));
    return received ? received->value_or("(end)") : fmt::format("({})", received.error());
}

void expect_too_long(Stream& stream, std::string_view message) {
    const auto received = block_on(rt::timeout(PATIENCE, stream.next()));
    ASSERT_FALSE(received) << message;
    EXPECT_EQ(received.error().message(), message);
    EXPECT_TRUE(received.error().is(std::errc::message_size)) << message;
}

void expect_echo(Stream& stream) {
    for (const std::size_t size : {0, 5, 125, 126, 65'535, 65'536, 6'000'001}) {
        const auto packet = crypto::random_bytes(size);
        must(block_on(stream.send_raw(packet)));
        EXPECT_TRUE(next_of(stream) == packet) << size;
    }
}

Outside::Outside() {
    setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
}

Certificate Outside::certificate_for(const std::string& dns_name) {
    const Certificate made{.cert = folder_ / (dns_name + ".crt"), .key = folder_ / (dns_name + ".key")};
    support::run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", made.key});
    support::run({"openssl", "req", "-x509", "-key", made.key, "-out", made.cert, "-subj", "/CN=test", "-addext",
                  "subjectAltName=DNS:" + dns_name});
    return made;
}

void Outside::trust(const Certificate& certificate) {
    setenv("SSL_CERT_FILE", certificate.cert.c_str(), 1);
}

std::string Outside::start_server(std::vector<std::string> arguments) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) must<void>(fail(rt::os_error()));
    const rt::Fd output(ends[0]);
    arguments.insert(arguments.begin(), {"/usr/bin/python3", SERVERS_SCRIPT});
    children_.emplace_back(arguments, rt::Fd(ends[1]).get());
    std::string port;
    for (char digit = 0; read(output.get(), &digit, 1) == 1 && digit != '\n';) port += digit;
    return port;
}

SocketAddr Outside::start_tinyproxy() {
    const auto address = own_address(18888);
    const auto settings = fmt::format("Listen {}\nPort {}\nBasicAuth user secret\nLogLevel Critical\n",
                                      address.ip.to_string(), address.port);
    start_and_await({"tinyproxy", "-d", "-c", write_file("tinyproxy.conf", settings)}, address);
    return address;
}

SocketAddr Outside::start_dante() {
    const auto address = own_address(11080);
    const auto settings = fmt::format(
        "errorlog: stderr\n"
        "internal: {} port = {}\n"
        "external: 127.0.0.1\n"
        "clientmethod: none\n"
        "socksmethod: none\n"
        "client pass {{ from: 127.0.0.0/8 to: 0/0 }}\n"
        "socks pass {{ from: 127.0.0.0/8 to: 0/0 }}\n",
        address.ip.to_string(), address.port);
    start_and_await({"/usr/sbin/danted", "-f", write_file("dante.conf", settings), "-p", folder_ / "dante.pid"},
                    address);
    return address;
}

std::string Outside::write_file(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name) << text;
    return folder_ / name;
}

void Outside::start_and_await(const std::vector<std::string>& command, const SocketAddr& address) {
    children_.emplace_back(command);
    if (!support::eventually([&] { return block_on(connect_socket(address)).has_value(); })) {
        throw std::runtime_error(command[0] + " did not start");
    }
}

}  // namespace vadro_common
