// Between Qt's types and the core's C functions.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <expected>

#include "pavrinel.h"

namespace app {

/// A text as an argument of a C function.
class Utf8 {
public:
    explicit Utf8(const QString& text) : bytes_(text.toUtf8()) {}

    operator const char*() const { return bytes_.constData(); }

private:
    QByteArray bytes_;
};

/// Its text is for the user.
struct Failure {
    QString errorDescription;
};

template <class T>
using Outcome = std::expected<T, Failure>;

/// Decodes and releases a JSON text that the core has returned.
Outcome<QJsonValue> takeAnswer(char* text);

/// The fields of an event. Anything but a JSON object has none.
QJsonObject eventFields(const char* json);

/// Runs `work` on the interface's thread, later, unless `receiver` is gone by then.
void onMainQueue(QObject* receiver, auto work) {
    QMetaObject::invokeMethod(receiver, std::move(work), Qt::QueuedConnection);
}

}  // namespace app
