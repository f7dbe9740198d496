#include "app/views/damage_notices.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "app/theme/alert.h"

namespace app {
namespace {

/// A line breaks only between words, and a copy's name is one word longer than a line: it may break after each of its
/// dots and dashes too.
QString breakable(QString name) {
    static const QRegularExpression marks("([.-])");
    return name.replace(marks, "\\1\u200B");
}

QString keptCopy(const Agent::SettingsDamage& damage) {
    if (!damage.copy.isEmpty()) {
        return QString("原文件已另存在同一文件夹中，名为 {name}。")
            .replace("{name}", breakable(QFileInfo(damage.copy).fileName()));
    }
    // Accepting what could be read keeps the file first, whatever held a start back.
    const QString onAccept = damage.refusesConnections ? "采用能读出的设置时会先另存原文件。" : "";
    if (damage.noCopy == "enough") return "原文件未另存：同一文件夹中已存有 8 份其他损坏时的副本。" + onAccept;
    if (damage.noCopy == "disk_full") return "原文件未另存：磁盘空间不足。" + onAccept;
    return "原文件未另存。";
}

/// What the user has lost by a damage that keeps no caller out, and what to do about it.
QString consequence(const Agent::SettingsDamage& damage) {
    QStringList lines;
    if (damage.lost.contains("permanent_password")) {
        lines << "其中的固定密码读不出，已不再有效：他人只能用临时密码连接本机。请重新设置固定密码。";
    }
    if (damage.lost.contains("settings")) {
        // Once the link leads to a file again, a store would replace it with settings that were never read from it.
        lines << "它是一个链接，指向的文件读不出也写不进去：其中的设置都没有生效，设置的更改在程序退出后不会保留。"
                 "请退出程序，修好链接后再启动。";
    } else if (damage.lost.contains("changes")) {
        lines << "这个文件写不进去：本机 ID、固定密码等设置的更改，在程序退出后不会保留。";
    } else {
        lines << "能读出的设置仍然有效。";
    }
    return lines.join("\n");
}

}  // namespace

void DamageNotices::follow(const QList<Agent::SettingsDamage>& damaged) {
    if (damaged != damaged_) {
        damaged_ = damaged;
        // A notice of a damage that has ended, or that is another now, would tell what no longer holds.
        shown_.removeIf([this](const auto& damage) { return !damaged_.contains(damage); });
        if (notice_ && !damaged_.contains(showing_)) delete notice_;
    }
    showNext();
}

void DamageNotices::showAgain() {
    shown_.clear();
    showNext();
}

void DamageNotices::showNext() {
    if (notice_) return;
    const auto next = std::ranges::find_if(damaged_, [this](const auto& damage) { return !shown_.contains(damage); });
    if (next == damaged_.end()) return;
    shown_ << *next;
    showing_ = *next;
    notice_ = show(*next);
}

QDialog* DamageNotices::show(const Agent::SettingsDamage& damage) {
    // A link that leads to no file has no file to keep.
    const bool unread = damage.lost.contains("settings");
    const QString where = damage.file + "\n" + damage.reason + "\n" + (unread ? "" : keptCopy(damage) + "\n");
    if (!damage.refusesConnections) {
        const bool unwritable = damage.lost.contains("changes");
        const QString message = unread       ? "设置文件无法通过链接读写，其中的设置没有生效"
                                : unwritable ? "设置文件写不进去，设置的更改不会保留"
                                             : "设置文件已损坏，读不出的设置已丢失";
        return Alert{
            .message = message, .information = where + consequence(damage), .buttons = {{"好"}}, .cancelButton = 0}
            .showOver(&view_);
    }
    const auto accept = [this](const Alert::Answer&) {
        // The file may have been mended meanwhile, which leaves nothing to accept, and nothing that failed.
        if (!Agent::acceptSettings()) {
            // As the notices follow it: the list's entry names what was lost too, where the status's damage doesn't.
            const auto damaged = Agent::status().damagedSettings;
            const auto damage = std::ranges::find_if(damaged, &Agent::SettingsDamage::refusesConnections);
            if (damage != damaged.end()) {
                // The alert says what the notice would of it, and the chip still brings the notice back.
                shown_ << *damage;
                const bool unkept = damage->copy.isEmpty() && damage->noCopy != "nothing_to_keep";
                showError(&view_, "设置未保存",
                          {unkept ? "原文件无法另存，为免其中的内容丢失，设置文件没有改动。" : "无法写入设置文件"});
            }
        }
        if (onAccepted) onAccepted();
    };
    return Alert{.message = "设置文件已损坏，本机暂不接受连接",
                 .information = where + "修好或删除该文件后即恢复接受连接，也可以采用其中能读出的设置。",
                 .buttons = {{"采用能读出的设置", accept}, {"稍后"}}}
        .showOver(&view_);
}

}  // namespace app
