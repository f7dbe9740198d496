#include "server/service.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>

#include "base/message.h"
#include "rt/thread.h"

namespace kelvoran::server {

struct ServiceInner {
    struct Subscription {
        std::move_only_function<void(const SharedMessage&)> deliver;
        std::uint64_t arrival;
        bool pending;
    };

    ServiceInner(std::string name, NeedsSnapshot needs_snapshot)
        : name(std::move(name)), needs_snapshot(needs_snapshot) {}

    /// Hands `message` to each subscriber that `chosen(id, subscription)` picks.
    void fan_out(const SharedMessage& message, auto chosen) {
        const std::scoped_lock lock(mutex);
        for (auto& [id, subscription] : subscribers) {
            if (chosen(id, subscription)) subscription.deliver(message);
        }
    }

    /// The caller holds the lock.
    bool has_subscriber(bool pending) const {
        return std::ranges::any_of(subscribers, [&](const auto& entry) { return entry.second.pending == pending; });
    }

    /// If nobody is subscribed, calls `before_sleep` and sleeps until somebody is. False once the service is stopped.
    bool wait_for_subscriber(auto before_sleep) {
        const auto awake = [&] { return !active || !subscribers.empty(); };
        std::unique_lock lock(mutex);
        if (!awake()) {
            lock.unlock();
            before_sleep();
            lock.lock();
            changed.wait(lock, awake);
        }
        return active;
    }

    /// Ends early when the service is stopped.
    void pause_until(Instant deadline) {
        std::unique_lock lock(mutex);
        changed.wait_until(lock, deadline, [&] { return !active; });
    }

    const std::string name;
    const NeedsSnapshot needs_snapshot;

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int32_t, Subscription> subscribers;
    std::uint64_t last_arrival = 0;
    std::map<std::string, std::string, std::less<>> options;
    rt::Thread thread;
    std::optional<std::string> thread_failure;
    bool active = true;
};

namespace {

using Subscription = ServiceInner::Subscription;

constexpr Duration PAUSE_BETWEEN_RUNS = 30ms;
constexpr Duration PAUSE_AFTER_FAILED_STEP = 1s;

class StartOverCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "start over"; }
    std::string message(int) const override { return "the service starts over"; }
};

const std::error_category& start_over_category() {
    static const StartOverCategory category;
    return category;
}

/// A failed step, at error level unless the body only asked to start over.
void log_failed_step(const ServiceInner& inner, const Error& error) {
    const bool ordinary = error.code().category() == start_over_category();
    LOG_AT(ordinary ? rt::log::Level::Debug : rt::log::Level::Error, "Error of {} service: {}", inner.name, error);
}

SharedMessage share(vadro::Message&& message) {
    return std::make_shared<const vadro::Message>(std::move(message));
}

void run_guarded(ServiceInner& inner, rt::Work& loop) {
    try {
        loop();
        LOG_INFO("Service {} exit", inner.name);
    } catch (const std::exception& exception) {
        LOG_ERROR("Error of {} service: {}", inner.name, exception.what());
        const std::scoped_lock lock(inner.mutex);
        inner.thread_failure = exception.what();
    }
}

void start_thread(const std::shared_ptr<ServiceInner>& inner, rt::Work loop) {
    const std::scoped_lock lock(inner->mutex);
    inner->thread.detach();
    inner->thread = rt::Thread(inner->name, [inner, loop = std::move(loop)]() mutable { run_guarded(*inner, loop); });
}

}  // namespace

rt::Failure start_over(std::string reason) {
    return fail(Error(std::move(reason), std::error_code(1, start_over_category())));
}

Duration RetryDelay::after_failure(Duration ran_for) {
    delay_ = ran_for > HEALTHY_RUN ? SHORTEST : std::min(2 * delay_, LONGEST);
    return delay_;
}

ServiceSwap::~ServiceSwap() {
    const std::scoped_lock lock(inner_.mutex);
    for (auto& [id, subscription] : inner_.subscribers) {
        if (subscription.arrival <= last_arrival_) subscription.pending = false;
    }
}

void ServiceSwap::send_shared(const SharedMessage& message) const {
    inner_.fan_out(message, [&](std::int32_t, const Subscription& subscription) {
        return subscription.pending && subscription.arrival <= last_arrival_;
    });
}

void ServiceSwap::send(vadro::Message message) const {
    send_shared(share(std::move(message)));
}

bool ServiceSwap::has_established_subscribers() const {
    const std::scoped_lock lock(inner_.mutex);
    return inner_.has_subscriber(/*pending=*/false);
}

ServiceHandle::ServiceHandle(std::string name, NeedsSnapshot needs_snapshot)
    : inner_(std::make_shared<ServiceInner>(std::move(name), needs_snapshot)) {}

const std::string& ServiceHandle::name() const {
    return inner_->name;
}

bool ServiceHandle::ok() const {
    const std::scoped_lock lock(inner_->mutex);
    return inner_->active && !inner_->subscribers.empty();
}

bool ServiceHandle::is_subed(std::int32_t id) const {
    const std::scoped_lock lock(inner_->mutex);
    return inner_->subscribers.contains(id);
}

void ServiceHandle::add_subscriber(std::int32_t id, Deliver deliver) const {
    const std::scoped_lock lock(inner_->mutex);
    const auto known = inner_->subscribers.find(id);
    if (known != inner_->subscribers.end() && !known->second.pending) return;
    inner_->subscribers[id] = {.deliver = std::move(deliver),
                               .arrival = ++inner_->last_arrival,
                               .pending = inner_->needs_snapshot == NeedsSnapshot::Yes};
    inner_->changed.notify_all();
}

void ServiceHandle::on_unsubscribe(std::int32_t id) const {
    const std::scoped_lock lock(inner_->mutex);
    inner_->subscribers.erase(id);
}

std::optional<std::string> ServiceHandle::get_option(std::string_view option) const {
    const std::scoped_lock lock(inner_->mutex);
    const auto found = inner_->options.find(option);
    if (found == inner_->options.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> ServiceHandle::set_option(std::string_view option, std::string_view value) const {
    const std::scoped_lock lock(inner_->mutex);
    const auto [entry, is_new] = inner_->options.emplace(option, value);
    if (is_new) return std::nullopt;
    return std::exchange(entry->second, value);
}

void ServiceHandle::send_shared(const SharedMessage& message) const {
    inner_->fan_out(message, [](std::int32_t, const Subscription& subscription) { return !subscription.pending; });
}

void ServiceHandle::send(vadro::Message message) const {
    send_shared(share(std::move(message)));
}

void ServiceHandle::send_to_others(vadro::Message message, std::int32_t except) const {
    inner_->fan_out(share(std::move(message)), [&](std::int32_t id, const Subscription& subscription) {
        return !subscription.pending && id != except;
    });
}

std::set<std::int32_t> ServiceHandle::send_video_frame(vadro::Message message) const {
    std::set<std::int32_t> reached;
    inner_->fan_out(share(std::move(message)), [&](std::int32_t id, const Subscription& subscription) {
        if (!subscription.pending) reached.insert(id);
        return !subscription.pending;
    });
    return reached;
}

Result<void> ServiceHandle::snapshot(const std::function<Result<void>(ServiceSwap&)>& greet) const {
    std::unique_lock lock(inner_->mutex);
    if (!inner_->has_subscriber(/*pending=*/true)) return {};
    ServiceSwap swap(*inner_, inner_->last_arrival);
    lock.unlock();
    LOG_INFO("Call snapshot of {} service", name());
    return greet(swap);
}

void ServiceHandle::start_run(Step body) const {
    start_thread(inner_, [&inner = *inner_, body = std::move(body)]() mutable {
        RetryDelay retry;
        while (inner.wait_for_subscriber([] {})) {
            LOG_DEBUG("Enter {} service inner loop", inner.name);
            const Instant started = Clock::now();
            Duration pause = PAUSE_BETWEEN_RUNS;
            if (const auto result = body()) {
                LOG_DEBUG("Exit {} service inner loop", inner.name);
            } else {
                log_failed_step(inner, result.error());
                pause += retry.after_failure(Clock::now() - started);
            }
            inner.pause_until(Clock::now() + pause);
        }
    });
}

void ServiceHandle::start_repeat(Duration interval, Step body, std::move_only_function<void()> reset) const {
    start_thread(inner_, [&inner = *inner_, interval, body = std::move(body), reset = std::move(reset)]() mutable {
        bool was_subscribed = false;
        const auto forget_last_audience = [&] {
            if (was_subscribed) reset();
        };
        while (inner.wait_for_subscriber(forget_last_audience)) {
            was_subscribed = true;
            const Instant started = Clock::now();
            if (const auto result = body(); !result) {
                log_failed_step(inner, result.error());
                inner.pause_until(Clock::now() + PAUSE_AFTER_FAILED_STEP);
            }
            inner.pause_until(started + interval);
        }
    });
}

void ServiceHandle::join() const {
    std::unique_lock lock(inner_->mutex);
    inner_->active = false;
    inner_->changed.notify_all();
    rt::Thread thread = std::move(inner_->thread);
    lock.unlock();
    if (!thread.joinable()) return;

    thread.join();
    lock.lock();
    if (inner_->thread_failure)
        LOG_ERROR("Failed to join thread for service {}, {:?}", name(), *inner_->thread_failure);
}

}  // namespace kelvoran::server
