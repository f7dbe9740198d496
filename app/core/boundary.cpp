#include "app/core/boundary.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace app {

Outcome<QJsonValue> takeAnswer(char* text) {
    if (!text) return std::unexpected(Failure{"无响应"});
    const QByteArray copy(text);
    zq_string_free(text);

    const auto document = QJsonDocument::fromJson(copy);
    if (document.isArray()) return document.array();
    if (!document.isObject()) return std::unexpected(Failure{QString::fromUtf8(copy)});
    if (const auto error = document["error"]; error.isString()) return std::unexpected(Failure{error.toString()});
    return document.object();
}

QJsonObject eventFields(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

}  // namespace app
