/*
 * Asks the user about a device's SSH host key and returns the answer; nothing is stored or sent
 * here. Each question is a message box with its own buttons, shown by run(), which blocks until it
 * closes. The answer is then read from the clicked button, and whatever is not an explicit yes
 * counts as a refusal. Object names on boxes and buttons let tests find them.
 */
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

// Source literals are UTF-8, while toDisplay() takes Windows-1251 bytes, so they pass through
// w1251() first, like the device names from the list.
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

// Shown over `over` (or where the system puts it), always wholly on screen.
int run(QMessageBox &box, QWidget *over) {
    box.setWindowModality(Qt::WindowModal);
    // Lets the user select and copy the fingerprint to compare it elsewhere.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    placement::keepOnScreen(box);
    if (over) {
        // Centring needs the final size, which a box not yet shown has only after adjustSize().
        box.adjustSize();
        placement::centreOver(box, *over);
    }
    return box.exec();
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
    QPushButton *remember = box.addButton(text("Принять и запомнить"), QMessageBox::AcceptRole);
    // Both accepting buttons have the same role, so only clickedButton() can tell them apart.
    QPushButton *once = box.addButton(text("Подключиться один раз"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(text("Отмена"), QMessageBox::RejectRole);
    remember->setObjectName(QStringLiteral("remember"));
    once->setObjectName(QStringLiteral("once"));
    cancel->setObjectName(QStringLiteral("cancel"));
    // Enter and Escape both cancel, so a key pressed by habit never accepts an unknown key.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    run(box, over);
    if (box.clickedButton() == remember)
        return FirstUse::Remember;
    if (box.clickedButton() == once)
        return FirstUse::Once;
    return FirstUse::Cancel;
}

// Two boxes in a row: the warning, then a confirmation that appears only after the replace button.
// True needs both clicks; closing either box gives false and leaves the caller with the stored
// key.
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
    QPushButton *close = warning.addButton(text("Закрыть"), QMessageBox::RejectRole);
    // Neither the default nor the escape button, so replacing takes a deliberate choice.
    QPushButton *replace = warning.addButton(text("Заменить ключ..."), QMessageBox::ActionRole);
    close->setObjectName(QStringLiteral("close"));
    replace->setObjectName(QStringLiteral("replace"));
    warning.setDefaultButton(close);
    warning.setEscapeButton(close);
    run(warning, over);
    if (warning.clickedButton() != replace)
        return false;

    QMessageBox confirm(QMessageBox::Warning, text("Замена ключа узла SSH"),
                        text("Заменить сохранённый ключ узла (") + keyText(stored) +
                            text(") ключом, который предъявило устройство (") + keyText(offered) +
                            text(")?\n\n") + deviceText(device, address) +
                            text(" будет считаться подлинным с этим ключом."),
                        QMessageBox::NoButton, over);
    confirm.setObjectName(kReplaceName);
    QPushButton *yes = confirm.addButton(text("Заменить"), QMessageBox::AcceptRole);
    QPushButton *no = confirm.addButton(text("Отмена"), QMessageBox::RejectRole);
    yes->setObjectName(QStringLiteral("yes"));
    no->setObjectName(QStringLiteral("no"));
    // As in the warning, the default is the answer that changes nothing.
    confirm.setDefaultButton(no);
    confirm.setEscapeButton(no);
    run(confirm, over);
    return confirm.clickedButton() == yes;
}

} // namespace hostkeydialog
