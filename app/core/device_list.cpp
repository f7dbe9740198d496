#include "app/core/device_list.h"

#include <QDateTime>

namespace app {
namespace {

QDateTime clockTime(DeviceList::Instant instant) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count());
}

}  // namespace

void DeviceList::loaded(QList<ControlPlane::Device> devices, Instant now) {
    devices_ = std::move(devices);
    loadedAt_ = now;
    stale_ = false;
}

void DeviceList::failed() {
    stale_ = true;
}

QList<ControlPlane::Device> DeviceList::devices(Instant now) const {
    auto devices = devices_;
    if (stale_ && loadedAt_ && now - *loadedAt_ > ONLINE_WINDOW) {
        for (auto& device : devices) device.online = false;
    }
    return devices;
}

QString DeviceList::note(Instant now) const {
    if (!stale_) return {};
    if (!loadedAt_) return "设备列表加载失败";
    const QDateTime then = clockTime(*loadedAt_);
    const bool today = then.date() == clockTime(now).date();
    return "无法更新，显示的是 " + then.toString(today ? "HH:mm:ss" : "M月d日 HH:mm") + " 的列表";
}

}  // namespace app
