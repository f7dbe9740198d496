// What the main window shows until the user has signed in to the control plane.
#pragma once

#include <QTimer>

#include "app/core/control_plane.h"
#include "app/theme/controls.h"
#include "app/views/damage_notices.h"

namespace app {

class MainWindow;

class LoginViewController : public QWidget {
public:
    explicit LoginViewController(MainWindow& window);

private:
    void loadView();
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    /// The host runs while the user is signed out too, and refuses every caller while the settings file is damaged.
    void showDamage();
    void showServer();
    void openSettings();

    void login();
    void handle(const Outcome<ControlPlane::Login>& outcome);
    void askForCode(const QString& mfaToken);
    ControlPlane::Completion<ControlPlane::Login> beginAttempt();
    void setBusy(bool busy);

    MainWindow& window_;
    FieldBox* email_ = new FieldBox("邮箱");
    FieldBox* password_ = new FieldBox("密码", FieldBox::Kind::Secure);
    QPushButton* loginButton_ = Theme::primaryButton("登录", [this] { login(); }, 34);
    Spinner* spinner_ = new Spinner;
    QLabel* server_ = Theme::caption();
    QBoxLayout* chips_ = hstack(6);
    QStringList shownChips_;
    QTimer timer_;
    DamageNotices notices_{*this};
};

}  // namespace app
