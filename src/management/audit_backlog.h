// The audit records that wait for the management server, and for their next attempt. Strangers can cause records faster
// than an absent server refuses them, so what waits is bounded, and the oldest make room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "rt/prelude.h"

namespace kelvoran::management {

struct AuditRecord {
    std::string url;
    std::string body;  ///< JSON text.
};

struct AuditFailure {
    std::string text;
    bool retryable = true;
    /// No server answered at all: the management server named is down or not there.
    bool unanswered = false;
};

/// Records of one chain reach the server in the order they were added, each after the previous one is done with.
using AuditChain = std::uint64_t;

/// Decides which record goes out when, and which one is given up. Told the time, so that its tests need no server.
class AuditBacklog {
public:
    static constexpr std::size_t MOST_RECORDS = 2048;
    /// Of the texts. A record is a few hundred bytes.
    static constexpr std::size_t MOST_BYTES = 2 << 20;
    /// A request occupies a thread of the blocking pool, which sessions need too.
    static constexpr std::size_t MOST_UPLOADS = 16;
    static constexpr std::size_t ATTEMPTS = 3;
    /// No attempt starts this long after the first.
    static constexpr Duration RETRY_DEADLINE = 120s;
    /// Records made room without a word for so long, since the latest or since the first, are then told of.
    static constexpr Duration QUIET_BEFORE_REPORT = 5s;
    static constexpr Duration LONGEST_UNREPORTED = 60s;

    struct Upload {
        std::uint64_t ticket = 0;
        std::shared_ptr<const AuditRecord> record;
        std::size_t attempt = 0;
    };

    enum class Outcome {
        Sent,
        /// Another attempt follows.
        Retried,
        /// No other attempt may follow.
        Failed,
        /// The next attempt would start too late.
        Expired,
    };
    struct Finished {
        Outcome outcome = Outcome::Sent;
        Duration elapsed{};  ///< Since the first attempt.
    };

    /// Without a chain the record goes out whenever there is room.
    void add(AuditRecord record, std::optional<AuditChain> chain, Instant now);

    /// The next record whose turn it is, which is then in flight until `finish`.
    std::optional<Upload> take(Instant now);
    Finished finish(const Upload& upload, const std::optional<AuditFailure>& failure, Instant now);

    /// When `take` or `take_dropped` may have something, if they have nothing now.
    std::optional<Instant> next_change() const;

    /// How many records were given up to make room, once it is time to say so.
    std::optional<std::size_t> take_dropped(Instant now);

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint64_t ticket;
        std::optional<AuditChain> chain;
        std::shared_ptr<const AuditRecord> record;
        std::size_t attempt = 0;
        Instant first_attempt{};
        Instant due{};
        bool in_flight = false;
    };

    void make_room();
    static std::size_t weight(const Entry& entry);

    /// In the order of their arrival.
    std::list<Entry> entries_;
    std::size_t bytes_ = 0;
    std::size_t in_flight_ = 0;
    std::uint64_t next_ticket_ = 1;

    std::size_t dropped_ = 0;
    Instant first_drop_{};
    Instant latest_drop_{};
};

}  // namespace kelvoran::management
