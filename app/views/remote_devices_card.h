// The main view's card with the devices that this one may control, and a field for any other id.
#pragma once

#include "app/core/device_list.h"
#include "app/theme/controls.h"

namespace app {

class RemoteDevicesCard : public QWidget {
public:
    RemoteDevicesCard();

    /// Lists all but this device.
    void setDevices(const QList<ControlPlane::Device>& devices);

    /// Keeps the last list, and says how old it is.
    void loadFailed();

    /// Shows the list as it may be believed by now.
    void showList();

private:
    void connectByID();

    DeviceList list_;
    std::optional<QList<ControlPlane::Device>> shown_;
    QLabel* note_ = Theme::caption();
    FieldBox* peerField_ = new FieldBox("输入设备 ID");
    QBoxLayout* rows_ = vstack(0);
    QWidget* table_;
    /// In the table's place while the list holds no other device.
    QWidget* empty_;
};

}  // namespace app
