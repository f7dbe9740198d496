// The main view's card about this device: its id, state, password, permissions and how callers are approved.
#pragma once

#include "app/core/agent.h"
#include "app/core/control_plane.h"
#include "app/theme/controls.h"

namespace app {

class LocalDeviceCard : public QWidget {
public:
    LocalDeviceCard();

    /// The tenant's devices, among which this one may be listed as approved or not.
    void setDevices(const QList<ControlPlane::Device>& devices);

    void showLocal();

    /// What a click on the chip of a damaged settings file does.
    Theme::Action onDamageClicked;

private:
    struct Chip {
        QString text;
        Theme::Tone tone;
        bool showsDamage = false;
        bool operator==(const Chip&) const = default;
    };
    using Chips = QList<Chip>;

    void showChips(const Agent::Status& status);
    void setPassword();

    QList<ControlPlane::Device> devices_;
    Chips shownChips_;
    QLabel* localID_ = Theme::label("—", 24, Theme::Tone::Label, QFont::DemiBold);
    QBoxLayout* chips_ = hstack(6);
    QLabel* password_ = Theme::label({});
    QPushButton* passwordButton_ = Theme::linkButton({}, [this] { setPassword(); });
    QPushButton* screenButton_ = Theme::linkButton({}, [this] { showLocal(); });
    QPushButton* accessibilityButton_ = Theme::linkButton({}, [this] { showLocal(); });
};

}  // namespace app
