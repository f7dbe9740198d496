#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>

#include "prask/capture/display.h"
#include "server/connection/access/scope.h"
#include "server/connection/control/input_thread.h"
#include "server/connection/control/retina.h"
#include "server/connection/liveness.h"
#include "server/live_connections.h"
#include "server/server.h"

namespace kelvoran::server {
namespace {

using enum SessionScope;
using testing::ElementsAre;

template <class M>
M make(const std::string& text) {
    M message;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
    return message;
}

TEST(Scope, EachKindOfSessionKeepsToItsOwnMessages) {
    struct Case {
        const char* message;
        std::set<SessionScope> allowed_in;
        const char* violation;
    };
    const std::set all{FileTransfer, PortForward, ViewCamera, Terminal};
    const Case cases[] = {
        {"", {}, "empty"},
        {"misc {}", {}, "misc.empty"},
        {"misc { close_reason: '' }", all, ""},
        {"misc { refresh_video_display: 0 }", all, ""},
        {"misc { option { supported_decoding {} } }", all, ""},
        {"mouse_event {}", {ViewCamera}, "mouse_event"},
        {"clipboard {}", {FileTransfer, ViewCamera, Terminal}, "clipboard"},
        {"file_action {}", {FileTransfer}, "file_action"},
        {"terminal_action {}", {Terminal}, "terminal_action"},
        {"port_forward_channel {}", {PortForward}, "port_forward_channel"},
        {"os_login {}", {}, "os_login"},
        {"auth_2fa {}", {}, "message.other"},
        {"misc { chat_message {} }", {ViewCamera, Terminal}, "misc.chat_message"},
        {"misc { video_received: true }", {ViewCamera}, "misc.other"},
        {"misc { restart_remote_device: true }", {}, "misc.other"},
        {"misc { request_keyframe: 0 }", {}, "misc.other"},
        {"misc { option {} }", {ViewCamera, Terminal}, "misc.option"},
        {"misc { option { image_quality: Best supported_decoding {} } }", {ViewCamera}, "misc.option"},
        {"misc { option { image_quality: Best privacy_mode: Yes } }", {}, "misc.option"},
        {"misc { option { terminal_persistent: Yes } }", {Terminal}, "misc.option"},
        {"misc { option { terminal_persistent: 3 } }", {}, "misc.option"},
    };
    for (const auto& [text, allowed_in, violation] : cases) {
        const auto message = make<vadro::Message>(text);
        EXPECT_FALSE(authorized_scope_violation(Remote, message)) << text;
        for (const SessionScope scope : all) {
            EXPECT_EQ(authorized_scope_violation(scope, message).value_or(""),
                      allowed_in.contains(scope) ? "" : violation)
                << text << " in " << name_of(scope);
        }
    }
}

TEST(Scope, OptionsAreCutDown) {
    const auto options = make<vadro::OptionMessage>(
        "image_quality: 1 custom_fps: -5 disable_audio: Yes terminal_persistent: No show_remote_cursor: Yes");
    EXPECT_EQ(scoped_options(ViewCamera, options).kept.ShortDebugString(), "disable_audio: Yes");
    EXPECT_EQ(scoped_options(Terminal, options).kept.ShortDebugString(), "terminal_persistent: No");
    EXPECT_EQ(scoped_options(FileTransfer, options).kept.ShortDebugString(), "");
}

TEST(Retina, ConvertsOnlyPositionsOnTheDenseDisplay) {
    const auto display = make<vadro::DisplayInfo>("x: 1920 width: 2880 height: 1800 scale: 2");
    Retina retina;
    retina.set_display(&display);
    const std::pair<const char*, const char*> mouse_cases[] = {
        {"x: 2920 y: 101", "x: 2420 y: 50"},
        {"x: 4800 y: 100", "x: 4800 y: 100"},
        {"x: -2147483648 y: 100", "x: -2147483648 y: 100"},
        {"mask: 5 x: 2920 y: 100", "mask: 5 x: 2920 y: 100"},
    };
    for (const auto& [sent, injected] : mouse_cases) {
        auto event = make<vadro::MouseEvent>(sent);
        retina.on_mouse_event(event);
        EXPECT_EQ(event.ShortDebugString(), injected);
    }
    EXPECT_EQ(retina.on_cursor_position(make<vadro::CursorPosition>("x: 2020 y: 50"))->ShortDebugString(),
              "x: 2120 y: 100");
    EXPECT_FALSE(retina.on_cursor_position(make<vadro::CursorPosition>("x: 3420 y: 50")));
}

TEST(InputThread, FoldsMovesButNotDragsAndReleasesWhatIsStillDown) {
    std::vector<std::string> seen;
    {
        rt::Latch all_queued;
        InputThread thread({
            .mouse = [&](const auto& input) { seen.push_back(input.event.ShortDebugString()); },
            .key = [&](const auto& event) { seen.push_back(event.ShortDebugString()); },
            .release_key = [&](auto code) { seen.push_back(fmt::format("release {}", code)); },
        });
        thread.post([&] { all_queued.blocking_wait(); });
        for (const char* event : {"x: 1", "x: 2", "mask: 9", "x: 3", "x: 4", "mask: 10", "x: 5", "x: 6"}) {
            thread.post(input_service::MouseInput{.event = make<vadro::MouseEvent>(event)});
        }
        thread.post(KeyInput{make<vadro::KeyEvent>("down: true chr: 56 mode: Map")});
        thread.post(KeyInput{make<vadro::KeyEvent>("press: true chr: 55 mode: Map"), true});
        rt::Latch done;
        thread.post([&] { done.set(); });
        all_queued.set();
        done.blocking_wait();
    }
    EXPECT_THAT(seen, ElementsAre("x: 2", "mask: 9", "x: 3", "x: 4", "mask: 10", "x: 6", "down: true chr: 56 mode: Map",
                                  "down: true chr: 55 mode: Map", "chr: 55 mode: Map", "release 56"));
}

TEST(InputThread, ReleasesButtonsAndKeysThatWereNamedByTheirMeaning) {
    std::vector<std::string> seen;
    {
        InputThread thread({
            .mouse = [&](const auto& input) { seen.push_back(input.event.ShortDebugString()); },
            .key = [&](const auto& event) { seen.push_back(event.ShortDebugString()); },
        });
        for (const char* event : {"mask: 9 x: 5", "mask: 17", "mask: 18"}) {
            thread.post(input_service::MouseInput{.event = make<vadro::MouseEvent>(event), .inject = true});
        }
        for (const char* event : {"down: true control_key: Backspace", "down: true control_key: Backspace",
                                  "down: true control_key: Tab", "control_key: Tab", "down: true chr: 97",
                                  "down: true chr: 122 modifiers: Control", "down: true control_key: LockScreen"}) {
            thread.post(KeyInput{make<vadro::KeyEvent>(event)});
        }
        rt::Latch done;
        thread.post([&] {
            seen.clear();
            done.set();
        });
        done.blocking_wait();
    }
    EXPECT_THAT(seen, ElementsAre("mask: 10", "chr: 122", "control_key: Backspace"));
}

TEST(InputThread, ADiscardedBacklogOnlyLetsButtonsGo) {
    std::vector<std::string> seen;
    rt::Latch all_queued;
    rt::Latch done;
    InputThread thread({
        .mouse = [&](const auto& input) { seen.push_back(input.event.ShortDebugString()); },
        .key = [&](const auto& event) { seen.push_back(event.ShortDebugString()); },
    });
    thread.post([&] { all_queued.blocking_wait(); });
    thread.post(KeyInput{make<vadro::KeyEvent>("seq: 'sent ahead'")});
    for (const char* event : {"x: 1", "mask: 10", "mask: 9"}) {
        thread.post(input_service::MouseInput{.event = make<vadro::MouseEvent>(event)});
    }
    thread.discard_backlog();
    thread.post(KeyInput{make<vadro::KeyEvent>("unicode: 97")});
    thread.post([&] { done.set(); });
    all_queued.set();
    done.blocking_wait();
    EXPECT_THAT(seen, ElementsAre("mask: 10", "unicode: 97"));
}

TEST(InputThread, InputThatFailsIsDroppedAndWhatIsDownIsStillLetGo) {
    std::vector<std::string> seen;
    {
        InputThread thread({
            .mouse =
                [&](const auto& input) {
                    if (input.event.x() == 2) throw std::bad_alloc();
                    seen.push_back(input.event.ShortDebugString());
                },
            .key =
                [&](const auto& event) {
                    if (event.chr() == 1) throw std::runtime_error("no desktop");
                    seen.push_back(event.ShortDebugString());
                },
            .release_key =
                [&](auto code) {
                    if (code == 55) throw 55;
                    seen.push_back(fmt::format("release {}", code));
                },
        });
        for (const char* event : {"down: true chr: 56 mode: Map", "down: true chr: 55 mode: Map",
                                  "down: true chr: 1 mode: Map", "press: true chr: 1 mode: Map"}) {
            thread.post(KeyInput{make<vadro::KeyEvent>(event)});
        }
        for (const char* event : {"x: 2", "mask: 9", "x: 3"}) {
            thread.post(input_service::MouseInput{.event = make<vadro::MouseEvent>(event), .inject = true});
        }
        rt::Latch done;
        thread.post([&] { done.set(); });
        EXPECT_TRUE(done.blocking_wait_for(10s));
    }
    // The failures were the key 1 going down and up, a move, and letting go of the key 55.
    EXPECT_THAT(seen, ElementsAre("down: true chr: 56 mode: Map", "down: true chr: 55 mode: Map", "mask: 9", "x: 3",
                                  "release 56", "mask: 10"));
}

// What a peer sends once it has been silent past the limit is refused, even when it reaches the loop before the check
// of the silence does: that peer has been given up.
TEST(KeepAlive, APacketAfterThirtySecondsOfSilenceIsRefusedAndHeardAsNothing) {
    struct Case {
        Duration silence;
        bool taken;
    };
    for (const auto [silence, taken] :
         {Case{29s + 999ms, true}, Case{30s, false}, Case{31s, false}, Case{3min, false}}) {
        SCOPED_TRACE(rt::to_millis(silence));
        const BootInstant start = platform::BootClock::now();
        KeepAlive keep_alive(start);
        ASSERT_TRUE(keep_alive.on_packet(start + 1s));
        EXPECT_EQ(keep_alive.on_packet(start + 1s + silence), taken);
        // A refused packet doesn't bring the peer back.
        EXPECT_EQ(keep_alive.is_peer_lost(start + 1s + silence + 1ms), !taken);
        EXPECT_EQ(keep_alive.on_packet(start + 1s + silence + 1ms), taken);
    }
}

TEST(IdleLimit, CountsWholeSecondsFromTheLastActivity) {
    const Instant start = Clock::now();
    IdleLimit limit(1min, start);
    limit.on_activity(start + 30s);
    EXPECT_FALSE(limit.is_exceeded(start + 90s + 999ms));
    EXPECT_TRUE(limit.is_exceeded(start + 91s));
    EXPECT_FALSE(IdleLimit(std::nullopt, start).is_exceeded(start + 1000h));
}

TEST(Server, ChangesExactlyTheListedDisplays) {
    Server server;
    std::map<std::string, GenericService> services;
    for (const char* name : {"audio", "camera0", "monitor0", "monitor1", "monitor2"}) {
        const auto& service = services.try_emplace(name, name, NeedsSnapshot::No).first->second;
        server.add_service(std::make_unique<GenericService>(service));
    }
    const ConnInner peer(7, {});
    const auto after = [&](const std::set<std::string>& names, CaptureChange change) {
        server.capture_displays(peer, names, change);
        std::vector<std::string> subscribed;
        for (const auto& [name, service] : services) {
            if (service.is_subed(7)) subscribed.push_back(name);
        }
        return subscribed;
    };

    server.subscribe("audio", peer, true);
    EXPECT_THAT(after({"monitor0", "monitor1", "monitor2"}, CaptureChange::Add), testing::SizeIs(4));
    EXPECT_THAT(after({"monitor1"}, CaptureChange::Remove), ElementsAre("audio", "monitor0", "monitor2"));
    EXPECT_FALSE(prask::ENABLE_RETINA);
    EXPECT_THAT(after({"camera0"}, CaptureChange::Set), ElementsAre("audio", "camera0"));
    EXPECT_TRUE(prask::ENABLE_RETINA);
    server.remove_connection(7);
    EXPECT_THAT(after({}, CaptureChange::Add), testing::IsEmpty());
}

TEST(LiveConnections, OneDenialOfRemoteModificationOutweighsConsent) {
    LiveConnections connections;
    connections.add(1, std::nullopt);
    connections.add(2, 3U << 22);
    EXPECT_EQ(connections.get_control_permission_state(), std::nullopt);
    connections.add(3, 1U << 22);
    connections.add(4, 2U << 22);
    EXPECT_EQ(connections.get_control_permission_state(), false);
    connections.remove(3);
    EXPECT_EQ(connections.get_control_permission_state(), true);
}

}  // namespace
}  // namespace kelvoran::server
