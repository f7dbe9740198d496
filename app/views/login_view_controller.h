// What the main window shows until the user has signed in to the control plane.
#pragma once

#include "app/core/control_plane.h"
#include "app/theme/controls.h"

namespace app {

class MainWindow;

class LoginViewController : public QWidget {
public:
    explicit LoginViewController(MainWindow& window);

private:
    void loadView();
    void showEvent(QShowEvent*) override;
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
};

}  // namespace app
