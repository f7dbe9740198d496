// The sheet in which the user names a control plane, its release key and a tenant.
#pragma once

#include <QDialog>

#include "app/core/control_plane.h"
#include "app/theme/controls.h"

namespace app {

class ServerSettingsController : public QDialog {
public:
    /// Called after a successful save.
    using Saved = std::function<void(bool loggedOut)>;

    static void present(QWidget* presenter, Saved saved);

private:
    ServerSettingsController(QWidget* presenter, Saved saved);

    void loadView();
    void resetToDefaults();
    void save();

    const Saved saved_;
    const ControlPlane::Settings settings_ = ControlPlane::settings();
    FieldBox* url_;
    FieldBox* key_;
    FieldBox* tenant_;
    QPushButton* saveButton_ = Theme::primaryButton("保存", [this] { save(); }, 34);
};

}  // namespace app
