/*
 * Delivers events through Qt and hands any escaping exception to ShowException(), reporting that
 * event as unhandled.
 */
#include "ui/Application.h"

#include "ui/PlatformQt.h"

#include <exception>

bool TApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        ShowException(e.what());
    } catch (...) {
        ShowException(nullptr);
    }
    return false;
}
