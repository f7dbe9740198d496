#include <gmock/gmock.h>

#include <QDateTime>

#include "app/core/device_list.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using ControlPlane::Device;

DeviceList::Instant at(const char* localTime) {
    const auto time = QDateTime::fromString(localTime, Qt::ISODate);
    return DeviceList::Instant(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

std::vector<bool> onlineFlags(const QList<Device>& devices) {
    std::vector<bool> flags;
    for (const auto& device : devices) flags.push_back(device.online);
    return flags;
}

const QList<Device> LISTED{{.peerID = "1", .online = true, .status = "active"},
                           {.peerID = "2", .online = false, .status = "active"}};

TEST(DeviceList, KeepsWhatItHadWhenALoadFailsAndStopsCallingItOnlineAfterTheWindow) {
    const auto pulled = at("2026-03-05T10:32:05");
    DeviceList list;
    list.loaded(LISTED, pulled);
    EXPECT_EQ(list.note(pulled + 10min), "") << "a list that has not failed is as current as it claims";
    EXPECT_EQ(list.devices(pulled + 10min), LISTED);

    list.failed();
    EXPECT_EQ(list.note(pulled + 10s), "无法更新，显示的是 10:32:05 的列表");
    EXPECT_EQ(onlineFlags(list.devices(pulled + DeviceList::ONLINE_WINDOW)), (std::vector{true, false}));
    EXPECT_EQ(onlineFlags(list.devices(pulled + DeviceList::ONLINE_WINDOW + 1ms)), (std::vector{false, false}));
    EXPECT_EQ(list.devices(pulled + 1h).size(), 2) << "the devices themselves stay listed";
    EXPECT_EQ(list.note(at("2026-03-06T08:00:00")), "无法更新，显示的是 3月5日 10:32 的列表");

    list.loaded(LISTED, pulled + 1h);
    EXPECT_EQ(list.note(pulled + 1h), "");
    EXPECT_EQ(list.devices(pulled + 2h), LISTED);
}

TEST(DeviceList, SaysSoWhenNoLoadHasWorked) {
    DeviceList list;
    EXPECT_FALSE(list.neverLoaded());
    list.failed();
    EXPECT_TRUE(list.neverLoaded());
    EXPECT_EQ(list.note(at("2026-03-05T10:00:00")), "设备列表加载失败");
    EXPECT_TRUE(list.devices(at("2026-03-05T10:00:00")).isEmpty());
}

}  // namespace
}  // namespace app
