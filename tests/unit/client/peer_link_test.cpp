#include <gtest/gtest.h>

#include "base/message.h"
#include "client/io_loop/peer_link.h"
#include "support/support.h"
#include "vadro_common/wire.h"

namespace kelvoran::client {
namespace {

using vadro_common::Arrival;
using vadro_common::Attempt;
using vadro_common::PacketTransport;
using vadro_common::TransportKind;

/// A transport whose peer takes packets only while `reading`.
class Wire final : public PacketTransport {
public:
    TransportKind kind() const override { return TransportKind::Tcp; }
    Attempt<Arrival> receive() override { return std::nullopt; }
    void watch_receive(const rt::Waker&) override {}
    void queue(Bytes packet) override { queued.push_back(std::move(packet)); }
    Attempt<> flush() override {
        if (!reading && !queued.empty()) return std::nullopt;
        for (Bytes& packet : queued) taken.push_back(std::move(packet));
        queued.clear();
        return ok();
    }
    void watch_flush(const rt::Waker&) override {}
    void set_max_packet_length(std::size_t) override {}

    bool reading = true;
    std::vector<Bytes> queued;
    std::vector<Bytes> taken;
};

vadro::Message probe(std::int64_t time) {
    vadro::Message message;
    message.mutable_test_delay()->set_time(time);
    return message;
}

class Link : public testing::Test {
protected:
    Link() {
        auto wire = std::make_unique<Wire>();
        wire_ = wire.get();
        vadro_common::Stream stream(std::move(wire), {});
        support::must(stream.set_negotiated_key(key_, vadro_common::Role::Initiator, {}));
        link_.emplace(Connection{.stream = std::move(stream)});
    }

    /// What the host has read so far, opened in order.
    std::vector<std::string> read() {
        std::vector<std::string> texts;
        for (const Bytes& packet : std::exchange(wire_->taken, {})) {
            const auto message = vadro_common::parse_from_bytes<vadro::Message>(support::must(opener_.dec(packet)));
            texts.push_back(support::must(message).ShortDebugString());
        }
        return texts;
    }

    vadro_common::crypto::Key key_{};
    vadro_common::Encrypt opener_{key_};
    Wire* wire_ = nullptr;
    std::optional<PeerLink> link_;
};

TEST_F(Link, AHostThatStopsReadingIsOwedOnlyItsNewestProbe) {
    link_->answer_probe(probe(1));
    EXPECT_EQ(read(), std::vector<std::string>{"test_delay { time: 1 }"});

    wire_->reading = false;
    vadro::Message clipboard;
    clipboard.mutable_clipboard()->set_content("copied");
    link_->send(clipboard);
    for (int time = 2; time <= 10'000; ++time) link_->answer_probe(probe(time));
    vadro::Message key;
    key.mutable_key_event()->set_chr(97);
    link_->send(key);
    EXPECT_EQ(wire_->queued.size(), 2) << "what the user does still goes out, and in order";

    wire_->reading = true;
    EXPECT_FALSE(link_->take());
    EXPECT_EQ(read(), (std::vector<std::string>{"clipboard { content: \"copied\" }", "key_event { chr: 97 }",
                                                "test_delay { time: 10000 }"}));
    EXPECT_FALSE(link_->is_congested());

    link_->answer_probe(probe(10'001));
    EXPECT_EQ(read(), std::vector<std::string>{"test_delay { time: 10001 }"});
}

}  // namespace
}  // namespace kelvoran::client
