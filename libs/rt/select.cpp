#include "rt/select.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <random>

namespace rt {

/// One wait. The task sleeps on the timer, and a wake-up cancels it.
struct Waker::State {
    explicit State(const Executor& strand) : timer(strand) {}

    asio::steady_timer timer;
    Instant deadline = Instant::max();
    std::atomic<bool> woken = false;
};

void Waker::wake() const {
    if (state_->woken.exchange(true)) return;
    asio::post(state_->timer.get_executor(), [state = state_] { state->timer.cancel(); });
}

void Waker::wake_at(Instant deadline) const {
    state_->deadline = std::min(state_->deadline, deadline);
}

void WaitList::add(const Waker& waker) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(waiters_, [](const auto& waiter) { return waiter.expired(); });
    waiters_.push_back(waker.state_);
}

void WaitList::wake_all() {
    const std::scoped_lock lock(mutex_);
    for (const auto& waiter : waiters_) {
        if (auto state = waiter.lock()) Waker(std::move(state)).wake();
    }
    waiters_.clear();
}

namespace {

/// A task whose sources are always ready would otherwise keep its strand, and its own cancellation, waiting for ever.
constexpr size_t YIELD_ONE_IN = 32;

size_t random_below(size_t bound) {
    thread_local std::minstd_rand generator(std::random_device{}());
    return generator() % bound;
}

std::optional<size_t> take_from_any(std::span<detail::Choice* const> choices) {
    const size_t start = random_below(choices.size());
    for (size_t offset = 0; offset < choices.size(); ++offset) {
        const size_t index = (start + offset) % choices.size();
        if (choices[index]->take()) return index;
    }
    return std::nullopt;
}

}  // namespace

Task<size_t> detail::choose(std::span<Choice* const> choices) {
    if (random_below(YIELD_ONE_IN) == 0) co_await yield();
    while (true) {
        // Checked before taking: once an item is taken, nothing may keep it from its handler.
        co_await throw_if_cancelled();
        if (const auto chosen = take_from_any(choices)) co_return *chosen;

        const auto wait = std::make_shared<Waker::State>(co_await this_strand);
        const Waker waker(wait);
        for (auto* choice : choices) choice->watch(waker);
        wait->timer.expires_at(wait->deadline);
        co_await wait->timer.async_wait(io);
    }
}

}  // namespace rt
