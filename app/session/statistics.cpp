#include "app/session/statistics.h"

#include <QStringList>

#include <algorithm>

namespace app {
namespace {

QString withUnit(std::optional<int> value, const char* unit) {
    return value ? QString::number(*value) + unit : "—";
}

}  // namespace

void Statistics::updateQuality(const QJsonObject& fields) {
    if (fields["delay"].isDouble()) rttMs_ = fields["delay"].toInt();
    if (fields["fps"].isDouble()) fps_ = fields["fps"].toInt();
    if (fields["codec"].isString()) codec_ = fields["codec"].toString();
    statsText_ = makeStats();
}

void Statistics::updateTiming(const QJsonObject& fields) {
    timing_ = fields;
    queue_ = percentiles(std::exchange(queueSamples_, {}));
    refresh_ = percentiles(std::exchange(refreshSamples_, {}));
    statsText_ = makeStats();
}

QString Statistics::qualityLine() const {
    QStringList parts;
    if (rttMs_) parts << "延迟 " + withUnit(rttMs_, "ms");
    if (fps_) parts << withUnit(fps_, "fps");
    if (codec_) parts << *codec_;
    return parts.join(" · ");
}

QString Statistics::makeStats() const {
    return QStringList{stage("端到端", reported("e2e")),
                       stage("主机编码", reported("host")),
                       "网络往返  " + withUnit(rttMs_, " ms"),
                       stage("本机解码", reported("decode")),
                       stage("上屏排队", queue_),
                       stage("等待刷新", refresh_),
                       withUnit(fps_, " fps") + " · " + codec_.value_or("—")}
        .join('\n');
}

std::optional<Statistics::Spread> Statistics::reported(const QString& key) const {
    const auto p50 = timing_[key + "_p50"];
    const auto p95 = timing_[key + "_p95"];
    if (!p50.isDouble() || !p95.isDouble()) return std::nullopt;
    return Spread{p50.toDouble(), p95.toDouble()};
}

QString Statistics::stage(const QString& name, std::optional<Spread> spread) {
    return name + (spread ? QString::asprintf("  p50 %5.1f  p95 %5.1f ms", spread->p50, spread->p95) : "  —");
}

std::optional<Statistics::Spread> Statistics::percentiles(QList<double> samples) {
    if (samples.isEmpty()) return std::nullopt;
    std::ranges::sort(samples);
    return Spread{samples[samples.size() * 50 / 100], samples[samples.size() * 95 / 100]};
}

}  // namespace app
