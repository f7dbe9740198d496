// Where a picture's time goes, as the statistics overlay and the status line tell it.
#pragma once

#include <QJsonObject>
#include <QList>

#include <chrono>
#include <optional>

namespace app {

class Statistics {
public:
    using Milliseconds = std::chrono::duration<double, std::milli>;

    /// The fields of a "quality" event.
    void updateQuality(const QJsonObject& fields);

    /// The fields of a "timing" event. It also closes the window of the samples below.
    void updateTiming(const QJsonObject& fields);

    /// From a picture's arrival until it is presented, and from then until it has gone to the screen.
    void addQueueSample(Milliseconds wait) { queueSamples_.append(wait.count()); }
    void addRefreshSample(Milliseconds wait) { refreshSamples_.append(wait.count()); }

    /// Empty while nothing is known.
    QString qualityLine() const;

    const QString& statsText() const { return statsText_; }

private:
    struct Spread {
        double p50;
        double p95;
    };

    static std::optional<Spread> percentiles(QList<double> samples);
    static QString stage(const QString& name, std::optional<Spread> spread);
    std::optional<Spread> reported(const QString& key) const;
    QString makeStats() const;

    std::optional<int> rttMs_;
    std::optional<int> fps_;
    std::optional<QString> codec_;
    QJsonObject timing_;
    QList<double> queueSamples_;
    QList<double> refreshSamples_;
    std::optional<Spread> queue_;
    std::optional<Spread> refresh_;
    QString statsText_ = "等待首帧…";
};

}  // namespace app
