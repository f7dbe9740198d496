// Limits how many connections may be waiting to log in, so that strangers can't use up the host's memory, and gives
// the places to those who log in when strangers hold them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "rt/guarded.h"
#include "rt/notifier.h"
#include "rt/prelude.h"

namespace kelvoran::server {

class UnauthorizedConns;

/// A connection's place among those not yet authorized. Giving it up without a login goes on the record of the peer's
/// network as a connection that came to nothing; the destructor does that at the present time unless `leave` or
/// `logged_in` came first.
class UnauthorizedPlace {
public:
    UnauthorizedPlace(UnauthorizedConns& conns, std::uint64_t serial, IpAddr network);
    ~UnauthorizedPlace();
    UnauthorizedPlace(const UnauthorizedPlace&) = delete;
    UnauthorizedPlace& operator=(const UnauthorizedPlace&) = delete;

    /// Set when the connection has to leave to make room.
    rt::Latch& evicted() const { return *evicted_; }
    /// Frees the place and clears the record of the peer's network, and of its /48.
    void logged_in();
    /// Frees the place of a connection that ends without a login.
    void leave(Instant now);
    /// The peer gave a wrong password, to be answered at `answer_at`. Until then no one may take the place, so that
    /// guessers can't make room for each other; from now on, its network has a record.
    void guessed_wrong(Instant now, Instant answer_at);

private:
    friend class UnauthorizedConns;

    UnauthorizedConns& conns_;
    const std::uint64_t serial_;
    const IpAddr network_;
    const std::shared_ptr<rt::Latch> evicted_ = std::make_shared<rt::Latch>();
    bool left_ = false;
};

using UnauthorizedID = std::unique_ptr<UnauthorizedPlace>;

/// Peers are counted by `peer_network`. The record of an IPv6 network also counts against the /48 around it, as one
/// party is often given a whole /48 and can dial from a fresh /64 of it each time. Any thread may use it; it must
/// outlive the places that it gives.
class UnauthorizedConns {
public:
    static constexpr std::size_t MAX_PER_ADDRESS = 16;
    static constexpr std::size_t MAX_TOTAL = 64;
    /// Longer than an honest controller takes from the host's first word to its login.
    static constexpr Duration GRACE = 3s;
    static constexpr Duration FIRST_PENALTY = 1s;
    static constexpr Duration LONGEST_PENALTY = 10min;
    /// A network's record is forgotten once none of its connections has come to nothing for this long.
    static constexpr Duration RECORD_KEPT = 30min;
    /// Of peers' networks, and as many again of IPv6 /48s.
    static constexpr std::size_t MAX_RECORDS = 4096;

    /// While a place is free, anyone below the limit for its network gets one. When all are taken, a newcomer takes
    /// the place of the peer that holds the most, then of the one with the worse record, then the oldest connection.
    /// A clean newcomer may displace any connection that has had its grace or whose network has a record; one with a
    /// record only those with a worse one, and none until its penalty, which doubles each time, is over. Whoever
    /// dials again at once when closed thus only spends its own record, and an honest peer gets in. An IPv6 network
    /// has the worse of its own record and its /48's. A place that waits to answer a wrong password is no one's.
    Result<UnauthorizedID> admit(const IpAddr& peer, Instant now);

private:
    friend class UnauthorizedPlace;

    struct Entry {
        std::uint64_t serial;
        IpAddr network;
        Instant arrived;
        std::shared_ptr<rt::Latch> evicted;
        /// Until the answer to its wrong password is out.
        Instant held_until{};
        /// Its network has been charged for it already.
        bool struck = false;
    };

    /// Of connections that ended without a login.
    struct Record {
        std::uint32_t strikes = 0;
        Instant last_strike{};
        Instant refused_until{};
    };

    using Records = std::map<IpAddr, Record>;

    struct State {
        std::vector<Entry> entries;          ///< In the order of their arrival.
        std::map<IpAddr, std::size_t> held;  ///< The entries of each network.
        Records records;                     ///< Of each network.
        Records site_records;                ///< Of each IPv6 /48, struck with each of its networks.
        std::uint64_t next_serial = 0;
    };

    enum class Outcome { LoggedIn, NoLogin };

    void release(const UnauthorizedPlace& place, Outcome outcome, Instant now);
    void guessed_wrong(const UnauthorizedPlace& place, Instant now, Instant answer_at);

    static Record record_of(const State& state, const IpAddr& network, Instant now);
    static bool make_room(State& state, const IpAddr& network, Instant now);
    static void remove(State& state, std::vector<Entry>::iterator entry);
    static void strike(State& state, const IpAddr& network, Instant now);
    static void strike(Records& records, const IpAddr& network, Instant now);

    rt::Guarded<State> state_;
};

UnauthorizedConns& unauthorized_conns();

}  // namespace kelvoran::server
