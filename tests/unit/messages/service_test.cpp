#include "server/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/message.h"
#include "support/support.h"

namespace kelvoran::server {
namespace {

using support::eventually;

using Inbox = std::vector<SharedMessage>;
using Numbers = std::vector<std::uint64_t>;

struct Viewer {
    std::int32_t id() const { return number; }
    void send(const SharedMessage& message) const { inbox->push_back(message); }

    std::int32_t number;
    Inbox* inbox;
};

using TestService = ServiceTmpl<Viewer>;

vadro::Message numbered(std::uint64_t number) {
    vadro::Message message;
    message.set_cursor_id(number);
    return message;
}

Numbers numbers_in(const Inbox& inbox) {
    Numbers numbers;
    for (const auto& message : inbox) numbers.push_back(message->cursor_id());
    return numbers;
}

Result<void> greet_with(const TestService& service, std::uint64_t number) {
    return service.snapshot([&](ServiceSwap& swap) -> Result<void> {
        swap.send(numbered(number));
        return {};
    });
}

TEST(Service, SharesOneMessageAmongItsSubscribers) {
    const TestService service("test", NeedsSnapshot::No);
    EXPECT_FALSE(service.ok());
    EXPECT_TRUE(service.send_video_frame(numbered(0)).empty());

    Inbox first, second, duplicate;
    service.on_subscribe({1, &first});
    service.on_subscribe({2, &second});
    service.on_subscribe({1, &duplicate});
    EXPECT_EQ(service.send_video_frame(numbered(1)), (std::set{1, 2}));
    service.send_to_others(numbered(2), 2);
    service.on_unsubscribe(1);
    service.send(numbered(3));

    EXPECT_EQ(numbers_in(first), (Numbers{1, 2}));
    EXPECT_EQ(numbers_in(second), (Numbers{1, 3}));
    EXPECT_TRUE(duplicate.empty());
    EXPECT_EQ(first.front(), second.front());
    EXPECT_FALSE(service.is_subed(1));
}

TEST(Service, ANewcomerReceivesNothingBeforeItsSnapshot) {
    const TestService service("test", NeedsSnapshot::Yes);
    Inbox old_hand, replaced, newcomer;
    service.on_subscribe({1, &old_hand});
    EXPECT_TRUE(service.ok() && service.is_subed(1));
    ASSERT_TRUE(greet_with(service, 10));

    service.on_subscribe({2, &replaced});
    service.on_subscribe({2, &newcomer});
    EXPECT_EQ(service.send_video_frame(numbered(1)), std::set{1});
    ASSERT_TRUE(greet_with(service, 20));
    service.send(numbered(2));

    EXPECT_EQ(numbers_in(old_hand), (Numbers{10, 1, 2}));
    EXPECT_EQ(numbers_in(newcomer), (Numbers{20, 2}));
    EXPECT_TRUE(replaced.empty());
    EXPECT_TRUE(service.snapshot([](ServiceSwap&) -> Result<void> { return fail("nobody is pending"); }));
}

TEST(Service, AFailedSnapshotStillAdmitsItsSubscribers) {
    const TestService service("test", NeedsSnapshot::Yes);
    const auto refuse_a_second = [](ServiceSwap& swap) -> Result<void> {
        if (swap.has_established_subscribers()) return fail("SWITCH");
        return {};
    };
    Inbox inbox;
    service.on_subscribe({1, &inbox});
    EXPECT_TRUE(service.snapshot(refuse_a_second));
    service.on_subscribe({2, &inbox});
    EXPECT_FALSE(service.snapshot(refuse_a_second));
    EXPECT_EQ(service.send_video_frame(numbered(1)), (std::set{1, 2}));
}

TEST(Service, WhoeverJoinsDuringASnapshotGetsTheNextOne) {
    const TestService service("test", NeedsSnapshot::Yes);
    Inbox early, late, rejoined;
    service.on_subscribe({1, &early});
    service.on_subscribe({3, &rejoined});
    ASSERT_TRUE(service.snapshot([&](ServiceSwap& swap) -> Result<void> {
        swap.send(numbered(10));
        service.on_subscribe({2, &late});
        service.on_unsubscribe(3);
        service.on_subscribe({3, &rejoined});
        swap.send(numbered(11));
        return {};
    }));
    service.send(numbered(1));
    ASSERT_TRUE(greet_with(service, 20));

    EXPECT_EQ(numbers_in(early), (Numbers{10, 11, 1}));
    EXPECT_EQ(numbers_in(late), Numbers{20});
    EXPECT_EQ(numbers_in(rejoined), (Numbers{10, 20}));
}

TEST(Service, WrapsEachConnectionInASubscriberOfItsOwn) {
    struct FirstOnly {
        explicit FirstOnly(Viewer viewer) : viewer(viewer) {}
        std::int32_t id() const { return viewer.id(); }
        void send(const SharedMessage& message) {
            if (!std::exchange(served, true)) viewer.send(message);
        }

        Viewer viewer;
        bool served = false;
    };
    const std::unique_ptr<BasicService<Viewer>> service =
        std::make_unique<ServiceTmpl<FirstOnly, Viewer>>("test", NeedsSnapshot::No);
    Inbox inbox;
    service->on_subscribe({1, &inbox});
    service->send(numbered(1));
    service->send(numbered(2));
    EXPECT_EQ(numbers_in(inbox), Numbers{1});
}

TEST(Service, CopiesOfAHandleShareTheOptions) {
    const TestService service("test", NeedsSnapshot::No);
    const ServiceHandle copy = service;
    EXPECT_EQ(copy.get_option("refresh"), std::nullopt);
    EXPECT_EQ(service.set_option("refresh", "1"), std::nullopt);
    EXPECT_EQ(copy.set_option("refresh", ""), "1");
    EXPECT_EQ(service.get_option("refresh"), "");
}

TEST(Service, RunsItsBodyAgainAfterAnErrorUntilJoined) {
    const TestService service("test", NeedsSnapshot::No);
    std::atomic<int> calls = 0;
    service.run([&](const TestService& self) -> Result<void> {
        if (++calls < 3) return fail("not yet");
        while (self.ok()) std::this_thread::sleep_for(1ms);
        return {};
    });
    Inbox inbox;
    EXPECT_EQ(calls, 0);
    service.on_subscribe({1, &inbox});
    EXPECT_TRUE(eventually([&] { return calls == 3; }));

    service.join();
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(service.ok());
    service.join();
}

TEST(Service, ABodyThatStartsOverIsNoFaultButOneThatFailsIs) {
    const TestService service("test", NeedsSnapshot::No);
    std::atomic<int> calls = 0;
    service.run([&](const TestService& self) -> Result<void> {
        ++calls;
        if (calls == 1) return start_over("SWITCH");
        if (calls == 2) return fail("broken");
        if (calls == 3) return start_over("new subscriber");
        while (self.ok()) std::this_thread::sleep_for(1ms);
        return {};
    });
    Inbox inbox;
    testing::internal::CaptureStderr();
    service.on_subscribe({1, &inbox});
    EXPECT_TRUE(eventually([&] { return calls == 4; }));
    service.join();

    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR libkelvoran::server::service] Error of test service: broken"), std::string::npos) << log;
    EXPECT_EQ(log.find("SWITCH"), std::string::npos) << log;
    EXPECT_EQ(log.find("new subscriber"), std::string::npos) << log;
}

TEST(Service, ABodyThatThrowsEndsOnlyItsOwnThread) {
    const TestService service("test", NeedsSnapshot::No);
    std::atomic<bool> called = false;
    service.run([&](const TestService&) -> Result<void> {
        called = true;
        throw std::runtime_error("broken");
    });
    Inbox inbox;
    service.on_subscribe({1, &inbox});
    EXPECT_TRUE(eventually([&] { return called.load(); }));
    service.join();
}

TEST(Service, ResetsARepeatingBodysStateOnceForEachAudienceThatLeaves) {
    struct State {
        explicit State(std::atomic<int>& resets) : resets(resets) {}
        void reset() {
            steps = 0;
            ++resets;
        }

        std::atomic<int>& resets;
        int steps = 0;
    };
    const TestService service("test", NeedsSnapshot::No);
    std::atomic<int> resets = 0;
    std::atomic<int> fresh_starts = 0;
    const auto leave_at_third_step = [&](const TestService& self, State& state) -> Result<void> {
        if (++state.steps == 1) ++fresh_starts;
        if (state.steps == 3) self.on_unsubscribe(1);
        return {};
    };
    service.repeat<State>(1ms, leave_at_third_step, resets);

    Inbox inbox;
    for (int audience = 1; audience <= 2; ++audience) {
        service.on_subscribe({1, &inbox});
        EXPECT_TRUE(eventually([&] { return resets == audience; }));
    }
    service.join();
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(fresh_starts, 2);
}

TEST(RetryDelay, DoublesUpToASecondAndStartsOverAfterAHealthyRun) {
    RetryDelay retry;
    for (const auto expected : {60ms, 120ms, 240ms, 480ms, 960ms, 1000ms, 1000ms}) {
        EXPECT_EQ(retry.after_failure(1s), expected);
    }
    EXPECT_EQ(retry.after_failure(1001ms), 30ms);
    EXPECT_EQ(retry.after_failure(0ms), 60ms);
}

}  // namespace
}  // namespace kelvoran::server
