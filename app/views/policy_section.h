// The main view's collapsible account of the relays and of what the administrator has decided.
#pragma once

#include "app/core/control_plane.h"
#include "app/theme/controls.h"

namespace app {

class PolicySection : public QWidget {
public:
    PolicySection();

    void reload();

    static QString summarise(const QList<ControlPlane::Relay>& relays, const QJsonObject& policy);
    static QString describe(const QList<ControlPlane::Relay>& relays, const QJsonObject& policy);

private:
    void toggleDetails(bool shown);

    FlatButton* disclosure_ = new FlatButton("网络与策略", "chevron-right", Theme::Tone::Label);
    QLabel* summary_ = Theme::caption();
    QLabel* details_ = Theme::caption();
    /// What unfolding added to the window, for folding to give back.
    QSize grown_;
};

}  // namespace app
