// A service is something the host publishes continuously (a display's video, the cursor, audio): a body that runs on
// a thread of its own while anyone is subscribed, and hands messages to the subscribed connections.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/message_fwd.h"
#include "rt/prelude.h"

namespace kelvoran::server {

using base::SharedMessage;

/// One connection's end of a service. `send` is called under the service's lock: it must only queue the message, and
/// never call the service.
template <class S>
concept Subscriber = requires(S subscriber, const SharedMessage& message) {
    { subscriber.id() } -> std::convertible_to<std::int32_t>;
    subscriber.send(message);
};

/// The state of a repeating body. `reset` forgets what was last published, so that the next subscriber starts afresh.
template <class S>
concept Reset = requires(S state) { state.reset(); };

/// With `Yes`, a new subscriber is pending, and receives nothing but a snapshot, until the body calls `snapshot`.
enum class NeedsSnapshot : bool { No, Yes };

/// How long a service waits before it calls a body again that has failed.
class RetryDelay {
public:
    /// Doubles while the body keeps failing quickly; starts over once it has run for a while.
    Duration after_failure(Duration ran_for);

private:
    static constexpr Duration SHORTEST = 30ms;
    static constexpr Duration LONGEST = 1s;
    static constexpr Duration HEALTHY_RUN = 1s;

    Duration delay_ = SHORTEST;
};

/// What a body fails with when it must start over to go on: another capturer or encoder, a new subscriber to greet.
/// That is no fault, so the loop logs it at debug level, and pauses as after any failure.
rt::Failure start_over(std::string reason);

struct ServiceInner;

/// Given to a snapshot callback. It reaches the subscribers that were pending when it was made, and admits those to the
/// regular stream when it ends. One that arrives in between waits for the next snapshot.
class ServiceSwap {
public:
    ServiceSwap(const ServiceSwap&) = delete;
    ServiceSwap& operator=(const ServiceSwap&) = delete;
    ~ServiceSwap();

    void send_shared(const SharedMessage& message) const;
    void send(vadro::Message message) const;

    /// Whether others already receive the regular stream.
    bool has_established_subscribers() const;

private:
    friend class ServiceHandle;
    ServiceSwap(ServiceInner& inner, std::uint64_t last_arrival) : inner_(inner), last_arrival_(last_arrival) {}

    ServiceInner& inner_;
    std::uint64_t last_arrival_;
};

/// Everything of a service that doesn't depend on its subscriber's type. Copies share one service, and any thread may
/// use them.
class ServiceHandle {
public:
    const std::string& name() const;

    /// True while the service is active and has a subscriber, pending or not. A long-running body loops on this.
    bool ok() const;
    bool is_subed(std::int32_t id) const;
    void on_unsubscribe(std::int32_t id) const;

    /// Options are how the registry and connections talk to the body.
    std::optional<std::string> get_option(std::string_view option) const;
    /// Returns the previous value.
    std::optional<std::string> set_option(std::string_view option, std::string_view value) const;

    /// These reach every subscriber that isn't pending, and all of them share the one message.
    void send_shared(const SharedMessage& message) const;
    void send(vadro::Message message) const;
    void send_to_others(vadro::Message message, std::int32_t except) const;
    /// Returns the ids of the connections that the frame was handed to.
    std::set<std::int32_t> send_video_frame(vadro::Message message) const;

    /// If any subscriber is pending, lets `greet` send it the current state, then admits it even if `greet` failed.
    Result<void> snapshot(const std::function<Result<void>(ServiceSwap&)>& greet) const;

    /// Deactivates the service and waits for its thread. Nothing else stops it: the thread outlives every handle.
    void join() const;

protected:
    using Deliver = std::move_only_function<void(const SharedMessage&)>;
    using Step = std::move_only_function<Result<void>()>;

    ServiceHandle(std::string name, NeedsSnapshot needs_snapshot);

    void add_subscriber(std::int32_t id, Deliver deliver) const;
    void start_run(Step body) const;
    void start_repeat(Duration interval, Step body, std::move_only_function<void()> reset) const;

private:
    std::shared_ptr<ServiceInner> inner_;
};

/// A service as the registry holds it: any service that connections of type `Conn` can subscribe to.
template <class Conn>
class BasicService : public ServiceHandle {
public:
    virtual ~BasicService() = default;

    /// Replaces a pending subscriber of the same id, but leaves an established one alone.
    virtual void on_subscribe(Conn connection) const = 0;

protected:
    using ServiceHandle::ServiceHandle;
};

/// A service that keeps a `Sub`, made from the `Conn` that subscribed, for each connection. A body that needs more than
/// the handle captures it.
template <Subscriber Sub, class Conn = Sub>
class ServiceTmpl final : public BasicService<Conn> {
public:
    ServiceTmpl(std::string name, NeedsSnapshot needs_snapshot) : BasicService<Conn>(std::move(name), needs_snapshot) {}

    void on_subscribe(Conn connection) const override {
        Sub subscriber(std::move(connection));
        const std::int32_t id = subscriber.id();
        this->add_subscriber(id, [subscriber = std::move(subscriber)](const SharedMessage& message) mutable {
            subscriber.send(message);
        });
    }

    /// Starts the thread, which calls `Result<void> body(service)` whenever there are subscribers. The body should keep
    /// going while `ok()`; after an error it is called again with a growing delay.
    template <std::invocable<ServiceTmpl&> Body>
    void run(Body body) const {
        this->start_run([service = *this, body = std::move(body)]() mutable { return body(service); });
    }

    /// Starts the thread, which calls `Result<void> body(service, state)` every `interval` while there are subscribers,
    /// and resets the state once the last has left. The state is made from `arguments` and dies with the thread.
    template <Reset State, std::invocable<ServiceTmpl&, State&> Body, class... Arguments>
    void repeat(Duration interval, Body body, Arguments&&... arguments) const {
        auto state = std::make_shared<State>(std::forward<Arguments>(arguments)...);
        auto step = [service = *this, body = std::move(body), state]() mutable { return body(service, *state); };
        this->start_repeat(interval, std::move(step), [state = std::move(state)] { state->reset(); });
    }
};

}  // namespace kelvoran::server
