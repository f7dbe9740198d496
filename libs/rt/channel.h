// Queues from many senders to one receiver, between tasks and threads alike.
//
// When the last sender goes the channel is closed, but the receiver still drains it. When the receiver goes, what was
// queued is dropped and every send fails.
#pragma once

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>

#include "rt/select.h"

namespace rt {

enum class SendStatus { Sent, Full, Closed };

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(size_t capacity) : capacity(capacity) {}

    bool can_receive() const { return !queue.empty() || closed; }
    bool can_send() const { return queue.size() < capacity || closed; }

    void announce(WaitList& tasks) {
        changed.notify_all();
        tasks.wake_all();
    }

    void close() {
        const std::scoped_lock lock(mutex);
        closed = true;
        announce(receiving);
        announce(sending);
    }

    const size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    bool closed = false;
    WaitList receiving;
    WaitList sending;
};

}  // namespace detail

/// Copyable. A default-made sender is closed.
template <class T>
class Sender {
public:
    Sender() = default;

    /// The copies of a sender share one deleter, which closes the channel.
    explicit Sender(const std::shared_ptr<detail::ChannelState<T>>& state)
        : state_(state.get(), [state](auto*) { state->close(); }) {}

    /// Never waits. False if the channel is closed or, being bounded, full.
    bool send(T item) const { return try_send(item) == SendStatus::Sent; }

    /// Never waits, and moves from `item` only if it is sent.
    SendStatus try_send(T& item) const {
        if (!state_) return SendStatus::Closed;
        const std::scoped_lock lock(state_->mutex);
        if (state_->closed) return SendStatus::Closed;
        if (!state_->can_send()) return SendStatus::Full;
        state_->queue.push_back(std::move(item));
        state_->announce(state_->receiving);
        return SendStatus::Sent;
    }

    /// Waits for room. False if the channel is closed.
    Task<bool> send_when_ready(T item) const {
        SendStatus status;
        while ((status = try_send(item)) == SendStatus::Full) co_await next(*this);
        co_return status == SendStatus::Sent;
    }

    /// `send_when_ready` for plain threads.
    bool blocking_send(T item) const {
        SendStatus status;
        while ((status = try_send(item)) == SendStatus::Full) {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait(lock, [this] { return state_->can_send(); });
        }
        return status == SendStatus::Sent;
    }

    bool is_closed() const {
        if (!state_) return true;
        const std::scoped_lock lock(state_->mutex);
        return state_->closed;
    }

    /// How many items wait for the receiver.
    size_t size() const {
        if (!state_) return 0;
        const std::scoped_lock lock(state_->mutex);
        return state_->queue.size();
    }

    /// As a source, a sender is ready while a send would not find the channel full.
    std::optional<Tick> take() const {
        if (!state_) return Tick{};
        const std::scoped_lock lock(state_->mutex);
        return state_->can_send() ? std::optional(Tick{}) : std::nullopt;
    }

    void watch(const Waker& waker) const {
        if (state_) state_->sending.add(waker);
        if (take()) waker.wake();
    }

    /// True for senders of the same channel.
    bool operator==(const Sender&) const = default;

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

/// Every way of receiving gives an empty optional once the channel is closed and drained. A default-made receiver is
/// in that state.
template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;

    Receiver& operator=(Receiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }

    ~Receiver() {
        close();
        // Queued items may hold senders of this very channel, which would keep it alive for ever.
        while (try_recv()) continue;
    }

    Task<std::optional<T>> recv() { return next(*this); }

    /// Also empty when there is nothing yet.
    std::optional<T> try_recv() { return take().value_or(std::nullopt); }

    /// For plain threads.
    std::optional<T> blocking_recv() { return blocking_recv_until(Instant::max()); }

    /// Also empty when the time runs out; `is_finished` tells the two apart.
    std::optional<T> blocking_recv_for(Duration limit) { return blocking_recv_until(Clock::now() + limit); }

    std::optional<T> blocking_recv_until(Instant deadline) {
        if (state_) {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait_until(lock, deadline, [this] { return state_->can_receive(); });
        }
        return try_recv();
    }

    /// Refuses further sends. What is queued can still be received.
    void close() {
        if (state_) state_->close();
    }

    /// Closed and drained.
    bool is_finished() const {
        if (!state_) return true;
        const std::scoped_lock lock(state_->mutex);
        return state_->closed && state_->queue.empty();
    }

    size_t size() const {
        if (!state_) return 0;
        const std::scoped_lock lock(state_->mutex);
        return state_->queue.size();
    }

    /// As a source its item is a `std::optional<T>`. A finished receiver is *always* ready, with an empty one: a loop
    /// must then end, or leave the branch out with `.when(!receiver.is_finished())`.
    std::optional<std::optional<T>> take() {
        using Taken = std::optional<std::optional<T>>;
        if (!state_) return Taken(std::in_place);
        const std::scoped_lock lock(state_->mutex);
        if (state_->queue.empty()) return state_->closed ? Taken(std::in_place) : Taken();
        if (!state_->can_send()) state_->announce(state_->sending);
        Taken taken(std::in_place, std::in_place, std::move(state_->queue.front()));
        state_->queue.pop_front();
        return taken;
    }

    void watch(const Waker& waker) {
        if (!state_) return waker.wake();
        const std::scoped_lock lock(state_->mutex);
        if (state_->can_receive()) return waker.wake();
        state_->receiving.add(waker);
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <class T>
Channel<T> bounded_channel(size_t capacity) {
    const auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
Channel<T> unbounded_channel() {
    return bounded_channel<T>(std::numeric_limits<size_t>::max());
}

}  // namespace rt
