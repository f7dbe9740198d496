#include "app/core/bundle.h"

#include <QCoreApplication>
#include <QSettings>

namespace app {
namespace {

constexpr auto CLICK_APPROVAL = "zq.clickApproval";
constexpr auto EMAIL = "zq.email";

QString resource(const QString& name) {
    return QCoreApplication::applicationDirPath() + "/../Resources/" + name;
}

}  // namespace

QString Bundle::info(const QString& key) {
    return QSettings(resource("Info.ini"), QSettings::IniFormat).value(key).toString().trimmed();
}

QString Bundle::image(const QString& name) {
    return resource("icons/" + name + ".svg");
}

bool UserDefaults::clickApproval() {
    return QSettings().value(CLICK_APPROVAL).toBool();
}

void UserDefaults::setClickApproval(bool on) {
    QSettings().setValue(CLICK_APPROVAL, on);
}

QString UserDefaults::email() {
    return QSettings().value(EMAIL).toString();
}

void UserDefaults::setEmail(const QString& address) {
    QSettings().setValue(EMAIL, address);
}

}  // namespace app
