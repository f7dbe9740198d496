#include "app/views/policy_section.h"

#include <QVariant>
#include <utility>

#include "app/views/main_window.h"

namespace app {
namespace {

QString textOf(const QJsonObject& policy, const QString& key) {
    return policy[key].toVariant().toString();
}

/// The relay that the summary names.
const ControlPlane::Relay* firstActive(const QList<ControlPlane::Relay>& relays) {
    const auto active = std::ranges::find_if(relays, &ControlPlane::Relay::active);
    return active == relays.end() ? nullptr : &*active;
}

/// The administrator's relay-server when there is one, else the relay that the summary names, so that the two lines
/// never disagree.
QString relayServer(const QList<ControlPlane::Relay>& relays, const QJsonObject& policy) {
    if (QString named = textOf(policy, "relay-server"); !named.isEmpty()) return named;
    const auto* relay = firstActive(relays);
    return relay ? relay->address : QString();
}

}  // namespace

PolicySection::PolicySection() {
    disclosure_->setFont(Theme::font(12, QFont::Medium));
    disclosure_->setCheckable(true);
    connect(disclosure_, &QPushButton::toggled, [this](bool shown) { toggleDetails(shown); });
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Addresses and names come from the administrator, and a long one must not widen the window.
    details_->setWordWrap(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_->setIndent(22);
    setLayout(vstack(6, {hstack(6, {disclosure_, summary_}), details_}));
    details_->hide();
}

void PolicySection::toggleDetails(bool shown) {
    disclosure_->setSymbol(shown ? "chevron-down" : "chevron-right");
    QWidget& window = *this->window();
    // Showing the details may already make the window as tall as their least height, before it grows to their own.
    const QSize before = window.size();
    details_->setVisible(shown);
    if (shown) {
        growWithinScreen(*this);
        grown_ = (window.size() - before).expandedTo(QSize(0, 0));
    } else {
        shrinkWithin(*this, std::exchange(grown_, QSize()));
    }
}

void PolicySection::reload() {
    const auto relays = ControlPlane::relays();
    const auto policy = ControlPlane::policy();
    summary_->setText(summarise(relays, policy));

    QStringList lines;
    for (const auto& relay : relays) {
        lines << QStringList{relay.name, relay.address, relay.region, relay.active ? "可用" : "不可用"}.join("  ");
    }
    details_->setText((lines << "" << describe(relays, policy)).join('\n'));
}

QString PolicySection::summarise(const QList<ControlPlane::Relay>& relays, const QJsonObject& policy) {
    const auto* active = firstActive(relays);
    QStringList parts{active ? "中继 " + active->name + " 可用" : "无可用中继"};
    if (policy.contains("max-fps")) parts << "最高 " + textOf(policy, "max-fps") + " fps";
    return parts.join(" · ");
}

QString PolicySection::describe(const QList<ControlPlane::Relay>& relays, const QJsonObject& policy) {
    if (policy.isEmpty()) return "尚未从控制台拉取到策略";
    const auto allowed = [&](const QString& key) { return QString(textOf(policy, key) == "Y" ? "允许" : "禁止"); };
    const QString fps = textOf(policy, "max-fps");
    return QStringList{"ID 服务器：" + Theme::orDash(textOf(policy, "custom-rendezvous-server")),
                       "中继服务器：" + Theme::orDash(relayServer(relays, policy)),
                       "直连：" + allowed("allow-direct") + "  ·  TCP 中继：" + allowed("allow-raw-relay"),
                       "最高帧率：" + (fps.isEmpty() ? "不限" : fps + " fps"),
                       "以上由管理员在控制台设置，本机不能修改。"}
        .join('\n');
}

}  // namespace app
