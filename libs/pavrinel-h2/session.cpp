#include "pavrinel-h2/session.h"

#include <nghttp2/nghttp2.h>

#include "rt/owner.h"
#include "rt/text.h"

namespace h2 {
namespace {

/// What a stream accepts ahead of the wire. Whatever waits here is delay that the sender can't see.
constexpr std::size_t SEND_BUFFER = 64 * 1024;
constexpr std::size_t BATCH_SIZE = 64 * 1024;

/// A reset lets the relay discard what it hasn't passed on yet, and a session's last words say why it ended.
constexpr Duration LINGER = 5s;

nghttp2_nv to_native(const Header& header) {
    return {.name = const_cast<std::uint8_t*>(rt::u8(header.name.data())),
            .value = const_cast<std::uint8_t*>(rt::u8(header.value.data())),
            .namelen = header.name.size(),
            .valuelen = header.value.size()};
}

}  // namespace

struct Session::Callbacks {
    static Session& self(void* user_data) { return *static_cast<Session*>(user_data); }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_size,
                         const std::uint8_t* value, std::size_t value_size, std::uint8_t, void* user_data) {
        Exchange* const stream = self(user_data).find(frame->hd.stream_id);
        if (stream != nullptr && rt::byte_view(name, name_size) == ":status") {
            stream->status = rt::parse<int>(rt::byte_view(value, value_size)).value_or(0);
        }
        return 0;
    }

    static int on_data(nghttp2_session* session, std::uint8_t, StreamId id, const std::uint8_t* data, std::size_t size,
                       void* user_data) {
        // Each stream's own window bounds its buffer. Holding back the shared one too would let a session that has
        // stopped reading stall all the others.
        nghttp2_session_consume_connection(session, size);
        Exchange* const stream = self(user_data).find(id);
        if (stream != nullptr && !stream->reset_at) {
            stream->inbound.append(rt::byte_view(data, size));
            stream->waiters.wake_all();
        } else {
            nghttp2_session_consume_stream(session, id, size);
        }
        return 0;
    }

    static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        Exchange* const stream = self(user_data).find(frame->hd.stream_id);
        if (stream == nullptr || (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA)) return 0;
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) stream->response_ended = true;
        stream->waiters.wake_all();
        return 0;
    }

    static int on_close(nghttp2_session*, StreamId id, std::uint32_t code, void* user_data) {
        self(user_data).close(id, Error(fmt::format("stream error received: {}", nghttp2_http2_strerror(code))));
        return 0;
    }

    static ssize_t read_body(nghttp2_session*, StreamId id, std::uint8_t* into, std::size_t size, std::uint32_t* flags,
                             nghttp2_data_source*, void* user_data) {
        Exchange* const stream = self(user_data).find(id);
        if (stream == nullptr) return NGHTTP2_ERR_DEFERRED;
        const std::size_t count = stream->outbound.read({reinterpret_cast<char*>(into), size});
        if (stream->reset_at && stream->outbound.empty()) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        } else if (count == 0) {
            return NGHTTP2_ERR_DEFERRED;
        }
        stream->waiters.wake_all();
        return static_cast<ssize_t>(count);
    }

    static nghttp2_session* new_session(Session* owner) {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_option* options = nullptr;
        const rt::Defer release([&] {
            nghttp2_session_callbacks_del(callbacks);
            nghttp2_option_del(options);
        });
        if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&options) != 0) throw std::bad_alloc();
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
        nghttp2_option_set_no_auto_window_update(options, 1);

        nghttp2_session* session = nullptr;
        if (nghttp2_session_client_new2(&session, callbacks, owner, options) != 0) throw std::bad_alloc();
        return session;
    }
};

void Session::Exchange::watch(bool ready, const rt::Waker& waker) {
    if (ready || error) {
        waker.wake();
    } else {
        waiters.add(waker);
    }
}

Session::Session() : session_(Callbacks::new_session(this), nghttp2_session_del) {
    nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, nullptr, 0);
}

Session::~Session() = default;

Result<StreamId> Session::request(std::span<const Header> headers) {
    if (ended_) return fail(*ended_);
    std::vector<nghttp2_nv> fields;
    for (const auto& header : headers) fields.push_back(to_native(header));
    const nghttp2_data_provider body{.read_callback = Callbacks::read_body};
    const StreamId id = nghttp2_submit_request(session_.get(), nullptr, fields.data(), fields.size(), &body, nullptr);
    if (id < 0) return fail(nghttp2_strerror(id));
    streams_.try_emplace(id);
    return id;
}

Attempt<int> Session::status(StreamId id) {
    const Exchange& stream = streams_.at(id);
    if (stream.is_answered()) return stream.status;
    if (stream.error) return fail(*stream.error);
    return std::nullopt;
}

Attempt<std::size_t> Session::read(StreamId id, std::span<char> into) {
    Exchange& stream = streams_.at(id);
    if (const std::size_t count = stream.inbound.read(into)) {
        if (!stream.error) nghttp2_session_consume_stream(session_.get(), id, count);
        return count;
    }
    if (stream.response_ended) return std::size_t{0};
    if (stream.error) return fail(*stream.error);
    return std::nullopt;
}

Attempt<std::size_t> Session::write(StreamId id, std::span<const ByteView> parts) {
    Exchange& stream = streams_.at(id);
    if (stream.error) return fail(ended_.value_or(rt::os_error(EPIPE)));
    const std::size_t count = stream.outbound.append(parts, SEND_BUFFER - stream.outbound.size());
    if (count == 0) return std::nullopt;
    nghttp2_session_resume_data(session_.get(), id);
    return count;
}

void Session::watch_status(StreamId id, const rt::Waker& waker) {
    Exchange& stream = streams_.at(id);
    stream.watch(stream.is_answered(), waker);
}

void Session::watch_read(StreamId id, const rt::Waker& waker) {
    Exchange& stream = streams_.at(id);
    stream.watch(!stream.inbound.empty() || stream.response_ended, waker);
}

void Session::watch_write(StreamId id, const rt::Waker& waker) {
    Exchange& stream = streams_.at(id);
    stream.watch(stream.outbound.size() < SEND_BUFFER, waker);
}

void Session::release(StreamId id, Instant now) {
    Exchange& stream = streams_.at(id);
    if (stream.error) {
        streams_.erase(id);
        return;
    }
    stream.reset_at = stream.is_answered() && !stream.aborted ? now + LINGER : now;
    nghttp2_session_consume_stream(session_.get(), id, stream.inbound.size());
    nghttp2_session_resume_data(session_.get(), id);
}

void Session::abort(StreamId id) {
    Exchange* const stream = find(id);
    if (!stream) return;
    stream->outbound.consume(stream->outbound.size());
    stream->aborted = true;
}

Result<> Session::receive(ByteView bytes) {
    const ssize_t status = nghttp2_session_mem_recv(session_.get(), rt::u8(bytes.data()), bytes.size());
    return status < 0 ? fail(nghttp2_strerror(static_cast<int>(status))) : ok();
}

Result<> Session::produce(vadro_common::ByteQueue& out) {
    while (out.size() < BATCH_SIZE) {
        const std::uint8_t* frame = nullptr;
        const ssize_t size = nghttp2_session_mem_send(session_.get(), &frame);
        if (size < 0) return fail(nghttp2_strerror(static_cast<int>(size)));
        if (size == 0) break;
        out.append(rt::byte_view(frame, static_cast<std::size_t>(size)));
    }
    return ok();
}

bool Session::has_output() const {
    return nghttp2_session_want_write(session_.get()) != 0;
}

Instant Session::expire(Instant now) {
    Instant next = Instant::max();
    for (auto entry = streams_.begin(); entry != streams_.end();) {
        const Instant due = entry->second.reset_at.value_or(Instant::max());
        if (due <= now) {
            nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, entry->first, NGHTTP2_CANCEL);
            entry = streams_.erase(entry);
        } else {
            next = std::min(next, due);
            ++entry;
        }
    }
    return next;
}

void Session::end(const Error& reason) {
    ended_ = reason;
    for (auto entry = streams_.begin(); entry != streams_.end();) close(entry++->first, reason);
}

void Session::terminate() {
    nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR);
}

bool Session::is_over() const {
    return nghttp2_session_want_read(session_.get()) == 0 && !has_output();
}

Session::Exchange* Session::find(StreamId id) {
    const auto entry = streams_.find(id);
    return entry == streams_.end() ? nullptr : &entry->second;
}

void Session::close(StreamId id, const Error& reason) {
    Exchange* const stream = find(id);
    if (stream == nullptr || stream->error) return;
    stream->error = reason;
    stream->waiters.wake_all();
    if (stream->reset_at) streams_.erase(id);
}

}  // namespace h2
