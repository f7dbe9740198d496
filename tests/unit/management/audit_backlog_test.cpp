#include <gtest/gtest.h>

#include "management/audit_backlog.h"

namespace kelvoran::management {
namespace {

using Outcome = AuditBacklog::Outcome;

const Instant START{};
const AuditFailure UNREACHABLE{"Couldn't connect to server"};

AuditRecord record(std::string body, std::size_t size = 0) {
    body.resize(std::max(size, body.size()), ' ');
    return {.url = "http://127.0.0.1:21114/api/audit/conn", .body = std::move(body)};
}

std::vector<std::string> take_all(AuditBacklog& backlog, Instant now) {
    std::vector<std::string> bodies;
    while (const auto upload = backlog.take(now)) bodies.push_back(upload->record->body);
    return bodies;
}

TEST(AuditBacklog, HoldsABoundedNumberAndSizeAndSaysOnceHowManyMadeRoom) {
    const struct {
        std::size_t records, size, kept;
    } cases[] = {
        {AuditBacklog::MOST_RECORDS + 500, 200, AuditBacklog::MOST_RECORDS},
        {100, AuditBacklog::MOST_BYTES / 10, 9},
    };
    for (const auto& [records, size, kept] : cases) {
        AuditBacklog backlog;
        for (std::size_t number = 0; number < records; ++number) {
            backlog.add(record(std::to_string(number), size), std::nullopt, START + number * 1ms);
        }
        EXPECT_EQ(backlog.size(), kept);
        const Instant last = START + records * 1ms;
        EXPECT_FALSE(backlog.take_dropped(last));
        EXPECT_LE(backlog.next_change().value(), last);
        const Instant quiet = last + AuditBacklog::QUIET_BEFORE_REPORT;
        EXPECT_EQ(backlog.take_dropped(quiet), records - kept);
        EXPECT_FALSE(backlog.take_dropped(quiet));

        // The newest are those that are left.
        std::size_t taken = 0;
        while (const auto upload = backlog.take(quiet)) {
            EXPECT_EQ(std::stoul(upload->record->body), records - kept + taken++);
            backlog.finish(*upload, std::nullopt, quiet);
        }
        EXPECT_EQ(taken, kept);
    }
}

TEST(AuditBacklog, ADropThatNeverEndsIsStillToldOf) {
    AuditBacklog backlog;
    Instant now = START;
    for (std::size_t number = 0; number < AuditBacklog::MOST_RECORDS; ++number) backlog.add(record("r"), {}, now);
    std::size_t told = 0;
    for (; now < START + 2 * AuditBacklog::LONGEST_UNREPORTED; now += 1s) {
        backlog.add(record("r"), {}, now);
        told += backlog.take_dropped(now).value_or(0);
    }
    // Once a minute has passed since the first drop, the 61 so far.
    EXPECT_EQ(told, 61);
}

TEST(AuditBacklog, RecordsBeingSentAreNeverDroppedAndFewAreSentAtOnce) {
    AuditBacklog backlog;
    for (int number = 0; number < 20; ++number) backlog.add(record("early"), {}, START);
    EXPECT_EQ(take_all(backlog, START).size(), AuditBacklog::MOST_UPLOADS);
    EXPECT_FALSE(backlog.next_change());
    for (std::size_t number = 0; number < AuditBacklog::MOST_RECORDS; ++number) backlog.add(record("late"), {}, START);
    EXPECT_EQ(backlog.size(), AuditBacklog::MOST_UPLOADS + AuditBacklog::MOST_RECORDS);
}

TEST(AuditBacklog, AChainGoesInOrderAndWaitsForTheRetriesOfItsOldest) {
    AuditBacklog backlog;
    backlog.add(record("new"), 1, START);
    backlog.add(record("close"), 1, START);
    backlog.add(record("alarm"), std::nullopt, START);
    backlog.add(record("other"), 2, START);

    auto first = backlog.take(START);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->record->body, "new");
    EXPECT_EQ(take_all(backlog, START), (std::vector<std::string>{"alarm", "other"}));
    EXPECT_EQ(backlog.finish(*first, UNREACHABLE, START + 1s).outcome, Outcome::Retried);
    // Its next turn is the next change: the record behind it must not look due.
    EXPECT_EQ(backlog.next_change(), START + 11s);
    EXPECT_TRUE(take_all(backlog, START + 10s).empty());

    first = backlog.take(START + 11s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->attempt, 2);
    EXPECT_EQ(backlog.finish(*first, std::nullopt, START + 12s).outcome, Outcome::Sent);
    EXPECT_EQ(take_all(backlog, START + 12s), std::vector<std::string>{"close"});
}

TEST(AuditBacklog, GivesUpAfterThreeAttemptsOrTwoMinutesOrARefusal) {
    const AuditFailure refused{.text = "status 404: ", .retryable = false};
    const struct {
        std::vector<Duration> answered_after;
        AuditFailure failure;
        std::vector<Outcome> outcomes;
    } cases[] = {
        {{1s, 1s, 1s}, UNREACHABLE, {Outcome::Retried, Outcome::Retried, Outcome::Failed}},
        {{1s}, refused, {Outcome::Failed}},
        {{1s, 85s}, UNREACHABLE, {Outcome::Retried, Outcome::Expired}},
        {{121s}, UNREACHABLE, {Outcome::Failed}},
    };
    for (const auto& [answered_after, failure, outcomes] : cases) {
        AuditBacklog backlog;
        backlog.add(record("r"), 1, START);
        std::vector<Outcome> seen;
        for (const Duration delay : answered_after) {
            const Instant at = backlog.next_change().value();
            const auto upload = backlog.take(at);
            ASSERT_TRUE(upload);
            seen.push_back(backlog.finish(*upload, failure, at + delay).outcome);
        }
        EXPECT_EQ(seen, outcomes);
        EXPECT_EQ(backlog.size(), 0);
    }
}

}  // namespace
}  // namespace kelvoran::management
