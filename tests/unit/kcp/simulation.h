// Two endpoints on a bad network, in simulated time. It jumps from one event to the next, so a wake-up that an
// endpoint forgets to ask for shows as a stall.
#pragma once

#include <functional>
#include <map>
#include <random>

#include "korvil/endpoint.h"

struct Weather {
    double loss = 0;
    double duplication = 0;
    Duration delay = 10ms;
    /// Added at random to each datagram's delay, which reorders them.
    Duration jitter{};
    /// The time that the bottleneck takes for each datagram. Its queue has no end.
    Duration spacing{};
};

class Simulation {
public:
    struct Side {
        korvil::KcpEndpoint endpoint;
        std::shared_ptr<korvil::KcpConnection> connection{};
        std::size_t datagrams_sent = 0;
        Instant line_free_at{};
    };

    explicit Simulation(const korvil::KcpConfig& config = {}) : a{{config, now}}, b{{config, now}} {}

    /// `a` connects and `b` accepts.
    bool open() {
        a.connection = a.endpoint.connect(now);
        return run_until([&] {
            if (!b.connection) b.connection = b.endpoint.accept(now);
            return b.connection != nullptr;
        });
    }

    /// `done` is asked after every event, and may read and write.
    bool run_until(const std::function<bool()>& done, Duration limit = 10min) {
        const auto end = now + limit;
        while (!done()) {
            send(a, b);
            send(b, a);
            if (done()) break;
            auto next = std::min(a.endpoint.next_wakeup(), b.endpoint.next_wakeup());
            if (!on_the_way_.empty()) next = std::min(next, on_the_way_.begin()->first);
            now = std::clamp(next, now, end);
            if (next > end) return false;
            deliver();
        }
        return true;
    }

    void run_for(Duration span) {
        run_until([] { return false; }, span);
    }

    Instant now = Instant() + 1h;
    Weather weather;
    std::mt19937 random{1};
    Side a;
    Side b;

private:
    bool happens(double chance) { return std::bernoulli_distribution(chance)(random); }

    void send(Side& from, Side& to) {
        for (Bytes datagram; from.endpoint.output(datagram, now); ++from.datagrams_sent) {
            from.line_free_at = std::max(from.line_free_at, now) + weather.spacing;
            if (happens(weather.loss)) continue;
            for (int copies = happens(weather.duplication) ? 2 : 1; copies > 0; --copies) {
                const auto jitter = weather.jitter * (random() % 100) / 100;
                on_the_way_.emplace(from.line_free_at + weather.delay + Duration(jitter), std::pair(&to, datagram));
            }
        }
    }

    void deliver() {
        while (!on_the_way_.empty() && on_the_way_.begin()->first <= now) {
            const auto [to, datagram] = std::move(on_the_way_.extract(on_the_way_.begin()).mapped());
            to->endpoint.input(datagram, now);
        }
    }

    std::multimap<Instant, std::pair<Side*, Bytes>> on_the_way_;
};
