#include "transport/kcp/udp_punch.h"

#include "rt/timer.h"
#include "vadro_common/time_based_rand.h"

namespace kelvoran::kcp {
namespace {

using enum PunchDatagram::Kind;

constexpr ByteView PROBE_TAG = "VKQ?";
constexpr ByteView ACKNOWLEDGEMENT_TAG = "VKQ!";

constexpr auto PUNCH_LIMIT = 3s;
constexpr Duration FIRST_PROBE_INTERVAL = 20ms;
constexpr Duration LONGEST_PROBE_INTERVAL = 200ms;

class Punch {
public:
    Punch(SharedSocket socket, PunchUntil until) : socket_(std::move(socket)), until_(until) {}

    Task<Result<Bytes>> run() {
        discard_stale_datagrams();
        send_probe();
        auto deadline = rt::Deadline(start_ + PUNCH_LIMIT);
        while (!outcome_) {
            co_await rt::select(rt::on(deadline, [&] { give_up(); }), rt::on(next_probe_, [&] { send_probe(); }),
                                rt::on(*socket_, [&](auto received) { return handle(std::move(received)); }));
        }
        co_return std::move(*outcome_);
    }

private:
    /// What is already there could be taken for an answer.
    void discard_stale_datagrams() {
        DatagramBuffer buffer;
        while (receive_datagram(socket_, buffer).value_or(fail("drained"))) continue;
    }

    void send(const PunchDatagram& datagram) {
        Bytes bytes(datagram.kind == Probe ? PROBE_TAG : ACKNOWLEDGEMENT_TAG);
        rt::append_le(bytes, datagram.token);
        send_datagram(socket_, bytes);
    }

    void send_probe() {
        send({.kind = Probe, .token = token_});
        ++probes_sent_;
        next_probe_ = rt::Deadline::after(interval_);
        interval_ = std::min(interval_ * 3 / 2, LONGEST_PROBE_INTERVAL);
    }

    Task<> handle(Result<vadro_common::Datagram> received) {
        if (!received) {
            if (++recv_errors_ == 1) LOG_DEBUG("UDP punch recv error (treated as loss): {}", received.error());
            co_await rt::sleep(PAUSE_AFTER_ERROR);
        } else if (const auto datagram = parse_punch_datagram(received->bytes)) {
            handle_punch(*datagram);
        } else if (!received->bytes.empty()) {
            LOG_DEBUG("UDP punch confirmed by {} bytes of peer data in {}ms, {} probes sent", received->bytes.size(),
                      elapsed_millis(), probes_sent_);
            outcome_ = std::move(received->bytes);
        }
    }

    void handle_punch(const PunchDatagram& datagram) {
        if (datagram.kind == Probe) {
            ++probes_received_;
            return send({.kind = Acknowledgement, .token = datagram.token});
        }
        if (datagram.token != token_) return;
        acked_ = true;
        if (until_ == PunchUntil::PeerData) return;
        LOG_DEBUG("UDP punch confirmed in {}ms, {} probes sent, {} received", elapsed_millis(), probes_sent_,
                  probes_received_);
        outcome_ = Bytes();
    }

    void give_up() {
        outcome_ =
            fail("UDP punch is timed out, {} probes sent, {} probes received, acked: {}, {} recv errors absorbed",
                 probes_sent_, probes_received_, acked_, recv_errors_);
    }

    std::int64_t elapsed_millis() const { return rt::to_millis(Clock::now() - start_); }

    const SharedSocket socket_;
    const PunchUntil until_;
    const std::uint64_t token_ = std::uint64_t{vadro_common::time_based_rand()} << 32 | vadro_common::time_based_rand();
    const Instant start_ = Clock::now();
    Duration interval_ = FIRST_PROBE_INTERVAL;
    rt::Deadline next_probe_;
    std::uint32_t probes_sent_ = 0;
    std::uint32_t probes_received_ = 0;
    std::uint32_t recv_errors_ = 0;
    bool acked_ = false;
    std::optional<Result<Bytes>> outcome_;
};

}  // namespace

std::optional<PunchDatagram> parse_punch_datagram(ByteView datagram) {
    if (datagram.size() != PROBE_TAG.size() + sizeof(std::uint64_t)) return std::nullopt;
    const auto token = rt::load_le<std::uint64_t>(datagram.data() + PROBE_TAG.size());
    if (datagram.starts_with(PROBE_TAG)) return PunchDatagram{.kind = Probe, .token = token};
    if (datagram.starts_with(ACKNOWLEDGEMENT_TAG)) return PunchDatagram{.kind = Acknowledgement, .token = token};
    return std::nullopt;
}

Task<Result<Bytes>> punch_udp(SharedSocket socket, PunchUntil until) {
    Punch punch(std::move(socket), until);
    co_return co_await punch.run();
}

}  // namespace kelvoran::kcp
