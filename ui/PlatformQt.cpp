/*
 * Puts the platform's message boxes, sound and clipboard on Qt, passing each text through
 * toDisplay on its way to the screen or clipboard.
 */
#include "ui/PlatformQt.h"

#include "platform/Text.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>

namespace platform {

void QtMessageBox::show(const std::string &text) {
    QMessageBox::information(QApplication::activeWindow(), QApplication::applicationName(),
                             toDisplay(text), QMessageBox::Ok);
}

void QtMessageBox::showError(const std::string &text) {
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(),
                          toDisplay(text), QMessageBox::Ok);
}

void QtSound::information() {
    QApplication::beep();
}

void QtClipboard::setText(const std::string &text) {
    QApplication::clipboard()->setText(toDisplay(text));
}

} // namespace platform

void ShowException(const char *what) {
    // Building a std::string from a null pointer is undefined, so a null what, passed for an
    // exception of unknown type, gets a fixed text.
    platform::messageBox().showError(what ? std::string(what) : std::string("Unknown error"));
}
