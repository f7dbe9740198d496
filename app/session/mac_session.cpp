#include "app/session/mac_session.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QPointer>

#include <thread>

#include "app/core/control_plane.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype LOG_LINES = 8;

int32_t roundToInt32(double value) {
    return static_cast<int32_t>(std::clamp<double>(std::round(value), INT32_MIN, INT32_MAX));
}

QString buttonName(int32_t button) {
    if (button == ZQ_BUTTON_LEFT) return "left";
    return button == ZQ_BUTTON_RIGHT ? "right" : "middle";
}

QString modifierSymbols(uint32_t modifiers) {
    constexpr std::pair<uint32_t, const char*> SYMBOLS[] = {
        {ZQ_CONTROL, "⌃"}, {ZQ_OPTION, "⌥"}, {ZQ_SHIFT, "⇧"}, {ZQ_COMMAND, "⌘"}};
    QString symbols;
    for (const auto& [bit, symbol] : SYMBOLS) {
        if (modifiers & bit) symbols += symbol;
    }
    return symbols;
}

}  // namespace

bool MacSession::start(const QString& peerID) {
    // No decoder here yields a buffer of the platform's own.
    const zq_pixel_buffer_callback pixelBufferCallback = [](void*, int32_t, void*) {};
    started_ = zq_session_start(Utf8(peerID), "", this, eventCallback, frameCallback, pixelBufferCallback);
    return started_;
}

void MacSession::close() {
    if (std::exchange(started_, false)) zq_session_close();
}

void MacSession::eventCallback(void* context, const char* name, const char* json) {
    if (!context || !name || !json) return;
    auto* session = static_cast<MacSession*>(context);
    onMainQueue(session,
                [session, event = QString(name), fields = eventFields(json)] { session->handle(event, fields); });
}

void MacSession::frameCallback(void* context, int32_t, const uint8_t* pixels, int32_t width, int32_t height,
                               int32_t stride) {
    if (!context || !pixels || width <= 0 || height <= 0) return;
    auto* session = static_cast<MacSession*>(context);
    if (session->mailbox_.put(pixels, {width, height}, stride))
        onMainQueue(session, [session] { session->presentFrame(); });
}

void MacSession::presentFrame() {
    const auto arrival = mailbox_.collect(frameContents_);
    if (!arrival) return;
    const auto now = Clock::now();
    statistics_.addQueueSample(now - *arrival);
    if (statsVisible_) shownAt_ = now;
    onFrame();
}

void MacSession::frameReachedScreen() {
    if (const auto shownAt = std::exchange(shownAt_, std::nullopt))
        statistics_.addRefreshSample(Clock::now() - *shownAt);
}

void MacSession::setStatsVisible(bool visible) {
    statsVisible_ = visible;
    shownAt_.reset();
}

void MacSession::handle(const QString& event, const QJsonObject& fields) {
    if (event == "display") {
        handleDisplay(fields);
        if (!fields["index"].isDouble()) return;
    } else if (event == "peer_info" || event == "displays") {
        displayCount_ = std::max(1, static_cast<int>(fields["displays"].toArray().size()));
        shownDisplay_ = fields["current_display"].toInt(shownDisplay_);
    } else if (event == "connected") {
        status_ = "已连接";
        onPrompt({Prompt::Kind::LoggedIn});
    } else if (event == "close_success") {
        status_ = "已连接";
    } else if (event == "connection") {
        status_ =
            QStringList{"已连接", fields["direct"].toBool() ? "直连" : "中继", fields["stream"].toString()}.join(" · ");
    } else if (event == "quality") {
        statistics_.updateQuality(fields);
        if (const QString line = statistics_.qualityLine(); !line.isEmpty()) status_ = line;
    } else if (event == "timing") {
        statistics_.updateTiming(fields);
    } else if (event == "msgbox") {
        handleMessageBox(fields);
    } else {
        return;
    }
    onStatus();
}

void MacSession::handleDisplay(const QJsonObject& fields) {
    display_ = {fields["x"].toDouble(), fields["y"].toDouble(), fields["w"].toDouble(), fields["h"].toDouble()};
    if (const double scale = fields["scale"].toDouble(); scale > 0) displayScale_ = scale;
    shownDisplay_ = fields["index"].toInt(shownDisplay_);
}

void MacSession::handleMessageBox(const QJsonObject& fields) {
    const QString type = fields["type"].toString();
    const QString title = fields["title"].toString();
    const QString text = fields["text"].toString();

    if (type.contains("input-password")) {
        onPrompt({type.startsWith("re-") ? Prompt::Kind::PasswordAgain : Prompt::Kind::Password});
    } else if (type == "input-2fa") {
        // The title tells a first request from one after a wrong code.
        onPrompt({Prompt::Kind::SecondFactor, title});
    } else if (type.startsWith("wait-remote-accept")) {
        status_ = text;
        onPrompt({Prompt::Kind::Wait, title, text});
    } else if (type.startsWith("insecure-connection")) {
        status_ = title;
        onPrompt({Prompt::Kind::Insecure, title, text});
    } else if (type.contains("error") || fields["retry"].toBool()) {
        status_ = text;
        // The servers may have moved, and the next attempt should know.
        if (type.contains("error")) ControlPlane::pull();
        onPrompt({Prompt::Kind::Message, title, text});
    } else {
        status_ = text.isEmpty() ? title : text;
    }
}

QPoint MacSession::remotePoint(QPointF framePoint) const {
    const auto scale = [this](double remote, int frame) {
        return remote > 0 && frame > 0 ? remote / frame / displayScale_ : 1;
    };
    return {roundToInt32(display_.x() + framePoint.x() * scale(display_.width(), frameContents_.width())),
            roundToInt32(display_.y() + framePoint.y() * scale(display_.height(), frameContents_.height()))};
}

QPoint MacSession::pointedPixel(QPointF framePoint) const {
    // The picture's far edge, where a pointer past it is taken to be, rounds to the pixel beyond the display's last,
    // which may be another display's or none.
    const auto lastPixel = [this](double origin, double remote, int frame) {
        const double length = remote > 0 && frame > 0 ? remote / displayScale_ : frame;
        return std::max(roundToInt32(origin), roundToInt32(origin + std::ceil(length) - 1));
    };
    const QPoint point = remotePoint(framePoint);
    return {std::clamp(point.x(), roundToInt32(display_.x()),
                       lastPixel(display_.x(), display_.width(), frameContents_.width())),
            std::clamp(point.y(), roundToInt32(display_.y()),
                       lastPixel(display_.y(), display_.height(), frameContents_.height()))};
}

void MacSession::mouse(int32_t kind, int32_t button, QPointF framePoint) {
    const QPoint point = pointedPixel(framePoint);
    zq_session_mouse(kind, button, point.x(), point.y());
    if (kind != ZQ_MOUSE_MOVE) note(buttonName(button) + (kind == ZQ_MOUSE_DOWN ? " down" : " up"));
}

void MacSession::scroll(QPoint steps) {
    zq_session_mouse(ZQ_MOUSE_WHEEL, 0, steps.x(), steps.y());
    note(QString("scroll %1,%2").arg(steps.x()).arg(steps.y()));
}

void MacSession::key(const QString& name, uint32_t modifiers) {
    zq_session_key(Utf8(name), modifiers);
    note("key " + modifierSymbols(modifiers) + name);
}

void MacSession::text(const QString& characters) {
    zq_session_text(Utf8(characters));
    note("text \"" + characters + '"');
}

void MacSession::pasteToRemote() {
    if (std::exchange(pasting_, true)) return;
    // The core reads the copy's own bytes, as it does to share the clipboard, so no picture is decoded here.
    std::thread([session = QPointer(this)]() mutable {
        auto answer = takeAnswer(zq_session_paste_clipboard());
        onMainQueue(qApp, [session = std::move(session), answer = std::move(answer)] {
            if (session) session->pasted(answer);
        });
    }).detach();
}

void MacSession::pasted(const Outcome<QJsonValue>& answer) {
    pasting_ = false;
    if (!answer) return onPasted({Paste::Outcome::Refused, answer.error().errorDescription});
    const QString pasted = (*answer)["pasted"].toString();
    if (pasted.isEmpty()) return onPasted({Paste::Outcome::Empty});
    note("paste " + pasted);
    onPasted({Paste::Outcome::Sent});
}

void MacSession::note(const QString& line) {
    log_.append(line);
    if (log_.size() > LOG_LINES) log_.removeFirst();
    onLog();
}

}  // namespace app
