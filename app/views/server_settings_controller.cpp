#include "app/views/server_settings_controller.h"

#include "app/theme/alert.h"

namespace app {
namespace {

/// An empty field shows, in grey, the value that is in force.
FieldBox* boxFor(const QString& name, const ControlPlane::Setting& setting) {
    auto* box = new FieldBox(name);
    box->setEnabled(!setting.locked);
    box->field->setText(setting.locked ? setting.effective : setting.user);
    box->field->setPlaceholderText(setting.effective);
    return box;
}

QString valueToSave(const FieldBox* box, const ControlPlane::Setting& setting) {
    return setting.locked ? setting.user : box->field->text();
}

}  // namespace

void ServerSettingsController::present(QWidget* presenter, Saved saved) {
    (new ServerSettingsController(presenter, std::move(saved)))->open();
}

ServerSettingsController::ServerSettingsController(QWidget* presenter, Saved saved)
    : QDialog(presenter),
      saved_(std::move(saved)),
      url_(boxFor("控制面地址", settings_.url)),
      key_(boxFor("发布公钥", settings_.releaseKey)),
      tenant_(boxFor("租户", settings_.tenant)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Pavrinel");
    loadView();
}

void ServerSettingsController::loadView() {
    key_->field->setFont(Theme::monospacedFont(11));
    const bool anyLocked = settings_.url.locked || settings_.releaseKey.locked || settings_.tenant.locked;
    const QString hint = anyLocked ? "灰色的项由管理员在 pavrinel.toml 中设置，不能在这里修改。"
                                   : "留空的项使用内置值。换了控制面需要重新登录。";

    auto* form = vstack(6, {Theme::label("服务器设置", 15, Theme::Tone::Label, QFont::Medium), Gap{8}});
    for (FieldBox* box : {url_, key_, tenant_}) {
        form->addWidget(Theme::caption(box->field->accessibleName()));
        form->addWidget(box);
    }
    form->addWidget(Theme::label(hint, 11, Theme::Tone::Neutral));

    auto* bar = hstack(8, {Theme::plainButton(
                               "恢复默认", [this] { resetToDefaults(); }, 34),
                           Spacer{}, Theme::plainButton("取消", [this] { reject(); }, 34), saveButton_});
    setLayout(vstack(18, {form, bar}));
    layout()->setContentsMargins(24, 20, 24, 18);
    saveButton_->setDefault(true);
    setFixedSize(420, sizeHint().height());
}

void ServerSettingsController::resetToDefaults() {
    for (FieldBox* box : {url_, key_, tenant_}) {
        if (box->isEnabled()) box->field->clear();
    }
}

void ServerSettingsController::save() {
    const auto finish = [this](const Outcome<bool>& loggedOut) {
        saveButton_->setEnabled(true);
        if (!loggedOut) return showError(this, "保存失败", loggedOut.error());
        accept();
        saved_(*loggedOut);
    };
    saveButton_->setEnabled(false);
    ControlPlane::saveSettings(valueToSave(url_, settings_.url), valueToSave(key_, settings_.releaseKey),
                               valueToSave(tenant_, settings_.tenant), whileAlive(this, finish));
}

}  // namespace app
