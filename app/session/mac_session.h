// The interface's side of the controller session: it brings the core's events and pictures to the interface's thread,
// keeps what the window shows, and sends the user's input.
#pragma once

#include <QObject>
#include <QRectF>
#include <QStringList>

#include <functional>

#include "app/core/boundary.h"
#include "app/session/frame_mailbox.h"
#include "app/session/statistics.h"

namespace app {

class MacSession : public QObject {
public:
    /// Something the user must answer or see.
    struct Prompt {
        /// `Wait`: the host's user decides whether to let us in, and nothing typed here would help.
        enum class Kind { Password, PasswordAgain, SecondFactor, Wait, Message, Insecure, LoggedIn };

        Kind kind;
        QString title;
        QString text;
    };

    ~MacSession() override { close(); }

    bool start(const QString& peerID);
    void close();

    /// The core's callbacks, with the session as their context. They run on the core's threads.
    static void eventCallback(void* context, const char* name, const char* json);
    static void frameCallback(void* context, int32_t display, const uint8_t* pixels, int32_t width, int32_t height,
                              int32_t stride);

    const QImage& frameContents() const { return frameContents_; }
    const QString& status() const { return status_; }
    const QString& statsText() const { return statistics_.statsText(); }
    const QStringList& log() const { return log_; }
    int displayCount() const { return displayCount_; }
    int shownDisplay() const { return shownDisplay_; }

    /// The wait for the screen is measured only while someone looks at the figure.
    void setStatsVisible(bool visible);

    /// The view has painted the newest picture.
    void frameReachedScreen();

    /// A position in the picture as one on the host's desktop.
    QPoint remotePoint(QPointF framePoint) const;

    /// The pixel of the host's display nearest to a position in the picture.
    QPoint pointedPixel(QPointF framePoint) const;

    void mouse(int32_t kind, int32_t button, QPointF framePoint);
    void scroll(QPoint steps);
    void key(const QString& name, uint32_t modifiers);
    void text(const QString& characters);

    /// What became of a paste. `Refused` tells why in `reason`: a copy larger than the host takes, or a clipboard
    /// that could not be read.
    struct Paste {
        enum class Outcome { Sent, Empty, Refused };

        Outcome outcome;
        QString reason;
    };

    /// Makes this desktop's clipboard the host's: its picture, else its text. The clipboard is read on a thread of its
    /// own, as that may take seconds and needs this thread to answer for a copy made here; `onPasted` tells the
    /// outcome. A paste asked for while one is read is left out.
    void pasteToRemote();

    std::function<void()> onFrame = [] {};
    std::function<void()> onStatus = [] {};
    std::function<void()> onLog = [] {};
    std::function<void(const Prompt&)> onPrompt = [](const Prompt&) {};
    std::function<void(const Paste&)> onPasted = [](const Paste&) {};

private:
    void handle(const QString& event, const QJsonObject& fields);
    void handleDisplay(const QJsonObject& fields);
    void handleMessageBox(const QJsonObject& fields);
    void presentFrame();
    void pasted(const Outcome<QJsonValue>& answer);
    void note(const QString& line);

    bool started_ = false;
    bool pasting_ = false;
    QString status_ = "连接中…";
    QStringList log_;

    QRectF display_;
    double displayScale_ = 1;
    int displayCount_ = 1;
    int shownDisplay_ = 0;

    FrameMailbox mailbox_;
    QImage frameContents_;

    Statistics statistics_;
    bool statsVisible_ = false;
    std::optional<FrameMailbox::Instant> shownAt_;
};

}  // namespace app
