#include "transport/tunnel/splice.h"

namespace kelvoran::tunnel {
namespace {

using vadro_common::Stream;

constexpr auto IDLE_LIMIT = 1h;
constexpr auto WRITE_LIMIT = 120s;

struct Splice {
    Instant last_heard = Clock::now();
    std::optional<Error> ending{};

    Task<> copy(Stream& from, Stream& to, const char* when_it_ends) {
        while (auto bytes = (co_await from.next()).value_or(std::nullopt)) {
            last_heard = Clock::now();
            if (const auto sent = co_await to.send_bytes(std::move(*bytes)); !sent) co_return end(sent.error());
        }
        end(Error(when_it_ends));
    }

    Task<> await_silence() {
        while (Clock::now() < last_heard + IDLE_LIMIT) co_await rt::sleep_until(last_heard + IDLE_LIMIT);
        end(Error("Timeout"));
    }

    void end(Error reason) {
        if (!ending) ending = std::move(reason);
    }

    Task<> copy_both_ways(Stream& peer, Stream& socket) {
        co_await rt::first_of(copy(peer, socket, "Stream reset by the peer"),
                              copy(socket, peer, "Forward reset by the peer"));
    }
};

}  // namespace

Task<Error> splice(Stream& peer, Stream& socket) {
    for (Stream* stream : {&peer, &socket}) {
        stream->set_raw();
        stream->set_send_timeout(WRITE_LIMIT);
    }
    Splice splice;
    co_await rt::first_of(splice.copy_both_ways(peer, socket), splice.await_silence());
    co_return std::move(*splice.ending);
}

}  // namespace kelvoran::tunnel
