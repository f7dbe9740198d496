#include "server/terminal/proxy.h"

#include "rt/blocking.h"
#include "rt/log_throttle.h"
#include "server/descriptor_reserve.h"
#include "vadro_common/compress.h"
#include "vadro_common/uuid.h"

namespace kelvoran::server {
namespace {

using vadro::TerminalAction;
using vadro::TerminalResponse;

constexpr std::size_t MAX_QUEUED_RESPONSES = 16;
constexpr char TAKEN_OVER[] = "Another connection has taken over the terminal service";

platform::TerminalSize size_of(const auto& request) {
    const auto fitted = [](std::uint32_t asked, std::uint16_t usual) -> std::uint16_t {
        return asked == 0 ? usual : std::min<std::uint32_t>(asked, UINT16_MAX);
    };
    const platform::TerminalSize usual;
    return {.rows = fitted(request.rows(), usual.rows), .columns = fitted(request.cols(), usual.columns)};
}

/// What one message types: never more than a terminal holds of input, which is checked as it is unpacked.
Result<Bytes> typed(const vadro::TerminalData& input) {
    if (input.compressed()) return vadro_common::try_decompress(input.data(), MAX_TYPED_AHEAD);
    if (input.data().size() > MAX_TYPED_AHEAD) return fail("more than {} bytes of input at once", MAX_TYPED_AHEAD);
    return input.data();
}

/// A peer can send many in a moment, so the log tells of them now and then.
void warn_of_refused_input(std::int32_t terminal_id, const Error& error) {
    static rt::LogThrottle throttle(10s);
    if (const auto count = throttle.due()) {
        LOG_WARN("Refused the input of terminal {}: {}{}", terminal_id, error, rt::LogThrottle::suffix(*count));
    }
}

}  // namespace

TerminalServiceProxy::TerminalServiceProxy(TerminalServices& services, std::string service_id, std::int32_t conn_id,
                                           bool persistent)
    : services_(services),
      service_id_(service_id.empty() ? "ts_" + vadro_common::random_uuid() : std::move(service_id)),
      conn_id_(conn_id),
      service_(services.attach(service_id_, conn_id, persistent)),
      responses_(rt::bounded_channel<TerminalResponse>(MAX_QUEUED_RESPONSES)) {}

TerminalServiceProxy::~TerminalServiceProxy() {
    services_.detach(service_id_, conn_id_, Clock::now());
}

void TerminalServiceProxy::set_persistent(bool persistent) {
    if (const auto service = service_->lock(); service->in_use_by == conn_id_) service->persistent = persistent;
}

Task<std::optional<TerminalResponse>> TerminalServiceProxy::handle_action(const TerminalAction& action) {
    Result<> outcome;
    if (action.has_open()) {
        outcome = co_await open(action.open());
    } else {
        outcome = act_on_open_terminal(action);
    }
    if (outcome) co_return std::nullopt;
    TerminalResponse response;
    response.mutable_error()->set_message(fmt::format("Failed to handle action: {}", outcome.error()));
    co_return response;
}

Task<Result<>> TerminalServiceProxy::open(const vadro::OpenTerminal& request) {
    const auto size = size_of(request);
    TerminalSession session = CO_TRY(find(request.terminal_id()));
    if (session.is_closed()) {
        CO_TRY(check_room_for_terminal());
        auto shell = CO_TRY(co_await rt::blocking([size] { return platform::spawn_shell(size); }));
        // Other connections may have started shells meanwhile.
        CO_TRY(check_room_for_peer("terminal"));
        session = start_terminal_session(request.terminal_id(), std::move(shell));
    }
    co_return attach(request.terminal_id(), std::move(session), size);
}

Result<> TerminalServiceProxy::check_room_for_terminal() const {
    {
        const auto service = service_->lock();
        service->forget_ended_sessions();
        if (service->sessions.size() >= MAX_TERMINALS) {
            return fail("no more than {} terminals may be open at once", MAX_TERMINALS);
        }
    }
    return check_room_for_peer("terminal");
}

Result<> TerminalServiceProxy::attach(std::int32_t terminal_id, TerminalSession session, platform::TerminalSize size) {
    const auto service = service_->lock();
    if (service->in_use_by != conn_id_) return fail(TAKEN_OVER);
    service->forget_ended_sessions();
    service->sessions.insert_or_assign(terminal_id, session);

    vadro::TerminalOpened opened;
    opened.set_terminal_id(terminal_id);
    opened.set_service_id(service_id_);
    if (service->persistent) {
        for (const auto& [id, kept] : service->sessions) opened.add_persistent_sessions(id);
    }
    session.send(terminal_command::Attach{.output = responses_.sender, .opened = std::move(opened)});
    session.send(size);
    return ok();
}

Result<> TerminalServiceProxy::act_on_open_terminal(const TerminalAction& action) {
    switch (action.union_case()) {
        case TerminalAction::kData: {
            const auto& input = action.data();
            auto bytes = typed(input);
            if (!bytes) warn_of_refused_input(input.terminal_id(), bytes.error());
            return send(input.terminal_id(), terminal_command::Input{TRY(std::move(bytes))});
        }
        case TerminalAction::kResize: return send(action.resize().terminal_id(), size_of(action.resize()));
        case TerminalAction::kClose:
            TRY(send(action.close().terminal_id(), terminal_command::Close{}));
            service_->lock()->sessions.erase(action.close().terminal_id());
            return ok();
        default: return ok();
    }
}

// A terminal that is gone is no error: keys may have been on their way while its shell ended.
Result<> TerminalServiceProxy::send(std::int32_t terminal_id, TerminalCommand command) {
    TRY(find(terminal_id)).send(std::move(command));
    return ok();
}

Result<TerminalSession> TerminalServiceProxy::find(std::int32_t terminal_id) const {
    const auto service = service_->lock();
    if (service->in_use_by != conn_id_) return fail(TAKEN_OVER);
    const auto found = service->sessions.find(terminal_id);
    return found == service->sessions.end() ? TerminalSession() : found->second;
}

}  // namespace kelvoran::server
