// Both ends of a session in one process, through the stand-in relays.
#include <fcntl.h>
#include <gmock/gmock.h>

#include <fstream>

#include "pavrinel-h2/pinned_root.h"
#include "pavrinel-h2/pool.h"
#include "pavrinel-quic/client.h"
#include "pavrinel-quic/queues.h"
#include "rt/file.h"
#include "rt/job.h"
#include "rt/text.h"
#include "support/temp_config.h"
#include "transport/relay/controller_leg.h"
#include "transport/relay/host_leg.h"
#include "vadro_common/config/config.h"

namespace kelvoran::relay {
namespace {

using rt::block_on;
using support::error_of;
using support::must;
using testing::HasSubstr;
using vadro_common::Role;
using vadro_common::Stream;
using vadro_common::config::Config;
namespace crypto = vadro_common::crypto;

constexpr char KEY[] = "the servers' key";
constexpr char NAME[] = "pavrinel-relay";

struct Certificate {
    std::string cert;
    std::string key;
};

struct Ends {
    Stream host;
    Stream controller;
};

std::string next_of(Stream& stream) {
    const auto received = block_on(rt::timeout(60s, stream.next()));
    return received ? received->value_or("(end)") : "(" + received.error().message() + ")";
}

void expect_passes(Stream& from, Stream& to, const Bytes& packet) {
    rt::Job<Result<>> sending(from.send_raw(packet));
    EXPECT_TRUE(next_of(to) == packet) << packet.size();
    must(block_on(rt::next(sending)));
}

class Relays : public testing::Test {
protected:
    Certificate certificate_for(const std::string& subject) {
        const std::string stem = folder_ / std::to_string(++certificates_);
        const Certificate made{.cert = stem + ".crt", .key = stem + ".key"};
        support::run(
            {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", made.key});
        support::run({"openssl", "req", "-x509", "-key", made.key, "-out", made.cert, "-subj", "/CN=test", "-addext",
                      "subjectAltName=" + subject});
        return made;
    }

    /// Replaces the relay that ran before, and sets the options that lead to the new one.
    SocketAddr start(bool quic, const Certificate& shown, const SocketAddr& at = *SocketAddr::parse("127.0.0.1:0")) {
        relay_.reset();
        std::vector<std::string> command{"/usr/bin/python3", "-u", H2_RELAY};
        if (quic) command = {QUIC_RELAY};
        command.insert(command.end(), {at.to_string(), shown.cert, shown.key, KEY});
        const rt::Fd output(::open((folder_ / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        relay_.emplace(command, output.get());
        EXPECT_TRUE(support::eventually([this] { return log().contains('\n'); }));

        const std::string address(rt::trim(log().substr(sizeof "ready at")));
        Config::set_option(quic ? "relay-quic-server" : "relay-h2-server", address);
        Config::set_option("relay-quic-cert", shown.cert);
        Config::set_option("relay-h2-cert", shown.cert);
        Config::set_option("relay-h2-key", shown.key);
        return SocketAddr::parse(address).value();
    }

    static Ends meet(bool quic, const std::string& uuid) {
        const Ticket ticket{.uuid = uuid, .key = KEY};
        auto leg = block_on(HostLeg::reach({.quic = quic, .h2 = !quic}, ticket)).value();
        Ends ends{must(block_on(leg.open())), must(block_on(join(leg.reached(), ticket, "peer")))};
        const auto key = crypto::random<crypto::Key>();
        must(ends.host.set_negotiated_key(key, Role::Responder, {}));
        must(ends.controller.set_negotiated_key(key, Role::Initiator, {}));
        return ends;
    }

    std::string log() const { return must(rt::read_file(folder_ / "log")); }

    std::size_t connections() const {
        const std::string lines = log();
        return std::ranges::count_if(rt::split(lines, '\n'), [](auto line) { return line.starts_with("connection"); });
    }

    support::TempConfig config_;
    support::TempDir folder_;
    int certificates_ = 0;
    const Certificate certificate_ = certificate_for(std::string("DNS:") + NAME);
    std::optional<support::Child> relay_;
};

class EachRelay : public Relays, public testing::WithParamInterface<bool> {
protected:
    const bool quic_ = GetParam();

    /// Why a client that trusts `root` and expects `name` doesn't get in.
    std::string failure_of(const SocketAddr& relay, const Certificate& root, const std::string& name) const {
        if (quic_) return error_of(block_on(must(quic::Client::with_roots(root.cert)).connect(relay, name)));
        const auto pool = must(h2::H2Pool::with_roots(must(h2::read_pinned_root(root.cert, root.key)), name));
        return error_of(block_on(pool->open(relay, name, KEY)));
    }
};

INSTANTIATE_TEST_SUITE_P(, EachRelay, testing::Bool(), [](const auto& info) { return info.param ? "Quic" : "H2"; });

TEST_P(EachRelay, CarriesASealedSessionUpToItsLastWords) {
    start(quic_, certificate_);
    auto [host, controller] = meet(quic_, "session");
    // The largest is more than any window or buffer on the way.
    for (const std::size_t size : {2, 1200, 70'000, 12'000'000}) {
        expect_passes(host, controller, crypto::random_bytes(size));
        expect_passes(controller, host, crypto::random_bytes(size));
    }

    const Bytes last_words = crypto::random_bytes(50'000);
    must(block_on(Stream(std::move(host)).send_raw(last_words)));
    EXPECT_TRUE(next_of(controller) == last_words);
    EXPECT_EQ(next_of(controller), "(end)");
}

TEST_P(EachRelay, MustShowATrustedCertificateForTheExpectedName) {
    auto relay = start(quic_, certificate_);
    EXPECT_EQ(failure_of(relay, certificate_, NAME), "(success)");
    EXPECT_THAT(failure_of(relay, certificate_for(std::string("DNS:") + NAME), NAME), HasSubstr("certificate"));
    EXPECT_THAT(failure_of(relay, certificate_, "another-relay"), HasSubstr("certificate"));
    EXPECT_THAT(failure_of(relay, certificate_, "127.0.0.1"), HasSubstr("certificate"));

    const auto by_address = certificate_for("IP:127.0.0.1,IP:::1");
    relay = start(quic_, by_address);
    EXPECT_EQ(failure_of(relay, by_address, "127.0.0.1"), "(success)");
    EXPECT_EQ(failure_of(relay, by_address, "::1"), "(success)");
}

TEST_P(EachRelay, ThatDiesFailsItsStreams) {
    start(quic_, certificate_);
    auto [host, controller] = meet(quic_, "session");
    expect_passes(host, controller, "hello");
    relay_.reset();
    EXPECT_THAT(next_of(controller), HasSubstr(quic_ ? "timed out" : "os error"));
    EXPECT_THAT(error_of(block_on(controller.send_raw("anyone?"))), HasSubstr(quic_ ? "timed out" : "os error"));
}

TEST_P(EachRelay, ThatNeverAnswersIsGivenUp) {
    start(quic_, certificate_);
    relay_->stop();
    EXPECT_FALSE(block_on(HostLeg::reach({.quic = quic_, .h2 = !quic_}, {.uuid = "session", .key = KEY})));
    relay_->resume();
}

// The relay's threads serve on until the one that takes the signal has been scheduled, which on a busy machine can
// outlast a handshake.
TEST(Child, HasStoppedAllItsThreadsWhenStopReturns) {
    const support::TempDir folder;
    const auto output = folder / "output";
    const auto printed = [&] { return must(rt::read_file(output)); };
    const rt::Fd written(::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    support::Child child({SLOW_TO_STOP}, written.get());
    ASSERT_TRUE(support::eventually([&] { return printed().contains("waiting"); }));

    child.stop();
    const std::size_t at_stop = printed().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(printed().size(), at_stop) << "a thread ran on";

    child.resume();
    EXPECT_TRUE(support::eventually([&] { return printed().size() > at_stop; }));
}

TEST_F(Relays, H2SessionsShareAConnectionWithoutDependingOnEachOther) {
    start(false, certificate_);
    std::optional<Ends> opener = meet(false, "opener");
    auto stalled = meet(false, "stalled");
    auto busy = meet(false, "busy");

    const Bytes unread = crypto::random_bytes(1'000'000);
    rt::Job<Result<>> sending(stalled.host.send_raw(unread));
    opener.reset();
    for (int round = 0; round < 5; ++round) expect_passes(busy.host, busy.controller, crypto::random_bytes(300'000));
    EXPECT_FALSE(sending.take()) << "a reader that has stopped must hold its writer back";

    EXPECT_TRUE(next_of(stalled.controller) == unread);
    must(block_on(rt::next(sending)));
    EXPECT_EQ(connections(), 1);
}

TEST_F(Relays, TheH2PoolTriesOnceMoreOnANewConnection) {
    const auto relay = start(false, certificate_);
    const auto pool =
        must(h2::H2Pool::with_roots(must(h2::read_pinned_root(certificate_.cert, certificate_.key)), NAME));
    must(block_on(pool->open(relay, "first", KEY)));

    start(false, certificate_, relay);
    must(block_on(pool->open(relay, "second", KEY)));
    EXPECT_EQ(error_of(block_on(pool->open(relay, "a\nb", KEY))), "failed to parse header value");
    EXPECT_EQ(connections(), 1);

    EXPECT_EQ(error_of(block_on(pool->open(relay, "third", ""))), "h2 relay status 403 Forbidden");
    EXPECT_EQ(connections(), 2);
}

TEST_F(Relays, ThePinnedRootIsTheFirstCertificateBesideAKey) {
    const auto& [cert, key] = certificate_;
    const auto both = folder_ / "both.pem";
    std::ofstream(both) << must(rt::read_file(key)) << must(rt::read_file(cert))
                        << must(rt::read_file(certificate_for("DNS:other").cert));
    EXPECT_EQ(must(h2::read_pinned_root(both, both)), must(h2::read_pinned_root(cert, key)));

    EXPECT_EQ(error_of(h2::read_pinned_root(key, key)), "no certificate in cert_pem");
    EXPECT_EQ(error_of(h2::read_pinned_root(cert, cert)), "no PKCS8 key in key_pem");
    EXPECT_THAT(error_of(h2::read_pinned_root(folder_ / "missing", key)), HasSubstr("No such file"));
    EXPECT_EQ(error_of(h2::H2Pool::with_roots("", "no name")), "invalid dns name");
}

TEST_F(Relays, QuicCarriesDatagramsBesideTheStreamAndOutlastsSilence) {
    start(true, certificate_);
    auto [host, controller] = meet(true, "a");
    const auto out = relay_quic::datagrams_of(host).value();
    const auto in = relay_quic::datagrams_of(controller).value();
    EXPECT_EQ(quic::flow_id("a"), 0xAF63'DC4C'8601'EC8C);
    EXPECT_GE(out.max_payload(), 1100);
    EXPECT_FALSE(out.send(Bytes(1500, 'x')));

    // Longer than the idle timeout.
    std::this_thread::sleep_for(10s);
    expect_passes(controller, host, "still here");
    for (const Bytes& payload : {Bytes(), crypto::random_bytes(1100)}) {
        ASSERT_TRUE(out.send(payload));
        EXPECT_EQ(must(block_on(rt::timeout(60s, rt::next(in)))), payload);
    }
}

TEST_F(Relays, TheQuicRelayHeaderHoldsNoLongerTextsThanItCanCount) {
    start(true, certificate_);
    auto [host, controller] = meet(true, std::string(128, 'u'));
    expect_passes(host, controller, "hello");
    const auto joined = block_on(join({.quic = true}, {.uuid = std::string(129, 'u'), .key = KEY}, "peer"));
    EXPECT_EQ(error_of(joined), "relay header too large");
}

TEST(DatagramQueue, DropsTheOldestWhenItIsFull) {
    quic::DatagramQueue queue(6);
    for (const auto* datagram : {"aa", "bb", "cc", "ddd"}) queue.push(datagram);
    EXPECT_EQ(queue.pop(), "cc");
    EXPECT_EQ(queue.pop(), "ddd");
    EXPECT_TRUE(queue.empty());
}

TEST(RelayRequest, AsksForQuicUnlessItWasLostInTheLastFiveMinutes) {
    const support::TempConfig config;
    const Instant now = Clock::now();
    EXPECT_EQ(wanted_relay("relay", now).to_string(), "relay");
    Config::set_option("relay-h2", "Y");
    Config::set_option("relay-quic", "Y");
    EXPECT_EQ(wanted_relay("relay", now).to_string(), "quic://h2://relay");
    EXPECT_EQ(wanted_relay("h2://relay", now).to_string(), "quic://h2://relay");
    note_quic_loss(now);
    EXPECT_EQ(wanted_relay("relay", now + 299s).to_string(), "h2://relay");
    EXPECT_EQ(wanted_relay("relay", now + 300s).to_string(), "quic://h2://relay");
}

}  // namespace
}  // namespace kelvoran::relay
