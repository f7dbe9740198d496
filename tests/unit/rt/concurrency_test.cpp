#include <gmock/gmock.h>

#include <numeric>

#include "rt/blocking.h"
#include "rt/job.h"
#include "rt/owner.h"
#include "rt/serial_queue.h"
#include "rt/timer.h"
#include "support/support.h"

namespace {

using support::error_of;
using support::eventually;
using support::must;
using testing::ElementsAre;

constexpr int ITEMS = 3000;

/// Sends 0, 1, 2... with pauses of about the length of the time-outs below, so that arrivals and deadlines collide when
/// the machine is quick enough. Given a `gate`, it also waits for it before every hundredth item.
rt::Thread produce(rt::Sender<int> sender, rt::Notifier* gate = nullptr) {
    return rt::Thread("producer", [sender = std::move(sender), gate] {
        for (int i = 0; i < ITEMS; ++i) {
            if (gate && i % 100 == 0) gate->blocking_wait();
            sender.blocking_send(i);
            std::this_thread::sleep_for(i % 7 * 20us);
        }
    });
}

std::vector<int> all_items() {
    std::vector<int> items(ITEMS);
    std::iota(items.begin(), items.end(), 0);
    return items;
}

Task<Result<int>> hang(std::shared_ptr<rt::Latch> unwound) {
    const rt::Defer report([&] { unwound->set(); });
    co_await rt::sleep(1h);
    co_return 0;
}

Task<Result<int>> after(Duration delay, Result<int> result) {
    co_await rt::sleep(delay);
    co_return result;
}

TEST(Channel, DrainsAfterTheLastSenderAndRefusesAfterTheReceiver) {
    auto [sender, receiver] = rt::bounded_channel<std::unique_ptr<int>>(1);
    auto copy = sender;
    EXPECT_TRUE(sender.send(std::make_unique<int>(1)));
    auto second = std::make_unique<int>(2);
    EXPECT_EQ(copy.try_send(second), rt::SendStatus::Full);
    EXPECT_NE(second, nullptr);

    sender = {};
    EXPECT_FALSE(copy.is_closed());
    copy = {};
    EXPECT_EQ(**receiver.blocking_recv(), 1);
    EXPECT_EQ(rt::block_on(receiver.recv()), std::nullopt);

    auto full = rt::bounded_channel<int>(1);
    full.sender.send(1);
    rt::Job<bool> waiting(full.sender.send_when_ready(2));
    full.receiver = {};
    EXPECT_FALSE(must(rt::block_on(rt::next(waiting))));
}

TEST(Timeout, LosesNoItemWhenTheWaitIsAbandoned) {
    // However slow the machine, some waits are given up before the items that then arrive: the producer holds back
    // every hundredth item until the receiver has abandoned a wait since the last one.
    rt::Notifier abandoned;
    auto [sender, receiver] = rt::bounded_channel<int>(4);
    const auto producer = produce(std::move(sender), &abandoned);
    std::vector<int> received;
    int timeouts = 0;
    rt::block_on([&]() -> Task<> {
        while (!receiver.is_finished()) {
            const auto item = co_await rt::timeout(50us, receiver.recv());
            if (!item) {
                ++timeouts;
                abandoned.notify();
            }
            if (item && *item) received.push_back(**item);
        }
    });
    EXPECT_EQ(received, all_items());
    EXPECT_GE(timeouts, ITEMS / 100);
}

TEST(Timeout, UnwindsTheTaskBeforeItReturnsAndKeepsItsOwnErrors) {
    const auto unwound = std::make_shared<rt::Latch>();
    EXPECT_TRUE(rt::block_on(rt::timeout(5ms, rt::timeout(1h, hang(unwound)))).error().is_elapsed());
    EXPECT_TRUE(unwound->is_set());
    EXPECT_EQ(error_of(rt::block_on(rt::timeout(1h, after(0s, fail("refused"))))), "refused");
    EXPECT_TRUE(rt::block_on(rt::timeout(0s, rt::sleep(1h))).error().is_elapsed());
}

TEST(Select, LosesNoItemOfTheBranchesNotChosen) {
    auto left = rt::unbounded_channel<int>();
    auto right = rt::bounded_channel<int>(2);
    const auto producers = std::array{produce(std::move(left.sender)), produce(std::move(right.sender))};
    std::vector<int> from_left;
    std::vector<int> from_right;
    rt::block_on([&]() -> Task<> {
        rt::Interval noise(100us);
        while (from_left.size() < ITEMS || from_right.size() < ITEMS) {
            const auto keep_left = [&](std::optional<int> item) { from_left.push_back(item.value()); };
            const auto keep_right = [&](std::optional<int> item) -> Task<> {
                co_await rt::yield();
                from_right.push_back(item.value());
            };
            co_await rt::select(rt::on(left.receiver, keep_left).when(from_left.size() < ITEMS),
                                rt::on(right.receiver, keep_right).when(from_right.size() < ITEMS),
                                rt::on(noise, [] {}));
        }
    });
    EXPECT_EQ(from_left, all_items());
    EXPECT_EQ(from_right, all_items());
}

TEST(Select, IsFairAndCanBeCancelledWhileAlwaysReady) {
    rt::Latch ready;
    ready.set();
    std::optional<rt::Latch> absent;
    std::array<std::atomic<int>, 3> chosen{};
    const auto spinning = rt::spawn([&]() -> Task<> {
        while (true) {
            ++chosen[co_await rt::select(rt::on(ready, [] { return 0; }), rt::on(ready, [] { return 1; }),
                                         rt::on(absent, [] { return 2; }))];
        }
    });
    EXPECT_TRUE(eventually([&] { return chosen[0] > 1000 && chosen[1] > 1000; }));
    spinning.abort();
    ASSERT_TRUE(eventually([&] { return spinning.is_finished(); }));
    EXPECT_EQ(chosen[2], 0);
}

TEST(Notifier, RemembersOneWakeUp) {
    rt::Notifier notifier;
    notifier.notify();
    notifier.notify();
    rt::block_on(notifier.wait());
    EXPECT_FALSE(notifier.blocking_wait_for(1ms));
}

TEST(Race, ReturnsWhileALoserStillHangs) {
    const auto release = std::make_shared<rt::Latch>();
    const auto unwound = std::make_shared<rt::Latch>();
    std::vector<Task<Result<int>>> contenders;
    contenders.push_back(rt::blocking([release]() -> Result<int> {
        release->blocking_wait();
        return 1;
    }));
    contenders.push_back(hang(unwound));
    contenders.push_back(after(0s, fail("early failure")));
    contenders.push_back(after(5ms, 4));

    EXPECT_EQ(must(rt::block_on(rt::race(std::move(contenders)))), 4);
    EXPECT_TRUE(unwound->blocking_wait_for(30s));
    release->set();
}

TEST(Race, GivesTheLastErrorWhenAllFail) {
    std::vector<Task<Result<int>>> contenders;
    contenders.push_back(after(0s, fail("first")));
    contenders.push_back(after(200ms, fail("last")));
    EXPECT_EQ(error_of(rt::block_on(rt::race(std::move(contenders)))), "last");
}

TEST(Job, EndsWithItsOwnerAndReportsAnException) {
    for (int i = 0; i < 200; ++i) {
        const auto unwound = std::make_shared<rt::Latch>();
        {
            const rt::Job<Result<int>> dropped_at_once(hang(unwound));
        }
        ASSERT_TRUE(unwound->blocking_wait_for(30s));
    }
    rt::Job<> throwing(rt::blocking([] { throw std::runtime_error("broken"); }));
    EXPECT_EQ(error_of(rt::block_on(rt::next(throwing))), "broken");
    EXPECT_FALSE(throwing.is_pending());
}

TEST(Blocking, ADeadlineDoesNotWaitForAbandonableWork) {
    const auto release = std::make_shared<rt::Latch>();
    const auto result =
        rt::block_on(rt::timeout(5ms, rt::blocking_abandonable([release] { release->blocking_wait(); })));
    EXPECT_TRUE(result.error().is_elapsed());
    release->set();
}

TEST(SerialQueue, KeepsOrderAndSurvivesAThrowingItem) {
    std::vector<int> order;
    rt::SerialQueue queue("test");
    queue.post_after(1h, [&] { order.push_back(0); });
    queue.post([&] { order.push_back(1); });
    queue.post([] { throw std::runtime_error("broken"); });
    queue.post([&] { queue.sync([&] { order.push_back(2); }); });
    EXPECT_THAT(queue.sync([&] { return order; }), ElementsAre(1, 2));
}

}  // namespace
