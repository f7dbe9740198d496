// Waiting on several things at once without losing any of them.
//
// A *source* (a channel, a timer, a notifier, a stream) has a `take` that never waits and a `watch` that consumes
// nothing. `select` watches all of its sources and takes from exactly one, so the others keep what they have:
//
//     while (running) {
//         co_await rt::select(rt::on(stream, [&](auto packet) { return handle(std::move(packet)); }),
//                             rt::on(commands, [&](std::optional<Command> command) { ... }).when(logged_in),
//                             rt::on(keep_alive, [&] { return send_ping(); }));
//     }
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "rt/task.h"

namespace rt {

/// Makes a waiting task look at its sources again. A needless wake-up is harmless.
class Waker {
public:
    /// From any thread. It only queues the task, so it may be called under a lock.
    void wake() const;

    /// Only from within `watch`.
    void wake_at(Instant deadline) const;

    struct State;
    explicit Waker(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    friend class WaitList;
    std::shared_ptr<State> state_;
};

/// The tasks that watch one source. Thread-safe. To miss no change, a `watch` first adds the waker and then checks:
///
///     waiters_.add(waker);
///     if (ready()) waker.wake();
class WaitList {
public:
    void add(const Waker& waker);

    /// Wakes and forgets them all.
    void wake_all();

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Waker::State>> waiters_;
};

/// `take()` gives the next item as a `std::optional`, empty if there is none yet. `watch(waker)` has the waker woken
/// as soon as `take()` may succeed, which can be at once.
template <class S>
concept Source = requires(S& source, const Waker& waker) {
    typename decltype(source.take())::value_type;
    source.watch(waker);
};

template <Source S>
using ItemOf = typename decltype(std::declval<S&>().take())::value_type;

/// The item of a source that only says "now".
struct Tick {};

namespace detail {

class Choice {
public:
    virtual bool take() = 0;
    virtual void watch(const Waker& waker) = 0;

protected:
    ~Choice() = default;
};

/// Waits until one of them has taken an item, and gives its index.
Task<size_t> choose(std::span<Choice* const> choices);

template <class R>
class ChoiceGiving : public Choice {
public:
    virtual Task<R> handle() = 0;

protected:
    ~ChoiceGiving() = default;
};

template <class Handler, class Item>
auto call_with(Handler& handler, Item&& item) {
    if constexpr (std::invocable<Handler&>) {
        return handler();
    } else {
        return handler(std::forward<Item>(item));
    }
}

template <class T>
struct Awaited {
    using type = T;
};
template <class T>
struct Awaited<Task<T>> {
    using type = T;
};

template <class S, class Handler>
using Returned = decltype(call_with(std::declval<Handler&>(), std::declval<ItemOf<S>>()));

}  // namespace detail

/// One source of a `select` with what to do about its item. Made by `on`.
template <Source S, class Handler, class R = typename detail::Awaited<detail::Returned<S, Handler>>::type>
class Branch final : public detail::ChoiceGiving<R> {
public:
    using Value = R;

    Branch(S* source, Handler handler) : source_(source), handler_(std::move(handler)) {}

    /// Leaves the source alone, for this round, unless `condition` holds.
    Branch when(bool condition) && {
        if (!condition) source_ = nullptr;
        return std::move(*this);
    }

    bool take() override {
        if (!source_) return false;
        if (auto item = source_->take()) item_.emplace(std::move(*item));
        return item_.has_value();
    }

    void watch(const Waker& waker) override {
        if (source_) source_->watch(waker);
    }

    Task<R> handle() override {
        if constexpr (std::is_same_v<R, detail::Returned<S, Handler>>) {
            co_return detail::call_with(handler_, std::move(*item_));
        } else {
            co_return co_await detail::call_with(handler_, std::move(*item_));
        }
    }

private:
    S* source_;
    Handler handler_;
    std::optional<ItemOf<S>> item_;
};

/// `handler` takes the item, or nothing, and may be a plain function or give a `Task`.
template <Source S, class Handler>
auto on(S&& source, Handler handler) {
    return Branch<std::remove_reference_t<S>, Handler>(&source, std::move(handler));
}

/// For a source behind a pointer or in an optional: while it is absent the branch is never chosen.
template <class Maybe, class Handler>
    requires(!Source<Maybe> && Source<decltype(*std::declval<Maybe&>())>)
auto on(Maybe&& source, Handler handler) {
    return Branch<std::remove_reference_t<decltype(*source)>, Handler>(source ? &*source : nullptr, std::move(handler));
}

/// Waits for an item from any branch, runs that branch's handler and gives its result; all handlers give the same
/// type. Branches that are ready together have equal chances.
template <class First, class... Rest>
Task<typename First::Value> select(First first, Rest... rest) {
    using Giving = detail::ChoiceGiving<typename First::Value>;
    static_assert((std::is_base_of_v<Giving, Rest> && ...), "the handlers of a select must give the same type");
    const std::array<detail::Choice*, 1 + sizeof...(Rest)> choices{&first, &rest...};
    const size_t chosen = co_await detail::choose(choices);
    co_return co_await static_cast<Giving*>(choices[chosen])->handle();
}

/// The next item of one source. Abandoning the wait loses nothing.
template <Source S>
Task<ItemOf<S>> next(S& source) {
    return select(on(source, [](ItemOf<S>&& item) { return std::move(item); }));
}

}  // namespace rt
