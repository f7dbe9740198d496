// The main view's card with the devices that this one may control, and a field for any other id.
#pragma once

#include "app/core/control_plane.h"
#include "app/theme/controls.h"

namespace app {

class RemoteDevicesCard : public QWidget {
public:
    RemoteDevicesCard();

    /// Lists all but this device.
    void setDevices(const QList<ControlPlane::Device>& devices);

private:
    void connectByID();

    FieldBox* peerField_ = new FieldBox("输入设备 ID");
    QBoxLayout* table_ = vstack(0);
    QLabel* empty_ = Theme::caption("还没有其他设备。输入设备 ID 也能连接。");
};

}  // namespace app
