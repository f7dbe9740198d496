#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QJsonArray>

#include <cstring>

#include "app/core/control_plane.h"
#include "app/session/mac_session.h"
#include "app/session/viewport.h"
#include "app/views/policy_section.h"

namespace app {
namespace {

using Kind = MacSession::Prompt::Kind;

class Session : public testing::Test {
protected:
    void event(const char* name, const char* json) {
        MacSession::eventCallback(&session_, name, json);
        QCoreApplication::processEvents();
    }

    void frame(QSize size, uint8_t grey) {
        const int stride = size.width() * 4 + 8;
        const std::vector<uint8_t> pixels(size_t{1} * stride * size.height(), grey);
        MacSession::frameCallback(&session_, 0, pixels.data(), size.width(), size.height(), stride);
    }

    int argc_ = 0;
    QCoreApplication application_{argc_, nullptr};
    MacSession session_;
};

TEST_F(Session, ShowsOnlyTheNewestFrame) {
    int presented = 0;
    session_.onFrame = [&] { ++presented; };
    for (const uint8_t grey : {1, 2, 3}) frame({4 * grey, 4}, grey);
    QCoreApplication::processEvents();
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(qRed(session_.frameContents().pixel(11, 3)), 3);

    frame({12, 4}, 4);
    EXPECT_EQ(qRed(session_.frameContents().pixel(0, 0)), 3) << "what is shown is never written to";
}

TEST_F(Session, MapsThePictureOntoTheHostsDesktop) {
    frame({3840, 2160}, 0);
    event("display", R"({"x":100,"y":0,"w":1920,"h":1080,"scale":2})");
    event("display", R"({"x":100,"y":0,"w":1920,"h":1080,"scale":0})");
    EXPECT_EQ(session_.remotePoint({3840, 2160}), QPoint(1060, 540));
    EXPECT_EQ(session_.remotePoint({1e30, 0}).x(), INT32_MAX);
}

// Under a fractional scale factor a pointer lies between whole points, and a zoomed view spreads one pixel of the
// picture over several of the screen: at and past each edge the pointer must still land on a pixel of the host's.
TEST_F(Session, EveryPointOfTheViewLandsOnAPixelOfTheHostsDisplay) {
    struct Case {
        QSizeF view;
        double zoom;
        QPointF pan;
        const char* display;
        QPointF pointer;
        QPoint pixel;
    };
    constexpr auto one = R"({"x":0,"y":0,"w":1024,"h":640})";
    constexpr auto second = R"({"x":1024,"y":0,"w":2048,"h":1280,"scale":2})";
    const QSizeF exact(992, 620);
    const QSizeF barred(1000, 700);
    for (const auto& [view, zoom, pan, display, pointer, pixel] : {
             Case{exact, 1, {}, one, {0, 0}, {0, 0}},
             Case{exact, 1, {}, one, {991.5, 619.5}, {1023, 639}},
             Case{exact, 1, {}, one, {991 + 1 / 3.0, 619 + 1 / 3.0}, {1023, 639}},
             Case{exact, 1, {}, one, {992, 620}, {1023, 639}},
             Case{exact, 1, {}, one, {2000, -5}, {1023, 0}},
             Case{exact, 1, {}, one, {-3, 700}, {0, 639}},
             Case{barred, 1, {}, one, {500, 699.5}, {512, 639}},
             Case{barred, 1, {}, one, {999.5, 0}, {1023, 0}},
             Case{exact, 2, {-1e6, -1e6}, one, {991.5, 619.5}, {1023, 639}},
             Case{exact, 6, {-1e6, -1e6}, one, {991.5, 619.5}, {1023, 639}},
             Case{exact, 6, {-1e6, 1e6}, one, {991.5, 0.5}, {1023, 0}},
             Case{exact, 6, {1e6, 1e6}, one, {0.5, 0.5}, {0, 0}},
             Case{exact, 1, {}, second, {992, 620}, {2047, 639}},
             Case{exact, 6, {-1e6, -1e6}, second, {991.5, 619.5}, {2047, 639}},
         }) {
        Viewport viewport;
        viewport.setBounds(view);
        viewport.setFrameSize({1024, 640});
        viewport.setZoom(zoom, viewport.middle());
        viewport.pan(pan);
        frame({1024, 640}, 0);
        event("display", display);
        const auto framePoint = viewport.framePoint(pointer);
        ASSERT_TRUE(framePoint);
        const QPoint landed = session_.pointedPixel(*framePoint);
        EXPECT_EQ(std::pair(landed.x(), landed.y()), std::pair(pixel.x(), pixel.y()))
            << "at (" << pointer.x() << ", " << pointer.y() << ") zoomed " << zoom << " on " << display;
    }
}

TEST_F(Session, SortsMessageBoxesIntoPromptsAndStatus) {
    struct Case {
        const char* json;
        std::optional<Kind> prompt;
        QString status;
    };
    for (const auto& [json, expected, status] : {
             Case{R"({"type":"input-password","text":"x"})", Kind::Password, "连接中…"},
             Case{R"({"type":"re-input-password"})", Kind::PasswordAgain, "连接中…"},
             Case{R"({"type":"input-2fa","title":"Wrong 2FA Code"})", Kind::SecondFactor, "连接中…"},
             Case{R"({"type":"wait-remote-accept-nook","title":"提示","text":"wait"})", Kind::Wait, "wait"},
             Case{R"({"type":"insecure-connection-nocancel-hasclose","title":"T","text":"x"})", Kind::Insecure, "T"},
             Case{R"({"type":"info","text":"again","retry":true})", Kind::Message, "again"},
             Case{R"({"type":"info","title":"only a title"})", std::nullopt, "only a title"},
             Case{"[not an object", std::nullopt, ""},
         }) {
        std::optional<Kind> prompted;
        session_.onPrompt = [&](const auto& prompt) { prompted = prompt.kind; };
        event("msgbox", json);
        EXPECT_EQ(prompted, expected) << json;
        EXPECT_EQ(session_.status(), status) << json;
    }
}

TEST_F(Session, RemembersEachQualityFigureUntilItIsReplaced) {
    event("quality", R"({"delay":null,"fps":30,"codec":"VP9"})");
    event("quality", R"({"delay":12,"fps":null,"codec":null})");
    event("timing", R"({"decode_p50":1.5,"decode_p95":12.0,"host_p50":3})");
    EXPECT_EQ(session_.status(), "延迟 12ms · 30fps · VP9");
    EXPECT_EQ(session_.statsText().toStdString(),
              "端到端  —\n主机编码  —\n网络往返  12 ms\n本机解码  p50   1.5  p95  12.0 ms\n上屏排队  —\n等待刷新  "
              "—\n30 fps · VP9");
}

TEST(Viewport, FitsZoomsAroundAPointAndNeverLeavesAGap) {
    Viewport viewport;
    viewport.setBounds({1280, 800});
    EXPECT_FALSE(viewport.framePoint({1, 1}));
    viewport.setFrameSize({1920, 1080});
    viewport.pan({50, 50});
    EXPECT_EQ(viewport.displayed(), QRectF(0, 40, 1280, 720));
    EXPECT_EQ(viewport.framePoint({2000, 0}), QPointF(1920, 0));

    const QPointF pointer(400, 300);
    const auto under = viewport.framePoint(pointer);
    viewport.setZoom(10, pointer);
    EXPECT_EQ(viewport.zoom(), Viewport::maxZoom);
    EXPECT_EQ(viewport.framePoint(pointer), under);

    viewport.zoomActualSize(1);
    viewport.pan({1e6, 1e6});
    EXPECT_EQ(viewport.displayed(), QRectF(0, 0, 1920, 1080));
    viewport.followEdges({1270, 400});
    EXPECT_EQ(viewport.displayed().topLeft(), QPointF(-14, 0));
}

TEST(Texts, IdsAreGroupedFromTheEndAndThePolicyIsToldPlainly) {
    for (const QString grouped : {"", "12", "123", "123 456 789", "1 234 567 890"}) {
        EXPECT_EQ(ControlPlane::groupedID(QString(grouped).remove(' ')), grouped);
    }
    EXPECT_EQ(PolicySection::summarise({{.name = "west"}}, {}), "无可用中继");
    EXPECT_EQ(PolicySection::summarise({{.name = "west"}, {.name = "east", .active = true}}, {{"max-fps", 30}}),
              "中继 east 可用 · 最高 30 fps");
    EXPECT_TRUE(PolicySection::describe({}, {{"allow-direct", "N"}, {"allow-raw-relay", "Y"}})
                    .contains("直连：禁止  ·  TCP 中继：允许"));
}

TEST(Texts, ThePolicyNamesTheRelayThatItsSummaryNames) {
    const ControlPlane::Relay west{.name = "west", .address = "192.0.2.1:21117"};
    const ControlPlane::Relay east{.name = "east", .address = "192.0.2.2:21117", .active = true};
    struct Case {
        QList<ControlPlane::Relay> relays;
        QJsonObject policy;
        QString line;
    };
    for (const auto& [relays, policy, line] : {
             Case{{west, east}, {{"custom-rendezvous-server", "192.0.2.9"}}, "中继服务器：192.0.2.2:21117"},
             Case{{west, east}, {{"relay-server", "relay.example"}}, "中继服务器：relay.example"},
             Case{{west}, {{"custom-rendezvous-server", "192.0.2.9"}}, "中继服务器：—"},
         }) {
        EXPECT_TRUE(PolicySection::describe(relays, policy).split('\n').contains(line))
            << line.toStdString() << " in " << PolicySection::describe(relays, policy).toStdString();
    }
}

TEST(Answers, OnlyATextUnderErrorIsAFailure) {
    struct Case {
        const char* text;
        std::optional<QString> failure;
    };
    for (const auto& [text, failure] : {
             Case{nullptr, "无响应"},
             Case{"not json", "not json"},
             Case{"5", "5"},
             Case{R"({"error":"not logged in"})", "not logged in"},
             Case{R"({"error":3,"id":"1"})", std::nullopt},
             Case{R"([{"error":"inside"}])", std::nullopt},
         }) {
        const auto answer = takeAnswer(text ? ::strdup(text) : nullptr);
        EXPECT_EQ(answer ? std::nullopt : std::optional(answer.error().errorDescription), failure)
            << (text ? text : "null");
    }
    EXPECT_EQ(takeAnswer(::strdup(R"({"error":3,"id":"1"})"))->toObject()["id"], "1");
    EXPECT_EQ(takeAnswer(::strdup("[1,2]"))->toArray().size(), 2);
}

}  // namespace
}  // namespace app
