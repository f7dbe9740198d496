#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "server/admission.h"

namespace kelvoran::server {
namespace {

using Conns = UnauthorizedConns;

constexpr Instant START = Instant{} + 1h;

IpAddr ip(std::string_view text) {
    return rt::parse_ip(text).value();
}

std::string refusal_of(const Result<UnauthorizedID>& admitted) {
    return admitted ? "" : admitted.error().message();
}

std::string refusal_for(std::string_view from) {
    return fmt::format("too many unauthenticated connections from {}", from);
}

/// `count` places, each from an address of its own from 10.1.0.0 on.
std::vector<UnauthorizedID> fill(Conns& conns, Instant now, std::size_t count = Conns::MAX_TOTAL) {
    std::vector<UnauthorizedID> places;
    for (std::size_t index = 0; index < count; ++index) {
        places.push_back(conns.admit(ip(fmt::format("10.1.0.{}", index)), now).value());
    }
    return places;
}

void hang_up(UnauthorizedID& place, Instant now) {
    place->leave(now);
    place.reset();
}

std::size_t evicted(const std::vector<UnauthorizedID>& places) {
    return std::ranges::count_if(places, [](const auto& place) { return place && place->evicted().is_set(); });
}

TEST(Admission, MakesRoomAtThePeerThatHoldsTheMost) {
    UnauthorizedConns conns;
    std::vector<UnauthorizedID> places;
    const auto admit = [&](std::string_view from, Instant now = START) {
        auto place = conns.admit(ip(from), now);
        ASSERT_TRUE(place) << from << ": " << place.error().message();
        places.push_back(std::move(*place));
    };
    // The oldest are from 10.0.0.9, but three other addresses hold more.
    for (int index = 0; index < 15; ++index) admit("10.0.0.9");
    for (int index = 0; index < 48; ++index) admit(fmt::format("10.0.0.{}", index % 3));
    admit("10.0.1.1");

    const Instant later = START + Conns::GRACE;
    admit("10.0.2.2", later);
    EXPECT_TRUE(places[15]->evicted().is_set());
    admit("10.0.2.3", later);
    EXPECT_TRUE(places[16]->evicted().is_set());
    EXPECT_EQ(evicted(places), 2);

    EXPECT_EQ(refusal_of(conns.admit(ip("10.0.0.2"), later)), refusal_for("10.0.0.2"));
    places[17].reset();
    EXPECT_TRUE(conns.admit(ip("10.0.0.2"), later));
}

TEST(Admission, CountsAnIpv6NetworkAsOnePeer) {
    UnauthorizedConns conns;
    std::vector<UnauthorizedID> places;
    for (int index = 1; index <= 16; ++index)
        places.push_back(conns.admit(ip(fmt::format("2001:db8:1:2::{}", index)), START).value());
    EXPECT_EQ(refusal_of(conns.admit(ip("2001:db8:1:2:ffff::1"), START)), refusal_for("2001:db8:1:2:ffff::1"));
    EXPECT_TRUE(conns.admit(ip("2001:db8:1:3::1"), START));
    EXPECT_TRUE(conns.admit(ip("10.0.0.1"), START));
}

TEST(Admission, SparesAYoungConnectionUnlessItsNetworkCameToNothingBefore) {
    UnauthorizedConns conns;
    auto places = fill(conns, START);
    EXPECT_EQ(refusal_of(conns.admit(ip("192.0.2.1"), START + Conns::GRACE - 1ms)), refusal_for("192.0.2.1"));

    // One of them hangs up without a word and dials again. A free place is anyone's.
    hang_up(places[5], START + 1s);
    places[5] = conns.admit(ip("10.1.0.5"), START + 1s).value();
    auto honest = conns.admit(ip("192.0.2.1"), START + 2s);
    ASSERT_TRUE(honest);
    EXPECT_TRUE(places[5]->evicted().is_set());
    EXPECT_EQ(evicted(places), 1);

    // The newcomer's own young connection is spared, and so is everyone else's.
    EXPECT_EQ(refusal_of(conns.admit(ip("192.0.2.2"), START + 2s)), refusal_for("192.0.2.2"));
    EXPECT_FALSE((*honest)->evicted().is_set());
}

TEST(Admission, RefusesANetworkWhoseConnectionsCameToNothingForLongerEachTime) {
    UnauthorizedConns conns;
    auto places = fill(conns, START, Conns::MAX_TOTAL - 2);
    // Each hangs up while a place is free, five times and three times, and keeps a connection.
    const auto hang_up_and_stay = [&](std::string_view from, int times) {
        for (int time = 0; time < times; ++time) conns.admit(ip(from), START).value()->leave(START);
        return conns.admit(ip(from), START).value();
    };
    auto worse = hang_up_and_stay("192.0.2.5", 5);
    auto kept = hang_up_and_stay("192.0.2.3", 3);

    // Penalties of 1 s, 2 s and 4 s, which hold while every place is taken.
    EXPECT_EQ(refusal_of(conns.admit(ip("192.0.2.3"), START + 4s - 1ms)), refusal_for("192.0.2.3"));
    auto again = conns.admit(ip("192.0.2.3"), START + 4s);
    ASSERT_TRUE(again);
    EXPECT_TRUE(worse->evicted().is_set());
    EXPECT_EQ(evicted(places), 0);

    // Its penalty is over, but now no one has a worse record. A clean newcomer displaces it, as it holds the most.
    EXPECT_EQ(refusal_of(conns.admit(ip("192.0.2.3"), START + 1min)), refusal_for("192.0.2.3"));
    EXPECT_TRUE(conns.admit(ip("192.0.2.10"), START + 1min));
    EXPECT_TRUE(kept->evicted().is_set());
    EXPECT_EQ(evicted(places), 0);
}

TEST(Admission, AWrongPasswordKeepsItsPlaceUntilTheAnswerAndThenMakesRoom) {
    UnauthorizedConns conns;
    auto places = fill(conns, START);
    const auto admit = [&](std::string_view from, Instant now) {
        auto place = conns.admit(ip(from), now);
        if (place) places.push_back(std::move(*place));
        return place.has_value();
    };
    const Instant answered = START + 1s;
    places[7]->guessed_wrong(START, answered);
    // Every other place is young, and the guesser's waits for its answer.
    EXPECT_FALSE(admit("192.0.2.1", answered - 1ms));
    ASSERT_TRUE(admit("192.0.2.1", answered));
    EXPECT_TRUE(places[7]->evicted().is_set());

    // When all have had their grace, the worst record goes first, but not while its answer is due.
    const Instant later = START + Conns::GRACE;
    places[9]->guessed_wrong(later, later + 1s);
    ASSERT_TRUE(admit("192.0.2.2", later));
    EXPECT_FALSE(places[9]->evicted().is_set());
    ASSERT_TRUE(admit("192.0.2.3", later + 1s));
    EXPECT_TRUE(places[9]->evicted().is_set());
    EXPECT_EQ(evicted(places), 3);
}

TEST(Admission, ForgetsARecordAtALoginOrOnceItIsOld) {
    struct Stranger {
        std::string_view name;
        std::string_view dials_from;  ///< Formatted with the number of the dial.
    };
    const Stranger strangers[] = {
        {"one address", "192.0.2.9"},
        {"a fresh /64 of one /48 each time", "2001:db8:a:{}::1"},
    };
    for (const auto& [name, dials_from] : strangers) {
        int dials = 0;
        const auto stranger = [&] { return ip(fmt::format(fmt::runtime(dials_from), dials++)); };
        for (const bool logs_in : {true, false}) {
            UnauthorizedConns conns;
            auto places = fill(conns, START, Conns::MAX_TOTAL - 1);
            for (int time = 0; time < 5; ++time) conns.admit(stranger(), START).value()->leave(START);
            auto last = conns.admit(stranger(), START).value();
            Instant now = START + Conns::LONGEST_PENALTY;
            if (logs_in) {
                last->logged_in();
                places.push_back(conns.admit(ip("10.1.0.63"), now).value());
            } else {
                hang_up(last, START);
                places.push_back(conns.admit(ip("10.1.0.63"), now).value());
                const IpAddr again = stranger();
                EXPECT_EQ(refusal_of(conns.admit(again, now)), refusal_for(again.to_string())) << name;
                now = START + Conns::RECORD_KEPT + 1s;
            }
            EXPECT_TRUE(conns.admit(stranger(), now)) << name << ", " << logs_in;
            EXPECT_TRUE(places[0]->evicted().is_set()) << name << ", " << logs_in;
        }
    }
}

TEST(Admission, HoldsBackTheFreshNetworksOfAnIpv6SiteThatKeepsFailingButNotThoseOfAnother) {
    UnauthorizedConns conns;
    auto places = fill(conns, START, Conns::MAX_TOTAL - 1);
    // Five /64s of one /48 hang up while a place is free, each once, and a sixth keeps the place.
    for (int subnet = 0; subnet < 5; ++subnet) {
        conns.admit(ip(fmt::format("2001:db8:a:{}::1", subnet)), START).value()->leave(START);
    }
    auto kept = conns.admit(ip("2001:db8:a:5::1"), START).value();

    // Once every place has had its grace, a /64 of that /48 that never dialled before is refused as the /48 is.
    const Instant later = START + Conns::GRACE;
    EXPECT_EQ(refusal_of(conns.admit(ip("2001:db8:a:6::1"), later)), refusal_for("2001:db8:a:6::1"));
    // One of the /48 next door is clean, and the connection that it displaces is the one of the failing /48.
    const auto next_door = conns.admit(ip("2001:db8:b:6::1"), later);
    EXPECT_TRUE(next_door);
    EXPECT_TRUE(kept->evicted().is_set());
    EXPECT_EQ(evicted(places), 0);

    // After the penalty of the /48's strikes it may displace only those with a worse record, and there are none.
    EXPECT_EQ(refusal_of(conns.admit(ip("2001:db8:a:7::1"), START + 5min)), refusal_for("2001:db8:a:7::1"));
    EXPECT_EQ(evicted(places), 0);
}

constexpr auto STEP = 50ms;
/// As many as a round trip of a tenth of a millisecond allows.
constexpr std::size_t REDIALS_IN_A_STEP = 500;
/// How long a stranger's silent connection lasts before the handshake gives up on it.
constexpr auto SILENT_FOR = 18s;
/// From the host's first word to the login, with a wait between the two.
constexpr auto HONEST_LOGIN = 600ms;

/// Strangers that each keep connections without a word, and dial again as soon as the host closes one. Each dials
/// from its own source, or from a fresh one each time if `fresh_source` is given.
class Crowd {
public:
    explicit Crowd(std::vector<IpAddr> sources, std::function<IpAddr()> fresh_source = {})
        : fresh_source_(std::move(fresh_source)) {
        for (IpAddr& source : sources) slots_.push_back({std::move(source)});
    }

    Conns conns;
    Instant now = START;
    std::size_t displaced = 0;  ///< Connections of the crowd that were closed to make room.

    /// Those that are closed dial again at once, and so on; those refused try in the next step.
    void step() {
        for (Slot& slot : slots_) {
            if (slot.place && now - slot.since >= SILENT_FOR) hang_up(slot.place, now);
            if (!slot.place) dial(slot);
        }
        std::size_t redials = 0;
        for (bool dialled = true; dialled && redials < REDIALS_IN_A_STEP;) {
            dialled = false;
            for (Slot& slot : slots_) {
                if (!slot.place || !slot.place->evicted().is_set()) continue;
                slot.place.reset();
                ++redials;
                ++displaced;
                dialled = dial(slot) || dialled;
            }
        }
        now += STEP;
    }

    /// Of 20 logins, each from the same address and each as soon as the last ended.
    int honest_logins(const IpAddr& from) {
        int logins = 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (auto place = conns.admit(from, now)) {
                for (const Instant done = now + HONEST_LOGIN; now < done && !(*place)->evicted().is_set();) step();
                if (!(*place)->evicted().is_set()) {
                    (*place)->logged_in();
                    ++logins;
                }
            }
            step();
        }
        return logins;
    }

private:
    struct Slot {
        IpAddr source;
        UnauthorizedID place{};
        Instant since{};
    };

    bool dial(Slot& slot) {
        if (fresh_source_) slot.source = fresh_source_();
        auto place = conns.admit(slot.source, now);
        if (!place) return false;
        slot.place = std::move(*place);
        slot.since = now;
        return true;
    }

    std::function<IpAddr()> fresh_source_;
    std::vector<Slot> slots_;
};

std::vector<IpAddr> sources(std::size_t addresses, std::size_t each, std::string_view format) {
    std::vector<IpAddr> sources;
    for (std::size_t index = 0; index < addresses * each; ++index) {
        sources.push_back(ip(fmt::format(fmt::runtime(format), index % addresses / 256, index % addresses % 256)));
    }
    return sources;
}

TEST(Admission, StrangersThatDialAgainAtOnceLeaveRoomForHonestLogins) {
    struct Attack {
        std::string_view name;
        std::vector<IpAddr> sources;
        std::function<IpAddr()> fresh_source{};
    };
    // Each dial from the next /64 of the /48s given, and as many dialling at once as make 4,600 connections a second.
    const auto fresh_64s = [](std::size_t sites) {
        return [sites, dials = std::size_t{0}]() mutable {
            const std::size_t dial = dials++;
            return ip(fmt::format("2001:db8:{:x}:{:x}::1", 0xa00 + dial % sites, dial / sites % 0x10000));
        };
    };
    const std::vector<IpAddr> dialling(230);
    const Attack attacks[] = {
        {"64 addresses", sources(64, 1, "10.2.{}.{}")},
        {"200 addresses", sources(200, 1, "10.2.{}.{}")},
        {"400 addresses", sources(400, 1, "10.2.{}.{}")},
        {"the 64 networks of a /58", sources(64, 1, "2001:db8:0:{:x}{:02x}::1")},
        {"5 addresses at their limit", sources(5, Conns::MAX_PER_ADDRESS, "10.2.{}.{}")},
        {"4 addresses at their limit", sources(4, Conns::MAX_PER_ADDRESS, "10.2.{}.{}")},
        {"32 addresses with 2 each", sources(32, 2, "10.2.{}.{}")},
        {"a fresh /64 of one /48 each time", dialling, fresh_64s(1)},
        {"a fresh /64 of one of 16 /48s each time", dialling, fresh_64s(16)},
    };
    for (const auto& [name, sources, fresh_source] : attacks) {
        Crowd crowd(sources, fresh_source);
        while (crowd.now < START + 30s) crowd.step();
        crowd.displaced = 0;
        EXPECT_GE(crowd.honest_logins(ip("192.0.2.1")), 18) << name;
        // A login costs the crowd a place or a few, not a chain of them.
        EXPECT_LE(crowd.displaced, 100) << name;
    }
}

}  // namespace
}  // namespace kelvoran::server
