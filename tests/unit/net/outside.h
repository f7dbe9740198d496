// What lies outside the code under test: the user's settings, and servers and proxies that are not ours.
#pragma once

#include <gmock/gmock.h>

#include <list>

#include "support/support.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/keys.h"
#include "vadro_common/net/socket_client.h"

namespace vadro_common {

using config::Config;
using rt::block_on;
using support::error_of;
using support::must;
using testing::HasSubstr;
using testing::StartsWith;
namespace keys = config::keys;

/// Only a failing test reaches it.
inline constexpr Duration PATIENCE = 60s;
/// For what is meant to time out.
inline constexpr Duration MOMENT = 30ms;

TcpListener loopback_listener();

/// A packet, or else what came instead: "(end)" or the error in brackets.
std::string next_of(Stream& stream);

/// Expects the next packet to fail with `message`, and to be told by its code as longer than the stream takes, as every
/// transport tells it: that is how a host knows to say why it ends the session.
void expect_too_long(Stream& stream, std::string_view message);

/// Sends packets of every size class and expects each back.
void expect_echo(Stream& stream);

struct Certificate {
    std::string cert;
    std::string key;
};

/// Gives the test empty settings, and ends the programs that it started.
class Outside : public testing::Test {
protected:
    Outside();

    /// Self-signed.
    Certificate certificate_for(const std::string& dns_name);
    /// Makes it a root of the system's store. It must come before the test's first use of TLS.
    static void trust(const Certificate& certificate);

    /// Runs servers.py, and gives the port on which it listens at 127.0.0.1.
    std::string start_server(std::vector<std::string> arguments);

    /// Wants the login "user" with the password "secret".
    SocketAddr start_tinyproxy();
    SocketAddr start_dante();

private:
    std::string write_file(const std::string& name, const std::string& text);
    void start_and_await(const std::vector<std::string>& command, const SocketAddr& address);

    support::TempDir folder_;
    std::list<support::Child> children_;
};

}  // namespace vadro_common
