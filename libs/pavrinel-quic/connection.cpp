#include "pavrinel-quic/connection.h"

#include <sys/socket.h>

#include "pavrinel-quic/engine.h"
#include "rt/notifier.h"

namespace quic {

using vadro_common::PolledFd;

/// The engine, as its driver and its users share it.
struct Connection::Shared {
    /// What a task may wait for. Each has its own waiters, so that a packet wakes only those it concerns.
    struct Condition {
        bool (Engine::*holds)() const;
        rt::WaitList waiters{};
    };

    explicit Shared(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

    /// Calls a member of the engine under the lock.
    template <class Member, class... Args>
    auto call(Member member, Args&&... args) {
        const std::scoped_lock lock(mutex_);
        return std::invoke(member, *engine_, std::forward<Args>(args)...);
    }

    /// The same, for a call that may leave something to send if it succeeds.
    template <class Member, class... Args>
    auto call_and_stir(Member member, Args&&... args) {
        auto outcome = call(member, std::forward<Args>(args)...);
        if (outcome) stirred.notify();
        return outcome;
    }

    void watch(Condition& condition, const rt::Waker& waker) {
        condition.waiters.add(waker);
        if (call(condition.holds)) waker.wake();
    }

    void announce() {
        for (auto* condition : {&settled, &openable, &readable, &writable, &datagram_waiting}) {
            if (call(condition->holds)) condition->waiters.wake_all();
        }
    }

    Condition settled{&Engine::is_settled};
    Condition openable{&Engine::can_open_stream};
    Condition readable{&Engine::can_read};
    Condition writable{&Engine::can_write};
    Condition datagram_waiting{&Engine::has_datagram};

    /// Tells the driver to take a turn.
    rt::Notifier stirred;
    std::atomic<bool> abandoned = false;

private:
    std::mutex mutex_;
    std::unique_ptr<Engine> engine_;
};

namespace {

using Shared = Connection::Shared;

constexpr std::size_t MAX_UDP_PAYLOAD = 65'527;
/// So that a busy connection acknowledges in time, and takes turns with the runtime's other tasks.
constexpr int PACKETS_PER_TURN = 32;
/// How long the stream's last bytes may take to be acknowledged. A session's last words say why it ended.
constexpr Duration LINGER = 5s;

/// Moves packets between the socket and the engine. As a source it is ready when the connection has ended.
class Driver {
public:
    Driver(std::shared_ptr<Shared> shared, PolledFd socket) : shared_(std::move(shared)), socket_(std::move(socket)) {}

    std::optional<rt::Tick> take() {
        shared_->stirred.take();
        receive();
        if (shared_->abandoned) wind_down();
        const auto send = [this](ByteView packet) { check(::send(socket_.get(), packet.data(), packet.size(), 0)); };
        if (shared_->call(&Engine::transmit, send, Clock::now())) shared_->stirred.notify();
        if (refused_) give_up_handshake();
        shared_->announce();
        return shared_->call(&Engine::end_reason) ? std::optional(rt::Tick{}) : std::nullopt;
    }

    void watch(const rt::Waker& waker) {
        shared_->stirred.watch(waker);
        socket_.watch_readable(waker);
        waker.wake_at(std::min(shared_->call(&Engine::next_expiry), linger_until_.value_or(Instant::max())));
    }

private:
    void receive() {
        for (int count = 0; count < PACKETS_PER_TURN; ++count) {
            const ssize_t size = ::recv(socket_.get(), buffer_.data(), buffer_.size(), 0);
            if (!check(size)) return;
            shared_->call(&Engine::receive, ByteView(buffer_.data(), static_cast<std::size_t>(size)), Clock::now());
        }
        shared_->stirred.notify();
    }

    /// A packet that the socket doesn't take is a packet lost, which QUIC copes with.
    bool check(ssize_t result) {
        if (result < 0 && errno == ECONNREFUSED) refused_ = true;
        return result >= 0;
    }

    /// Anyone can forge the news that a port is closed, so it never ends a connection that is up.
    void give_up_handshake() {
        refused_ = false;
        if (!shared_->call(&Engine::is_settled)) shared_->call(&Engine::close, rt::os_error(ECONNREFUSED));
    }

    void wind_down() {
        const Instant now = Clock::now();
        if (!linger_until_) linger_until_ = now + LINGER;
        if (shared_->call(&Engine::is_stream_delivered) || now >= *linger_until_) {
            shared_->call(&Engine::close, Error("closed"));
        }
    }

    std::shared_ptr<Shared> shared_;
    PolledFd socket_;
    std::vector<char> buffer_ = std::vector<char>(MAX_UDP_PAYLOAD);
    std::optional<Instant> linger_until_;
    bool refused_ = false;
};

Task<> drive(Driver driver) {
    co_await rt::next(driver);
}

class StreamPipe final : public vadro_common::BytePipe {
public:
    explicit StreamPipe(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    ~StreamPipe() override {
        shared_->call(&Engine::finish_stream);
        shared_->stirred.notify();
    }

    Attempt<std::size_t> read(std::span<char> into) override { return shared_->call_and_stir(&Engine::read, into); }

    Attempt<std::size_t> write(std::span<const ByteView> parts) override {
        return shared_->call_and_stir(&Engine::write, parts);
    }

    void watch_readable(const rt::Waker& waker) override { shared_->watch(shared_->readable, waker); }
    void watch_writable(const rt::Waker& waker) override { shared_->watch(shared_->writable, waker); }

    // The connection carries this one stream, and closing it at once ends the stream without its unsent rest.
    void abort() override {
        shared_->call(&Engine::close, Error("The connection was aborted"));
        shared_->stirred.notify();
    }

private:
    std::shared_ptr<Shared> shared_;
};

Task<Result<>> retry(std::shared_ptr<Shared> shared, auto attempt, Shared::Condition& condition) {
    co_return co_await vadro_common::keep_trying([&] { return shared->call(attempt); },
                                                 [&](const rt::Waker& waker) { shared->watch(condition, waker); });
}

}  // namespace

Connection::Connection(PolledFd socket, std::unique_ptr<Engine> engine) {
    const auto shared = std::make_shared<Shared>(std::move(engine));
    // The users count their references apart from the driver's, so that the last of them can tell it to stop.
    shared_ = std::shared_ptr<Shared>(shared.get(), [shared](Shared*) {
        shared->abandoned = true;
        shared->stirred.notify();
    });
    rt::spawn(drive(Driver(shared, std::move(socket))));
}

Task<Result<>> Connection::established() const {
    return retry(shared_, &Engine::handshake_outcome, shared_->settled);
}

Task<Result<>> Connection::open_stream() const {
    return retry(shared_, &Engine::open_stream, shared_->openable);
}

std::unique_ptr<vadro_common::BytePipe> Connection::stream_pipe() const {
    return std::make_unique<StreamPipe>(shared_);
}

std::optional<std::size_t> Connection::max_datagram_size() const {
    return shared_->call(&Engine::max_datagram_size);
}

bool Connection::send_datagram(Bytes datagram) const {
    return shared_->call_and_stir(&Engine::send_datagram, std::move(datagram));
}

std::optional<Bytes> Connection::take() const {
    return shared_->call(&Engine::take_datagram);
}

void Connection::watch(const rt::Waker& waker) const {
    shared_->watch(shared_->datagram_waiting, waker);
}

}  // namespace quic
