#include "ui/HostKeyDialogs.h"

#include "platform/Text.h"
#include "ui/Placement.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

using platform::toDisplay;
using platform::w1251;

namespace hostkeydialog {

namespace {

QString text(const char *utf8) {
    return toDisplay(w1251(utf8));
}

QString deviceText(const std::string &device, const std::string &address) {
    return text("Устройство «") + toDisplay(device) + text("» (") + toDisplay(address) +
           QStringLiteral(")");
}

QString keyText(const Key &k) {
    return QString::fromStdString(k.type + " " + k.fingerprint);
}

// A button the tests find by `name`.
QPushButton *button(QMessageBox &box, const char *utf8, QMessageBox::ButtonRole role,
                    const char *name) {
    QPushButton *b = box.addButton(text(utf8), role);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Shown over `over` (or where the system puts it), always wholly on screen,
// `safe` being what Enter and Escape choose; the button clicked.
QAbstractButton *run(QMessageBox &box, QWidget *over, QPushButton *safe) {
    box.setDefaultButton(safe);
    box.setEscapeButton(safe);
    box.setWindowModality(Qt::WindowModal);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    placement::keepOnScreen(box);
    if (over) {
        box.adjustSize();
        placement::centreOver(box, *over);
    }
    box.exec();
    return box.clickedButton();
}

} // namespace

FirstUse askFirstUse(QWidget *over, const std::string &device, const std::string &address,
                     const Key &offered) {
    QMessageBox box(QMessageBox::Question, text("Ключ узла SSH"),
                    deviceText(device, address) +
                        text(" подключается по SSH впервые: его ключ узла ещё не известен.\n\n") +
                        keyText(offered) +
                        text("\n\nСверьте отпечаток с ключом устройства. До вашего выбора "
                             "устройству ничего не отправляется."),
                    QMessageBox::NoButton, over);
    box.setObjectName(kFirstUseName);
    QPushButton *remember = button(box, "Принять и запомнить", QMessageBox::AcceptRole, "remember");
    QPushButton *once = button(box, "Подключиться один раз", QMessageBox::AcceptRole, "once");
    QPushButton *cancel = button(box, "Отмена", QMessageBox::RejectRole, "cancel");
    const QAbstractButton *clicked = run(box, over, cancel);
    return clicked == remember ? FirstUse::Remember
           : clicked == once   ? FirstUse::Once
                               : FirstUse::Cancel;
}

bool changedReplaceConfirmed(QWidget *over, const std::string &device, const std::string &address,
                             const Key &stored, const Key &offered) {
    QMessageBox warning(
        QMessageBox::Warning, text("Ключ узла SSH изменился"),
        text("ВНИМАНИЕ! ") + deviceText(device, address) +
            text(" предъявило не тот ключ узла, что сохранён.\n\nСохранённый: ") + keyText(stored) +
            text("\nПредъявленный: ") + keyText(offered) +
            text("\n\nВозможно, кто-то перехватывает соединение. Подключение не выполнено. "
                 "Заменяйте сохранённый ключ, только если устройство действительно заменили."),
        QMessageBox::NoButton, over);
    warning.setObjectName(kChangedName);
    QPushButton *close = button(warning, "Закрыть", QMessageBox::RejectRole, "close");
    QPushButton *replace = button(warning, "Заменить ключ...", QMessageBox::ActionRole, "replace");
    if (run(warning, over, close) != replace)
        return false;

    QMessageBox confirm(QMessageBox::Warning, text("Замена ключа узла SSH"),
                        text("Заменить сохранённый ключ узла (") + keyText(stored) +
                            text(") ключом, который предъявило устройство (") + keyText(offered) +
                            text(")?\n\n") + deviceText(device, address) +
                            text(" будет считаться подлинным с этим ключом."),
                        QMessageBox::NoButton, over);
    confirm.setObjectName(kReplaceName);
    QPushButton *yes = button(confirm, "Заменить", QMessageBox::AcceptRole, "yes");
    QPushButton *no = button(confirm, "Отмена", QMessageBox::RejectRole, "no");
    return run(confirm, over, no) == yes;
}

} // namespace hostkeydialog
