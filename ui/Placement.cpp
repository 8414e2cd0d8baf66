#include "ui/Placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace placement {

namespace {

// Windows knows a window's frame once the window exists; an X11 window
// manager adds its frame only after the window is mapped, and a platform
// without one reports none.
bool frameKnown(const QWidget &window) {
    const QWindow *handle = window.windowHandle();
    return handle && handle->handle() && !handle->frameMargins().isNull();
}

QRect frameOf(const QWidget &window) {
    // The position is the frame's corner, also while Qt has yet to move the
    // client area inside a frame it has just learnt.
    const QMargins margins =
        frameKnown(window) ? window.windowHandle()->frameMargins() : kDialogFrame;
    return QRect(window.pos(), window.size().grownBy(margins));
}

QScreen *screenFor(const QWidget &window, const QRect &frame) {
    if (QScreen *s = QGuiApplication::screenAt(frame.center()))
        return s;
    QScreen *best = nullptr;
    qint64 bestArea = 0;
    for (QScreen *s : QGuiApplication::screens()) {
        const QRect common = s->geometry().intersected(frame);
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = s;
            bestArea = area;
        }
    }
    if (best)
        return best;
    // Nowhere on any screen (a monitor since unplugged): the owner's screen.
    const QWidget *owner = window.parentWidget();
    return owner ? owner->window()->screen() : window.screen();
}

void moveOnScreen(QWidget &window) {
    const QRect f = frameOf(window);
    const QScreen *screen = screenFor(window, f);
    if (!screen)
        return;
    const QPoint to = inside(f, screen->availableGeometry());
    if (to == f.topLeft())
        return;
    window.move(window.pos() + (to - f.topLeft()));
    // Qt takes a made window's new position for its client area while it
    // knows no frame; an X11 window manager would then hang the caption above
    // it. Ask for the frame's corner itself.
    if (!frameKnown(window) && window.windowHandle())
        window.windowHandle()->setFramePosition(to);
}

class ScreenKeeper : public QObject {
  public:
    explicit ScreenKeeper(QWidget &dialog) : QObject(&dialog), m_dialog(dialog) {
        dialog.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != &m_dialog)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            // Sent after the window is made and before the system shows it.
            if (!event->spontaneous()) {
                m_awaitingFrame = !frameKnown(m_dialog);
                moveOnScreen(m_dialog);
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // Once, when the window manager has framed the new window.
            if (m_awaitingFrame && frameKnown(m_dialog)) {
                m_awaitingFrame = false;
                // After the events that came with the frame: the window
                // manager may still be moving the window into its place.
                QTimer::singleShot(0, this, [this] {
                    if (m_dialog.isVisible())
                        moveOnScreen(m_dialog);
                });
            }
            break;
        case QEvent::Hide:
            m_awaitingFrame = false;
            break;
        default:
            break;
        }
        return false;
    }

  private:
    QWidget &m_dialog;
    bool m_awaitingFrame = false;
};

} // namespace

void centreOver(QWidget &window, const QWidget &owner) {
    const QSize outer = frameOf(window).size();
    window.move(owner.frameGeometry().center() - QPoint(outer.width() / 2, outer.height() / 2));
}

QPoint inside(const QRect &frame, const QRect &area) {
    const int x = std::min(frame.x(), area.x() + area.width() - frame.width());
    const int y = std::min(frame.y(), area.y() + area.height() - frame.height());
    return {std::max(x, area.x()), std::max(y, area.y())};
}

void keepOnScreen(QWidget &dialog) {
    new ScreenKeeper(dialog);
}

} // namespace placement
