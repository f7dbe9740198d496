// A real session on loopback, with the test playing both the host and the user interface.
#pragma once

#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>

#include "client/session.h"
#include "support/temp_config.h"
#include "vadro_common/net/tcp.h"
#include "vadro_common/wire.h"

namespace kelvoran::client {

inline constexpr auto PATIENCE = 30s;

template <class M = vadro::Message>
M proto(const std::string& text) {
    M message;
    if (!google::protobuf::TextFormat::ParseFromString(text, &message)) throw std::runtime_error("bad text: " + text);
    return message;
}

inline std::string text_of(const google::protobuf::Message& message) {
    return message.ShortDebugString();
}

/// Notes each report as one line.
class RecordingUi : public InvokeUiSession {
public:
    std::vector<std::string> lines() const { return lines_.copy(); }

    size_t count(std::string_view start) const {
        return static_cast<size_t>(std::ranges::count_if(lines(), [&](auto& line) { return line.starts_with(start); }));
    }

    [[nodiscard]] testing::AssertionResult shows(std::string_view start, size_t times = 1) const {
        if (support::eventually([&] { return count(start) >= times; })) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "no \"" << start << "\" in " << testing::PrintToString(lines());
    }

    void msgbox(const MessageBox& box, bool retry) override {
        note("box {}|{}|{}|{}{}", box.type, box.title, box.text, box.link, retry ? " retry" : "");
    }
    void cancel_msgbox(std::string_view tag) override { note("cancel {}", tag); }
    void on_connection(const ConnectionInfo& info) override { note("connection {}", info.transport); }
    void set_peer_info(const vadro::PeerInfo& peer) override { note("peer {}", peer.current_display()); }
    void on_connected() override { note("connected"); }
    void close_success() override { note("close_success"); }
    void set_display(const vadro::DisplayInfo& shown) override { note("display {}x{}", shown.width(), shown.height()); }
    void set_displays(const vadro::PeerInfo&) override {}
    void on_switch_display(const vadro::SwitchDisplay& display) override { note("switch {}", display.display()); }
    void set_cursor_data(const vadro::CursorData& cursor) override { note("shape {}", cursor.id()); }
    void set_cursor_id(uint64_t id) override { note("cursor {}", id); }
    void set_cursor_position(const vadro::CursorPosition&) override {}
    void on_input_ack(const vadro::InputAck&) override {}
    void on_focus_report(const vadro::FocusReport&) override {}
    void update_quality_status(const QualityStatus&) override {}
    void on_timing(const TimingReport&) override {}
    void on_frame(int display, const prask::ImageRgb& image) override {
        note("frame {} {}x{}", display, image.w, image.h);
    }

private:
    template <class... Args>
    void note(fmt::format_string<Args...> format, Args&&... args) {
        lines_.lock()->push_back(fmt::format(format, std::forward<Args>(args)...));
    }

    rt::Guarded<std::vector<std::string>> lines_;
};

class ScriptedHost : public testing::Test {
protected:
    using PeerConfig = vadro_common::config::PeerConfig;

    ScriptedHost() { unsetenv("DISPLAY"); }

    ~ScriptedHost() override { end_session(); }

    /// Also checks that nothing of the session lives on.
    void end_session() {
        if (!session) return;
        const std::weak_ptr<Session> watched = session;
        std::exchange(session, nullptr)->close();
        EXPECT_TRUE(support::eventually([&] { return watched.expired(); }));
    }

    void store_settings(const std::function<void(PeerConfig&)>& change) {
        LoginConfigHandler::for_peer(address).update_config(change);
    }

    void start(std::string password = "") {
        end_session();
        ui = std::make_shared<RecordingUi>();
        session = std::make_shared<Session>(LoginConfigHandler::for_peer(address), std::move(password), ui);
        session->reconnect();
        accept();
    }

    void accept() { stream = support::must(rt::block_on(rt::timeout(PATIENCE, listener.accept()))).stream; }

    vadro::LoginRequest challenge() {
        send("hash { salt: 'salt' challenge: 'challenge' }");
        return receive().login_request();
    }

    void admit(const std::string& peer_info = "version: '1.5.1' platform: 'Mac OS'") {
        const size_t logins = ui->count("connected");
        send("login_response { peer_info { displays { width: 800 height: 600 } " + peer_info + " } }");
        ASSERT_TRUE(ui->shows("connected", logins + 1));
    }

    void send(const vadro::Message& message) { support::must(rt::block_on(stream->send(message))); }
    void send(const std::string& text) { send(proto(text)); }

    /// Nothing once the controller has hung up. Skips the frame-rate requests, which come on a timer.
    std::optional<vadro::Message> try_receive() {
        while (const auto packet = support::must(rt::block_on(rt::timeout(PATIENCE, stream->next())))) {
            auto message = support::must(vadro_common::parse_from_bytes<vadro::Message>(*packet));
            if (message.misc().option().custom_fps() == 0) return message;
        }
        return std::nullopt;
    }

    vadro::Message receive() { return try_receive().value(); }

    /// Returns once the loop has handled all that the host has sent. Fails if it has answered any of that.
    void settle() {
        send("test_delay { time: 7 }");
        EXPECT_EQ(text_of(receive()), "test_delay { time: 7 }");
    }

    support::TempConfig config;
    vadro_common::TcpListener listener =
        support::must(vadro_common::new_listener(*SocketAddr::parse("127.0.0.1:0"), vadro_common::Reuse::No));
    const std::string address = listener.local_addr().to_string();
    std::optional<vadro_common::Stream> stream;
    std::shared_ptr<RecordingUi> ui;
    std::shared_ptr<Session> session;
};

}  // namespace kelvoran::client
