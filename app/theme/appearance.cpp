#include "app/theme/appearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusPendingReply>

#include "app/theme/theme.h"

namespace app {
namespace {

constexpr auto PORTAL = "org.freedesktop.portal.Desktop";
constexpr auto PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr auto SETTINGS = "org.freedesktop.portal.Settings";
constexpr auto APPEARANCE = "org.freedesktop.appearance";
constexpr auto COLOR_SCHEME = "color-scheme";

enum ColorScheme : uint { NoPreference, PreferDark, PreferLight };

void apply(bool dark) {
    QApplication::setPalette(Theme::palette(dark ? Theme::Scheme::Dark : Theme::Scheme::Light));
}

}  // namespace

Appearance::Appearance()
    : darkByDefault_(Theme::isDark(QApplication::palette()) ||
                     qEnvironmentVariable("GTK_THEME").contains("dark", Qt::CaseInsensitive)) {
    QApplication::setStyle("Fusion");
    QApplication::setFont(Theme::font(13));
    apply(darkByDefault_);

    auto bus = QDBusConnection::sessionBus();
    bus.connect(PORTAL, PORTAL_PATH, SETTINGS, "SettingChanged", this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    auto read = QDBusMessage::createMethodCall(PORTAL, PORTAL_PATH, SETTINGS, "Read") << APPEARANCE << COLOR_SCHEME;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(pending, &QDBusPendingCallWatcher::finished, [this, pending] {
        // The portal wraps this answer in a second variant.
        const QDBusPendingReply<QDBusVariant> reply = *pending;
        if (reply.isValid()) settingChanged(APPEARANCE, COLOR_SCHEME, reply.value().variant().value<QDBusVariant>());
        pending->deleteLater();
    });
}

void Appearance::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != APPEARANCE || key != COLOR_SCHEME) return;
    const uint scheme = value.variant().toUInt();
    apply(scheme == NoPreference ? darkByDefault_ : scheme == PreferDark);
}

}  // namespace app
