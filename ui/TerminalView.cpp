/*
 * Joins libvterm to a Qt widget in both directions. Bytes from the endpoint go through write()
 * into the emulator, whose callbacks mark the view dirty, and paintEvent later reads the cells
 * back out. Keys go the other way: keyPressEvent makes the bytes itself or lets libvterm encode
 * them into m_keyBytes, then hands them to onKeys. The constructor creates the emulator through
 * setShape, so the other methods use it without a null check.
 */
#include "ui/TerminalView.h"

#include "platform/Text.h"

#include <QKeyEvent>
#include <QPainter>
#include <utility>
#include <vterm.h>

namespace {

int onDamage(VTermRect, void *user) {
    static_cast<TerminalView *>(user)->markDirty();
    return 1;
}

int onMoveCursor(VTermPos, VTermPos, int, void *user) {
    static_cast<TerminalView *>(user)->markDirty();
    return 1;
}

// The entries go by position: damage first, cursor movement third. With no handler for moved
// rectangles, libvterm reports a scroll as damage, so onDamage covers that too.
const VTermScreenCallbacks kScreenCallbacks = {
    onDamage, nullptr, onMoveCursor, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// What libvterm writes back for a key (cursor keys follow the endpoint's
// cursor-key mode) is collected here and handed on as one piece.
void onOutput(const char *bytes, std::size_t len, void *user) {
    static_cast<std::string *>(user)->append(bytes, len);
}

VTermKey vtermKey(int key) {
    switch (key) {
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    default:
        // Qt numbers F1 to F12 consecutively, so F5 gives 4 + 1 = 5, the number libvterm's macro
        // expects.
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
        return VTERM_KEY_NONE;
    }
}

} // namespace

void TerminalView::VTermDeleter::operator()(VTerm *vt) const {
    vterm_free(vt);
}

TerminalView::TerminalView(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before painting, so paintEvent has to cover the whole
    // widget itself; its first fillRect does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont font("Monospace");
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(10);
    setFont(font);
    setShape(m_rows, m_cols, m_lineHeight);
}

TerminalView::~TerminalView() = default;

void TerminalView::setShape(int rows, int cols, int lineHeight) {
    m_rows = rows;
    m_cols = cols;
    m_lineHeight = lineHeight;
    // The first call creates the emulator and hooks it up; later calls only resize it, so the
    // callbacks and the pointers given to them stay as they are.
    if (!m_vt) {
        m_vt.reset(vterm_new(rows, cols));
        // Windows-1251 is turned into Unicode on the way in.
        vterm_set_utf8(m_vt.get(), 1);
        vterm_output_set_callback(m_vt.get(), onOutput, &m_keyBytes);
        m_screen = vterm_obtain_screen(m_vt.get());
        vterm_screen_set_callbacks(m_screen, &kScreenCallbacks, this);
        // libvterm needs a reset before the screen is used; the 1 asks for a hard one.
        vterm_screen_reset(m_screen, 1);
    } else {
        vterm_set_size(m_vt.get(), rows, cols);
    }
    update();
}

void TerminalView::clear() {
    vterm_screen_reset(m_screen, 1);
    update();
}

void TerminalView::write(std::string_view bytes) {
    const QByteArray utf8 = platform::toDisplay(std::string(bytes)).toUtf8();
    // The parser keeps its state between calls, so a control sequence split over two network reads
    // is still understood.
    vterm_input_write(m_vt.get(), utf8.constData(), std::size_t(utf8.size()));
    if (std::exchange(m_dirty, false))
        update();
    // Answers to the endpoint's terminal queries are not sent: only typed keys go out.
    m_keyBytes.clear();
}

QString TerminalView::text() const {
    QStringList lines;
    for (int row = 0; row < m_rows; ++row) {
        QString line;
        for (int col = 0; col < m_cols; ++col) {
            VTermScreenCell cell;
            if (!vterm_screen_get_cell(m_screen, VTermPos{row, col}, &cell) || cell.width == 0)
                continue;
            // A cell nobody has written holds 0; it becomes a space so that what follows keeps its
            // column.
            const char32_t ch = cell.chars[0] ? char32_t(cell.chars[0]) : U' ';
            line += QString::fromUcs4(&ch, 1);
        }
        while (line.endsWith(' '))
            line.chop(1);
        lines << line;
    }
    // Empty lines go from the end only; those between lines of text stay, so the rows above keep
    // their places.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join('\n');
}

void TerminalView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QColor paper = palette().color(QPalette::Base);
    const QColor ink = palette().color(QPalette::Text);
    p.fillRect(rect(), paper);
    // At least 1, because the width is divided by it below.
    const int cw = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
    const int ascent = fontMetrics().ascent();
    // The extra row is the one cut by the lower edge: at height 100 and line height 12, 8 rows fit
    // and a ninth shows in part. The line height must not be 0.
    const int visibleRows = std::min(m_rows, height() / m_lineHeight + 1);
    const int visibleCols = std::min(m_cols, width() / cw + 1);
    VTermPos cursor{0, 0};
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt.get()), &cursor);
    for (int row = 0; row < visibleRows; ++row) {
        for (int col = 0; col < visibleCols; ++col) {
            VTermScreenCell cell;
            if (!vterm_screen_get_cell(m_screen, VTermPos{row, col}, &cell) || cell.width == 0)
                continue;
            // Cursor and reverse attribute cancel out, so the cursor on a reversed cell shows as a
            // normal one and can still be seen.
            const bool inverse =
                bool(cell.attrs.reverse) != (row == cursor.row && col == cursor.col);
            const QRect box(col * cw, row * m_lineHeight, cw * cell.width, m_lineHeight);
            if (inverse)
                p.fillRect(box, ink);
            if (cell.chars[0] && cell.chars[0] != ' ') {
                const char32_t ch = char32_t(cell.chars[0]);
                QFont f = font();
                f.setBold(cell.attrs.bold);
                p.setFont(f);
                p.setPen(inverse ? paper : ink);
                p.drawText(box.x(), box.y() + ascent, QString::fromUcs4(&ch, 1));
            }
        }
    }
}

void TerminalView::keyPressEvent(QKeyEvent *event) {
    std::string bytes;
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        bytes.assign("\r\n", 2); // the endpoints' command lines end so
    } else if (key == Qt::Key_Backspace) {
        bytes.assign(1, '\b');
    } else if (key == Qt::Key_Tab) {
        bytes.assign(1, '\t');
    } else if (VTermKey vk = vtermKey(key); vk != VTERM_KEY_NONE) {
        // Clears leftovers first; libvterm then calls onOutput before vterm_keyboard_key returns,
        // so m_keyBytes holds this key's sequence and nothing else.
        m_keyBytes.clear();
        vterm_keyboard_key(m_vt.get(), vk, VTERM_MOD_NONE);
        bytes = m_keyBytes;
    } else if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Control codes follow the alphabet: Ctrl+A sends 1, Ctrl+C sends 3.
        bytes = std::string(1, char(key - Qt::Key_A + 1));
    } else if (!event->text().isEmpty()) {
        // A character without a Windows-1251 form has no byte to send.
        bytes = platform::fromDisplay(event->text()).value_or(std::string());
    }
    // A key that yields no bytes, such as Shift alone, goes to the base class, which leaves it for
    // the parent widget.
    if (bytes.empty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (onKeys)
        onKeys(bytes);
}
