// Keeps the application's palette light or dark, as the desktop prefers.
#pragma once

#include <QObject>

class QDBusVariant;

namespace app {

class Appearance : public QObject {
    Q_OBJECT

public:
    Appearance();

private Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    /// What holds while the desktop's settings portal is absent or has no preference.
    const bool darkByDefault_;
};

}  // namespace app
