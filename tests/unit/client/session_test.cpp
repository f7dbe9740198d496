#include "client/io_loop/cursors.h"
#include "client/screenshot.h"
#include "platform/clipboard.h"
#include "prask/cursor_content_id.h"
#include "scripted_host.h"
#include "vadro_common/compress.h"

namespace kelvoran::client {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

using Rounds = ScriptedHost;

TEST_F(Rounds, ASessionClosedAtOnceLeavesNothingRunningAndShowsNothing) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        ui = std::make_shared<RecordingUi>();
        session = std::make_shared<Session>(LoginConfigHandler::for_peer(address), "", ui);
        session->reconnect();
        session->close();
        session->reconnect();
        EXPECT_EQ(session->connect_count(), 1);
        end_session();
        EXPECT_EQ(ui->count("box"), 0);
    }
}

TEST_F(Rounds, ReconnectingSaysGoodbyeOnTheOldLinkAndCommandsGoToTheNew) {
    start();
    admit();
    session->reconnect();
    session->input_key("a", KeyAction::Press, {});
    EXPECT_EQ(text_of(receive()), "misc { close_reason: \"\" }");
    EXPECT_FALSE(try_receive());

    accept();
    EXPECT_EQ(text_of(receive()), "key_event { press: true chr: 97 }");
    EXPECT_EQ(ui->count("box error"), 0);
}

TEST_F(Rounds, EachEndingHasItsBoxAndLeavesTheSessionDisconnected) {
    const auto disconnected = [&] { return support::eventually([&] { return session->is_disconnected(); }); };
    start();
    EXPECT_FALSE(session->is_disconnected());
    stream.reset();
    EXPECT_TRUE(ui->shows("box error|Connection Error|Reset by the peer| retry"));
    EXPECT_TRUE(disconnected());

    start();
    send("misc { close_reason: 'Closed manually by the peer' }");
    EXPECT_FALSE(try_receive());
    EXPECT_THAT(ui->lines(), ElementsAre("connection TCP", "box error|Connection Error|Closed manually by the peer|"));
    EXPECT_TRUE(disconnected());

    start();
    send("misc { back_notification { privacy_mode_state: PrvOnByOther } }");
    EXPECT_FALSE(try_receive());
}

/// A window that runs out of memory as the host moves the cursor.
class FailingUi : public RecordingUi {
public:
    void set_cursor_position(const vadro::CursorPosition&) override { throw std::bad_alloc(); }
};

TEST_F(Rounds, WhatTheirWorkThrowsEndsThemAsALostConnectionEndsAndTheNextConnects) {
    const std::string failed = "box error|Connection Error|Out of memory| retry";
    std::atomic<int> dials = 0;
    ui = std::make_shared<FailingUi>();
    session = std::make_shared<Session>(LoginConfigHandler::for_peer(address), "", ui,
                                        [&](ConnectRequest request, std::shared_ptr<Interface> interface) {
                                            if (++dials == 1) throw std::bad_alloc();
                                            return Client::start(std::move(request), std::move(interface));
                                        });
    // The round is over once the session takes the next.
    const auto next_round = [&](std::uint32_t round) {
        return support::eventually([&] {
            session->reconnect();
            return session->connect_count() == round;
        });
    };
    session->reconnect();
    EXPECT_TRUE(ui->shows(failed));

    ASSERT_TRUE(next_round(2));
    accept();
    admit();
    send("cursor_position { x: 1 y: 2 }");
    while (try_receive()) {
    }
    EXPECT_TRUE(ui->shows(failed, 2));

    ASSERT_TRUE(next_round(3));
    accept();
    admit();
    settle();
    EXPECT_EQ(ui->count("box error"), 2);
}

TEST_F(Rounds, KeepsListeningToAHostThatHasStoppedReading) {
    start();
    vadro::Message huge;
    huge.mutable_clipboard()->set_content(Bytes(32 << 20, 'x'));
    session->send_message(huge);
    session->send_message(huge);
    admit();
    end_session();
}

TEST_F(Rounds, AHostIsHeldToShortPacketsUntilItHasLetUsIn) {
    const auto shape_of = [](size_t size) {
        vadro::Message shape;
        shape.mutable_cursor_data()->set_colors(Bytes(size, 'x'));
        return shape;
    };
    const std::string refused = "box error|Connection Error|Too big packet";

    start();
    stream->set_raw();
    // The header of a frame of 512 MiB, whose body never comes.
    support::must(rt::block_on(stream->send_bytes(Bytes("\x03\x00\x00\x80", 4))));
    EXPECT_TRUE(ui->shows(refused));

    start();
    send(shape_of(200 << 10));
    EXPECT_TRUE(ui->shows(refused));

    start();
    admit();
    send(shape_of(8 << 20));
    settle();
    EXPECT_EQ(ui->count(refused), 0);
}

TEST(Retry, IsOfferedOnlyWhereASecondAttemptCanSucceed) {
    const struct {
        const char* text;
        RetryHints hints;
        bool retry;
    } cases[] = {
        {"Timeout", {}, true},
        {"Remote desktop is Offline", {}, false},
        {"read failed (os error 104)", {.relay_may_help = true}, true},
        {"read failed (os error 104)", {}, false},
        {"Handshake broke", {.over_websocket = true}, false},
        {"Connection reset without closing handshake", {}, false},
        {"Connection reset without closing handshake", {.over_websocket = true}, true},
    };
    for (const auto& [text, hints, retry] : cases) {
        EXPECT_EQ(is_worth_retrying(MessageBox::connection_error(text), hints), retry) << text;
    }
    EXPECT_FALSE(is_worth_retrying(MessageBox::error("Timeout"), {}));
}

using Dispatch = ScriptedHost;

TEST_F(Dispatch, ALoginIsAnnouncedInOrderWithAValidDisplay) {
    start();
    support::must(rt::block_on(stream->send_raw("\xff\xff not a message")));
    admit("current_display: 5");
    EXPECT_THAT(ui->lines(), ElementsAre("connection TCP", "display 800x600", "peer 0",
                                         "box success|Successful|Connected, waiting for image...|", "connected"));

    start();
    send("login_response { peer_info { hostname: 'headless' } }");
    settle();
    EXPECT_THAT(ui->lines(), ElementsAre("connection TCP", "box error|Error|No displays|"));
    EXPECT_EQ(PeerConfig::load(address).info.hostname, "headless");
}

TEST_F(Dispatch, AHostCannotPlantALinkOrKeepAPromptFromAViewer) {
    start();
    send("message_box { msgtype: 'info' link: 'https://example.invalid/trap' }");
    send("test_delay { from_client: true }");
    send("misc { uac: true }");
    send("misc { permission_info { permission: Keyboard enabled: false } }");
    send("misc { uac: true }");
    settle();
    EXPECT_THAT(ui->lines(), ElementsAre("connection TCP", "box info|||", HasSubstr("box custom-uac-nocancel"),
                                         "cancel custom-uac-nocancel-Prompt-Please wait for confirmation of UAC...-"));
}

TEST_F(Dispatch, OnlyAResolutionThatWeAskedForComesBackAtTheNextLogin) {
    const auto switch_to = [this](int width) {
        send(
            fmt::format("misc {{ switch_display {{ width: {} height: 600 "
                        "original_resolution {{ width: 800 height: 600 }} }} }}",
                        width));
        settle();
        return PeerConfig::load(address).custom_resolutions.size();
    };
    const std::string request = "misc { change_display_resolution { resolution { width: 640 height: 600 } } }";
    start();
    admit();
    EXPECT_EQ(switch_to(640), 0);
    session->change_resolution(0, 640, 600);
    EXPECT_EQ(text_of(receive()), request);
    EXPECT_EQ(switch_to(640), 1);

    start();
    admit();
    EXPECT_EQ(text_of(receive()), request);
    EXPECT_EQ(switch_to(800), 0);
}

TEST_F(Dispatch, PrivacyModeIsRestoredWithTheNextSessionsFirstFrame) {
    start();
    send("misc { back_notification { privacy_mode_state: PrvOnSucceeded impl_key: 'dark' } }");
    send("misc { back_notification { privacy_mode_state: PrvOffFailed details: 'stuck' } }");
    settle();
    EXPECT_TRUE(ui->shows("box custom-error|Privacy mode|stuck"));

    start();
    admit();
    send("video_frame {}");
    send("video_frame {}");
    EXPECT_EQ(text_of(receive()), "misc { toggle_privacy_mode { impl_key: \"dark\" on: true } }");
    settle();
}

TEST_F(Dispatch, TheScreenshotThatWasAskedForIsKept) {
    start();
    session->send(data::TakeScreenshot{.display = 1, .sid = "s"});
    EXPECT_EQ(text_of(receive()), "screenshot_request { display: 1 sid: \"s\" }");
    send("screenshot_response { sid: 's' data: 'picture' }");
    settle();
    EXPECT_EQ(screenshot::last_screenshot(), "picture");
}

TEST_F(Dispatch, ADesktopSessionRemembersItsUnfinishedJobsAndWipesNone) {
    start();
    admit();
    session->send(data::FileCommand(data::StartTransfer{{.path = "/there", .to = "here", .id = 1, .is_remote = true}}));
    EXPECT_TRUE(receive().file_action().has_send());

    start();
    admit();
    end_session();
    EXPECT_THAT(PeerConfig::load(address).transfer.write_jobs, ElementsAre(HasSubstr("/there")));
}

vadro::CursorData shape(uint64_t id, int width, int hotx = 0, size_t bytes = 0) {
    auto cursor = proto<vadro::CursorData>(fmt::format("id: {} width: {} height: 2 hotx: {}", id, width, hotx));
    cursor.set_colors(vadro_common::compress(Bytes(bytes != 0 ? bytes : static_cast<size_t>(width) * 8, 'p')));
    return cursor;
}

TEST(Cursors, UnsoundShapesAreRejected) {
    EXPECT_EQ(support::must(decode_cursor_data(shape(1, 512, 511))).colors(), Bytes(4096, 'p'));
    EXPECT_EQ(support::error_of(decode_cursor_data(shape(1, 513))), "invalid source size 513x2");
    EXPECT_EQ(support::error_of(decode_cursor_data(shape(1, 4, 4))), "hotspot (4,0) is outside the cursor image");
    EXPECT_EQ(support::error_of(decode_cursor_data(shape(1, 4, 0, 31))), "invalid RGBA length: expected 32, got 31");
    EXPECT_FALSE(decode_cursor_data(shape(1, 4, 0, 1 << 16)));
}

TEST(Cursors, ShapesOfOldHostsAreSentOncePerContent) {
    RecordingUi ui;
    Cursors cursors(ui);
    cursors.on_shape(shape(7, 4));
    cursors.on_shape(shape(9, 4));
    cursors.on_id(9);
    cursors.on_id(11);
    cursors.set_dedupe(false);
    cursors.on_shape(shape(9, 4));
    cursors.on_shape(shape(12, 513));

    const auto content = std::to_string(prask::cursor_content_id(4, 2, 0, 0, shape(7, 4).colors()));
    EXPECT_THAT(ui.lines(), ElementsAre("shape " + content, "cursor " + content, "cursor " + content, "cursor 11",
                                        "shape 9", "cursor 12"));
}

class Clipboard : public ScriptedHost {
protected:
    ~Clipboard() override { end_session(); }

    void copy(const char* text) { support::must(application->write({{.data = text}})); }

    std::string receive_text() {
        const auto clipboard = receive().multi_clipboards().clipboards().at(0);
        return clipboard.compress() ? vadro_common::decompress(clipboard.content()) : clipboard.content();
    }

    support::XServer desktop;
    std::unique_ptr<platform::ClipboardWriter> application = support::must(platform::ClipboardWriter::open());
};

TEST_F(Clipboard, CopiesStillGoOutAfterAReconnectAndAfterAnOlderSessionEnds) {
    start();
    admit();
    const auto older = std::exchange(session, nullptr);
    const auto older_stream = std::move(stream);
    start();
    admit();
    session->reconnect();
    accept();
    admit();
    older->close();
    ASSERT_TRUE(support::eventually([&] { return older.use_count() == 1; }));

    copy("still here");
    EXPECT_EQ(receive_text(), "still here");
}

TEST_F(Clipboard, WhatItHoldsIsSentAtLoginWhenAskedFor) {
    store_settings([](PeerConfig& stored) { stored.sync_init_clipboard = true; });
    copy("from before");
    start();
    admit();
    EXPECT_EQ(receive_text(), "from before");
}

}  // namespace
}  // namespace kelvoran::client
