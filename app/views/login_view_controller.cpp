#include "app/views/login_view_controller.h"

#include <QShowEvent>

#include "app/core/agent.h"
#include "app/core/bundle.h"
#include "app/theme/alert.h"
#include "app/views/main_window.h"
#include "app/views/server_settings_controller.h"

namespace app {
namespace {

constexpr std::chrono::seconds STATUS_POLL{2};

}  // namespace

LoginViewController::LoginViewController(MainWindow& window) : window_(window) {
    loadView();
    email_->field->setText(UserDefaults::email());
    for (const FieldBox* box : {email_, password_}) {
        connect(box->field, &QLineEdit::returnPressed, loginButton_, &QPushButton::click);
    }
    showServer();
    connect(&timer_, &QTimer::timeout, this, &LoginViewController::showDamage);
    notices_.onAccepted = [this] { showDamage(); };
}

void LoginViewController::loadView() {
    const auto centred = [](QWidget* widget) { return hstack(0, {Spacer{}, widget, Spacer{}}); };
    auto* title = Theme::label("登录 Pavrinel", 18, Theme::Tone::Label, QFont::Medium);
    auto* header = vstack(14, {centred(Theme::logo(56)), centred(title)});

    auto* form = vstack(10, {email_, password_, loginButton_, spinner_});
    form->setContentsMargins(56, 28, 56, 20);

    server_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* bar = hstack(8, {server_, Theme::linkButton("服务器设置", [this] { openSettings(); }, "gear")});
    bar->setContentsMargins(20, 10, 16, 10);

    setLayout(vstack(0, {Gap{56}, header, Gap{10}, hstack(0, {Spacer{}, chips_, Spacer{}}), form, Spacer{},
                         Theme::separator(), bar}));
    setMinimumSize(420, 460);
}

void LoginViewController::showEvent(QShowEvent* event) {
    (email_->field->text().isEmpty() ? email_ : password_)->setFocus();
    if (!event->spontaneous()) timer_.start(STATUS_POLL);
}

void LoginViewController::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) timer_.stop();
}

void LoginViewController::showDamage() {
    const auto status = Agent::status();
    QStringList chips;
    if (status.settingsDamage) chips << Agent::reachability(status);
    if (status.hasOtherDamage()) {
        chips << DamageNotices::CHIP;
    }
    if (std::exchange(shownChips_, chips) != chips) {
        clearStack(chips_);
        // The notices may have been put off, and a click brings them back.
        for (const QString& text : chips)
            chips_->addWidget(Theme::chip(text, Theme::Tone::Neutral, [this] { notices_.showAgain(); }));
    }
    notices_.follow(status.damagedSettings);
}

void LoginViewController::showServer() {
    const auto settings = ControlPlane::settings();
    QString line = QString(settings.url.effective).remove("https://").remove("http://");
    if (line.isEmpty()) line = "未设置控制面";
    if (!settings.tenant.effective.isEmpty()) line += " · 租户 " + settings.tenant.effective;
    server_->setText(line);
}

void LoginViewController::openSettings() {
    ServerSettingsController::present(this, [this](bool) { showServer(); });
}

void LoginViewController::login() {
    const QString email = email_->field->text().trimmed();
    UserDefaults::setEmail(email);
    ControlPlane::login(Bundle::info("PavrinelTenant"), email, password_->field->text(), beginAttempt());
}

ControlPlane::Completion<ControlPlane::Login> LoginViewController::beginAttempt() {
    setBusy(true);
    return whileAlive(this, [this](const auto& outcome) { handle(outcome); });
}

void LoginViewController::handle(const Outcome<ControlPlane::Login>& outcome) {
    if (!outcome) {
        setBusy(false);
        showError(this, "登录失败", outcome.error());
    } else if (outcome->mfaToken) {
        setBusy(false);
        askForCode(*outcome->mfaToken);
    } else {
        password_->field->clear();
        ControlPlane::pull([&window = window_](const auto&) {
            Agent::start();
            window.showMainView();
        });
    }
}

void LoginViewController::askForCode(const QString& mfaToken) {
    const auto verify = [this, mfaToken](const Alert::Answer& code) {
        ControlPlane::login(mfaToken, code.text, beginAttempt());
    };
    Alert{.message = "输入两步验证码", .field = FieldBox::Kind::Plain, .buttons = {{"验证", verify}, {"取消"}}}
        .showOver(this);
}

void LoginViewController::setBusy(bool busy) {
    loginButton_->setEnabled(!busy);
    spinner_->setRunning(busy);
}

}  // namespace app
