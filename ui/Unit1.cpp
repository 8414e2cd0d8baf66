/*
 * Runs the main window: a device list in a grid, with buttons and a context menu acting on the
 * selected row. DeviceList holds the records as one flat run of strings, kFieldsPerDevice to a
 * device, and the grid shows number, address and name from it, so a change to one must be made in
 * the other. The constructor builds the widgets, opens the echo service and loads the list;
 * closing or destroying the window saves it once. What loading finds, a list locked elsewhere or
 * an unreadable file, decides how later saves and erasures treat the file.
 */
#include "ui/Unit1.h"

#include "platform/Platform.h"
#include "platform/Text.h"
#include "reach/Probe.h"
#include "registry/CodecFile.h"
#include "registry/ListFolder.h"
#include "registry/ListLock.h"
#include "registry/NameSort.h"
#include "ui/About.h"
#include "ui/GridModel.h"
#include "ui/Pictures.h"
#include "ui/Placement.h"
#include "ui/Unit2.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QWheelEvent>

// Set first thing in the constructor, and null again once the window is destroyed or its start has
// failed.
TForm1 *Form1 = nullptr;

using platform::w1251;

namespace {

// The layout is in fixed pixels: the right-hand buttons start at 355 and are 26 wide, which leaves
// a margin of 8 in a client width of 389.
constexpr int kClientWidth = 389;
constexpr int kClientHeight = 207;
constexpr int kRowHeight = 18;

// Sized in pixels, not points, so the text keeps its proportion to the fixed pixel layout.
QFont tahoma(int pixels, bool bold = false) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Status colours go by the text alone, in every column; text sits 2 px in.
class CellDrawer : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the whole cell without calling the base class, so the style adds no focus frame or
    // margins of its own.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette &pal = option.palette;
        painter->fillRect(option.rect, selected ? pal.highlight() : pal.base());
        const QString text = index.data(Qt::DisplayRole).toString();
        QColor colour = selected ? pal.highlightedText().color() : pal.text().color();
        if (text == QLatin1String("Online"))
            colour = QColor(0, 128, 0);
        else if (text == QLatin1String("Offline"))
            colour = QColor(255, 0, 0);
        // The view uses one painter for many cells, so pen and font are put back afterwards.
        painter->save();
        painter->setPen(colour);
        painter->setFont(option.font);
        QRect r = option.rect.adjusted(2, 2, 0, 0);
        painter->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        painter->restore();
    }
};

// A button whose caption may use its whole face: a style's margins would cut
// "ping" and "ERR" in a 26-pixel button (they do under Windows' own style).
class CaptionButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void paintEvent(QPaintEvent *) override {
        QStylePainter p(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // Taking the caption out of the option makes the style draw an empty button face; the text
        // then goes over the full rectangle.
        const QString caption = std::exchange(option.text, QString());
        p.drawControl(QStyle::CE_PushButton, option);
        p.drawItemText(rect(), Qt::AlignCenter | Qt::TextSingleLine, option.palette, isEnabled(),
                       caption, QPalette::ButtonText);
    }
};

QPushButton *makeButton(QWidget *parent, int x, int y, const char *hint, bool caption = false) {
    QPushButton *b = caption ? new CaptionButton(parent) : new QPushButton(parent);
    b->setGeometry(x, y, 26, 26);
    b->setToolTip(platform::toDisplay(w1251(hint)));
    // Reached by Tab but not by a click, so pressing a button with the mouse leaves the keyboard
    // focus where it was.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

} // namespace

// The rescue path is worked out from m_codecPath, because codecPath has been moved from by then.
// This needs m_codecPath to be declared before m_rescuePath in the class, since members are
// initialised in that order.
TForm1::TForm1(std::string codecPath, QWidget *parent, bool readOnly)
    : QMainWindow(parent), m_codecPath(std::move(codecPath)),
      m_rescuePath(listfolder::rescuePathFor(m_codecPath)), m_fileReadOnly(readOnly) {
    Form1 = this;
    buildUi();
    try {
        FormCreate();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the global pointer is cleared
        // here; otherwise it would point at a dead window.
        Form1 = nullptr;
        throw;
    }
}

TForm1::~TForm1() {
    // Does what closeEvent would have done, for a window destroyed without being closed. After a
    // close m_destroyed is set and the list is not saved a second time.
    if (!m_destroyed) {
        StopSweep();
        FormDestroy();
    }
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::buildUi() {
    setWindowTitle(QStringLiteral("Mirvale"));
    setFont(tahoma(11));

    auto *menu = menuBar();
    N2 = menu->addAction(platform::toDisplay(w1251("О программе...")));
    connect(N2, &QAction::triggered, this, [this] { N2Click(); });

    client = new QWidget(this);
    client->setMinimumSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    grid = new GridModel(this);
    // The grid keeps at least one row; with no devices that row is blank, and HasDevices goes by
    // it.
    grid->resizeRows(1);
    StringGrid1 = new QTableView(client);
    StringGrid1->setModel(grid);
    StringGrid1->setGeometry(8, 8, 310, 150);
    StringGrid1->verticalHeader()->hide();
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->verticalHeader()->setDefaultSectionSize(kRowHeight);
    StringGrid1->verticalHeader()->setMinimumSectionSize(kRowHeight);
    StringGrid1->horizontalHeader()->setFixedHeight(kRowHeight);
    StringGrid1->horizontalHeader()->setSectionsMovable(true);
    // The number column is 20 pixels wide; a style's own minimum could be larger and would widen
    // it.
    StringGrid1->horizontalHeader()->setMinimumSectionSize(5);
    StringGrid1->horizontalHeader()->setHighlightSections(false);
    StringGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StringGrid1->setShowGrid(false);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    StringGrid1->setWordWrap(false);
    // The view does not take ownership of a delegate, so the view is made its parent to have it
    // deleted.
    StringGrid1->setItemDelegate(new CellDrawer(StringGrid1));
    // As in a classic grid: Tab leaves the grid, typing does not jump rows.
    StringGrid1->setTabKeyNavigation(false);
    StringGrid1->installEventFilter(this);
    StringGrid1->viewport()->installEventFilter(this);
    // Connected after setModel, which gives the view a new selection model. This serves moves by
    // keyboard and wheel: a mouse press waits for the release, and moves made by the code itself
    // are marked silent.
    connect(StringGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &now, const QModelIndex &before) {
                if (now.row() != before.row() && !m_mouseDown && !m_silentMove)
                    StringGrid1Click();
            });

    Label2 = new QLabel(client);
    Label2->move(210, 165);

    BitBtn1 = makeButton(client, 325, 8, "Добавить видеотерминал в список");
    BitBtn1->setIcon(pictures::icon(pictures::Picture::AddDevice));
    SpeedButton1 = new QToolButton(client);
    SpeedButton1->setGeometry(355, 8, 26, 26);
    SpeedButton1->setToolTip(platform::toDisplay(w1251("Поверх остальных окон")));
    SpeedButton1->setCheckable(true);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setIcon(pictures::icon(pictures::Picture::OnTop));
    BitBtn2 = makeButton(client, 325, 40, "Удалить видеотерминал из списка");
    BitBtn2->setIcon(pictures::icon(pictures::Picture::Delete));
    BitBtn6 = makeButton(client, 355, 40, "Проверить статус присутствия видеотерминалов в сети");
    BitBtn6->setIcon(pictures::icon(pictures::Picture::Sweep));
    BitBtn3 = makeButton(client, 325, 72, "Открыть веб-страницу видеотерминала");
    BitBtn3->setIcon(pictures::icon(pictures::Picture::HomePage));
    BitBtn5 = makeButton(client, 355, 72, "Открыть параметры видеокамеры устройства");
    BitBtn5->setIcon(pictures::icon(pictures::Picture::CameraSettings));
    BitBtn4 = makeButton(client, 325, 104, "Открыть Web-пульт управления видеотерминалом");
    BitBtn4->setIcon(pictures::icon(pictures::Picture::WebRemote));
    Vid = makeButton(client, 355, 104,
                     "Открыть пульт для переключение видов, управления звуком и слайдами");
    Vid->setIcon(pictures::icon(pictures::Picture::Views));
    BitBtn7 = makeButton(client, 325, 136, "Ping видеотерминала в отдельном окне", true);
    BitBtn7->setText(QStringLiteral("ping"));
    BitBtn7->setFont(tahoma(10, true));
    Err = makeButton(client, 355, 136, "Мониторинг состояния передачи медиатрафика видеотерминала",
                     true);
    Err->setText(QStringLiteral("ERR"));
    Err->setFont(tahoma(11, true));
    WebDir = new QToolButton(client);
    WebDir->setGeometry(325, 168, 26, 26);
    WebDir->setToolTip(platform::toDisplay(
        w1251("Включает полнофункциональное управление видеотерминалом Web Director")));
    WebDir->setAutoRaise(true);
    WebDir->setIcon(pictures::icon(pictures::Picture::WebDirector));
    // Hidden until StringGrid1Click finds a selected device of the Hdx family.
    WebDir->hide();
    for (QPushButton *b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4, BitBtn5, BitBtn6, BitBtn7, Vid, Err})
        b->setIconSize(QSize(16, 16));

    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });
    connect(BitBtn5, &QPushButton::clicked, this, [this] { BitBtn5Click(); });
    connect(BitBtn6, &QPushButton::clicked, this, [this] { BitBtn6Click(); });
    connect(BitBtn7, &QPushButton::clicked, this, [this] { BitBtn7Click(); });
    connect(Vid, &QPushButton::clicked, this, [this] { VidClick(); });
    connect(Err, &QPushButton::clicked, this, [this] { ErrClick(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(WebDir, &QToolButton::clicked, this, [this] { WebDirClick(); });

    PopupMenu1 = new QMenu(this);
    // Adds one menu item tied to a member function and returns it, so that the caller can keep it
    // and give it an icon.
    auto add = [this](const char *caption, void (TForm1::*handler)()) {
        QAction *a = PopupMenu1->addAction(platform::toDisplay(w1251(caption)));
        connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        return a;
    };
    N1 = add("Проверка статуса", &TForm1::CheckSelectedDevice);
    N3 = add("Изменить", &TForm1::N3Click);
    Ping2 = add("Ping кодека", &TForm1::Ping2Click);
    RemCtrl = add("Переключение видов", &TForm1::RemCtrlClick);
    SndMsg = add("Послать сообщение", &TForm1::SndMsgClick);
    SortGrid = add("Сортировать список по имени", &TForm1::SortGridClick);
    SortGrid->setIcon(pictures::icon(pictures::Picture::Sort));
    TermInfo = add("Получить информацию об устройстве", &TForm1::TermInfoClick);
    TermInfo->setIcon(pictures::icon(pictures::Picture::Info));
    restart = add("Перезагрузить ( ! )", &TForm1::restartClick);

    // Width is fixed; the height may grow from the designed client height.
    move(0, 0);
    // Wine draws borders that Qt counts as Windows 10's invisible ones.
    placement::keepOnScreen(*this, placement::Openings::First);
    // The window's height includes the menu bar, so the bar's height is added to leave the client
    // its 207 pixels.
    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    setFixedWidth(kClientWidth);
    // The system menu and minimize, no maximize: without the customize hint a
    // platform shows its default buttons, maximize included.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Keeps the client from shrinking below its designed height, as the positions of the buttons
    // do not adapt.
    setMinimumHeight(kClientHeight + menuBar()->sizeHint().height());
}

void TForm1::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    // A resize can arrive before buildUi has made the client and its children.
    if (!client)
        return;
    // The grid is anchored top and bottom, the count label to the bottom.
    const int grow = client->height() - kClientHeight;
    // With a client 257 high, grow is 50: the grid becomes 200 high and the label moves to 215.
    // The label's top and the grid's height change by the same amount, so the gap between them
    // stays.
    StringGrid1->setGeometry(8, 8, 310, std::max(115, 150 + grow));
    Label2->move(Label2->x(), 165 + grow);
}

// Watches the grid and its viewport separately: mouse and wheel events reach the viewport, key
// events the grid itself. Returning true keeps an event from the view.
bool TForm1::eventFilter(QObject *watched, QEvent *event) {
    if (watched == StringGrid1->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::RightButton) {
                // A right click keeps the current row: the menu acts on the selection.
                PopupMenu1->popup(me->globalPosition().toPoint());
                return true;
            }
            // While this is set, a change of row does not count as a click; the release reports
            // it.
            if (me->button() == Qt::LeftButton)
                m_mouseDown = true;
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton && m_mouseDown) {
                m_mouseDown = false;
                // Queued, so the click is handled after the view has dealt with the release and
                // the current row is settled. It runs even when the row did not change, so
                // clicking the current row selects it again.
                QMetaObject::invokeMethod(
                    this, [this] { StringGrid1Click(); }, Qt::QueuedConnection);
            }
            break;
        }
        case QEvent::MouseButtonDblClick: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton) {
                QObject::eventFilter(watched, event);
                // Qt sends a double click in place of the second press, so m_mouseDown is still
                // false at the second release. The sequence gives one StringGrid1Click and then
                // one StringGrid1DblClick.
                QMetaObject::invokeMethod(
                    this, [this] { StringGrid1DblClick(); }, Qt::QueuedConnection);
            }
            break;
        }
        // The right button's press has already opened the menu, so the context menu event that
        // goes with it is swallowed.
        case QEvent::ContextMenu:
            return true;
        case QEvent::Wheel: {
            // The wheel moves the current row, one row a notch, and that selects.
            auto *we = static_cast<QWheelEvent *>(event);
            // Fine wheels and touchpads send less than 120 at a time, so the rest is carried over:
            // three events of 50 add up to 150, which moves one row and leaves 30.
            m_wheelDelta += we->angleDelta().y();
            const int notches = m_wheelDelta / 120;
            m_wheelDelta %= 120;
            // Turning the wheel away from the user gives positive notches and so a smaller row
            // number. The range runs from 1 to the last device row; the clamp needs at least one
            // row, which the grid keeps.
            const int row = std::clamp(currentRow() - notches, 1, gridRowCount() - 1);
            if (notches != 0 && row != currentRow()) {
                const QModelIndex i = grid->index(
                    row - 1, std::max(0, StringGrid1->selectionModel()->currentIndex().column()));
                // Not a silent move, so the currentRowChanged handler treats the new row as a
                // click.
                StringGrid1->selectionModel()->setCurrentIndex(
                    i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                StringGrid1->scrollTo(i);
            }
            // Swallowed even when no row changed, or the view would scroll as well.
            return true;
        }
        default:
            break;
        }
    } else if (watched == StringGrid1) {
        // Mouse requests are left out, because the viewport's right press has already opened the
        // menu.
        if (event->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent *>(event)->reason() != QContextMenuEvent::Mouse) {
            // The menu key opens the grid's menu at the current row.
            const QRect r = StringGrid1->visualRect(StringGrid1->currentIndex());
            PopupMenu1->popup(StringGrid1->viewport()->mapToGlobal(r.center()));
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto *ke = static_cast<QKeyEvent *>(event);
            if (!ke->text().isEmpty() && ke->text().at(0).isPrint() &&
                !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
                return true; // no jump to a row by its first letters
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// The sweep is stopped before the list is saved. The window closes even if saving failed;
// SaveDeviceList has told the user by then.
void TForm1::closeEvent(QCloseEvent *event) {
    StopSweep();
    if (!m_destroyed)
        FormDestroy();
    event->accept();
}

// ---------------------------------------------------------------- grid helpers

int TForm1::gridRowCount() const {
    // Rows count from 1 with the header as row 0, so three devices give 4 and the last device row
    // is gridRowCount() - 1.
    return grid->rowCount() + 1;
}

// Takes column before row, with rows from 1; the model takes row before column, with rows from 0.
std::string TForm1::cell(int col, int row) const {
    return grid->cell(row - 1, col);
}

void TForm1::setCell(int col, int row, const std::string &text) {
    grid->setCell(row - 1, col, text);
}

int TForm1::currentRow() const {
    // With no current index the row is -1, which becomes 0 and then 1, so the result is a valid
    // row number even when nothing is selected.
    return std::max(0, StringGrid1->selectionModel()->currentIndex().row()) + 1;
}

// Moves the selection without running StringGrid1Click, so SelectedDevice, the hint and the WebDir
// button do not follow; callers update SelectedDevice themselves.
void TForm1::setCurrentRow(int row) {
    m_silentMove = true;
    const int col = std::max(0, StringGrid1->selectionModel()->currentIndex().column());
    const QModelIndex i = grid->index(row - 1, col);
    StringGrid1->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
    m_silentMove = false;
}

void TForm1::setLabel2(const std::string &text) {
    // Kept as given, so label2Text can return it without converting back from the displayed form.
    m_label2 = text;
    Label2->setText(platform::toDisplay(text));
    Label2->adjustSize();
}

std::string TForm1::label2Text() const {
    return m_label2;
}

void TForm1::setCountLabel(const std::string &prefix) {
    // DeviceCount counts strings, not devices: with six to a record, 18 strings show as 3.
    setLabel2(prefix + std::to_string(DeviceCount() / kFieldsPerDevice));
}

void TForm1::setGridHint(const std::string &hint) {
    m_gridHint = hint;
    m_gridHintOn = true;
    StringGrid1->setToolTip(platform::toDisplay(hint));
}

// The text grows; a hint still off (no row selected yet) stays off.
void TForm1::appendGridHint(const std::string &tail) {
    m_gridHint += tail;
    if (m_gridHintOn)
        StringGrid1->setToolTip(platform::toDisplay(m_gridHint));
}

void TForm1::repaintNow() {
    // Paints at once, where update() would wait for the event loop and show nothing while a
    // handler is still busy.
    repaint();
}

bool TForm1::HasDevices() const {
    // An empty list still has a row, so the row count cannot tell; a device row has its number in
    // column 0, the blank row does not.
    return !cell(0, 1).empty();
}

// ---------------------------------------------------------------- the list and its file

namespace {
// A file name or an error text from the system (UTF-8 on every system, the
// error in the user's language) as the Windows-1251 text of a message.
std::string shownName(const std::string &path) {
    // If the name has no Windows-1251 form, its raw bytes are shown rather than an empty name.
    return platform::fromDisplay(QString::fromStdString(path)).value_or(path);
}
std::string shownError(const std::string &error) {
    return platform::fromDisplay(QString::fromStdString(error)).value_or(error);
}
// Why a file could not be read: the system's words, or ours where the name is
// not a file at all (the system has none for a FIFO).
std::string readError(const codecfile::LoadResult &r) {
    return r.notAFile ? w1251("это не обычный файл") : shownError(r.error);
}
} // namespace

void TForm1::LoadDeviceList() {
    // True on the first call only: the lock is tried once per window, and a later reload goes by
    // the result of that first try.
    const bool firstLoad = !std::exchange(m_lockTried, true);
    if (firstLoad && !m_fileReadOnly) {
        platform::LockAttempt lock = listlock::acquire(m_codecPath, "Mirvale");
        // Held in a member so that the lock outlives this function and lasts for the session.
        m_listLock = std::move(lock.lock);
        // A lock file that is no regular file locks nothing: this session
        // writes nothing, as when another program has the list.
        m_listElsewhere = lock.outcome == platform::LockAttempt::Busy ||
                          lock.outcome == platform::LockAttempt::NotAFile;
        m_listHolder = lock.holder;
        const std::string list = w1251("Список устройств из файла ") + shownName(m_codecPath);
        const std::string unsaved = w1251(" Изменения этого сеанса не будут сохранены.");
        switch (lock.outcome) {
        case platform::LockAttempt::Busy:
            platform::messageBox().show(
                list + w1251(" уже открыт для записи") +
                (m_listHolder.empty() ? std::string() : " (" + shownName(m_listHolder) + ")") +
                "." + unsaved);
            break;
        case platform::LockAttempt::NotAFile:
            platform::messageBox().show(list + w1251(" нельзя заблокировать для записи: ") +
                                        shownName(lock.path) +
                                        w1251(" — не обычный файл. Удалите его.") + unsaved);
            break;
        case platform::LockAttempt::Unavailable:
            // No lock anywhere: the window writes the list as it always did.
            platform::messageBox().show(
                list + w1251(" открыт без блокировки (") + shownError(lock.error) +
                w1251("): другая копия программы или mirvalectl могут записать его в то же "
                      "время, и одно из сохранений пропадёт."));
            break;
        case platform::LockAttempt::Acquired:
            break;
        }
    }
    // A rescue copy is the writer's business: taking it up moves files.
    using Rescue = codecfile::StartLoad::Rescue;
    // With the list locked elsewhere an empty rescue path is passed, so this session leaves the
    // rescue copy alone.
    codecfile::StartLoad s =
        codecfile::loadAtStart(m_codecPath, m_listElsewhere ? std::string() : m_rescuePath);
    if (s.file.status == codecfile::LoadResult::Failed) {
        // Remembered so that a later save or erase moves the unreadable file aside first.
        m_loadFailed = true;
        platform::messageBox().showError(w1251("Ошибка чтения файла ") + shownName(m_codecPath) +
                                         ": " + readError(s.file));
    }
    if (s.rescue.status == codecfile::LoadResult::Failed) {
        std::string text =
            w1251("Ошибка чтения файла ") + shownName(m_rescuePath) + ": " + readError(s.rescue);
        // A blocked rescue file was not renamed, so there is no new name to tell.
        if (!s.rescueBlocked)
            text += w1251(". Файл оставлен под именем ") + shownName(s.kept) + ".";
        platform::messageBox().showError(text);
    }
    // The messages below still name the rescue file after the member may have been cleared.
    const std::string rescuePath = m_rescuePath;
    if (s.rescueBlocked)
        m_rescuePath.clear(); // it holds a list this session did not take
    codecfile::LoadResult &r = s.useRescue ? s.rescue : s.file;
    // With nothing loaded, the grid keeps the blank row it started with and the count label is not
    // set.
    if (r.status != codecfile::LoadResult::Loaded)
        return;
    // DeviceList has to be filled first: RebuildGrid and the count label both read from it.
    DeviceList.assign(std::move(r.strings));
    RebuildGrid();
    setCountLabel(w1251("Всего устройств: "));
    const std::string unfinished = w1251("Последнее сохранение списка в файл ") +
                                   shownName(m_codecPath) + w1251(" не завершилось");
    const std::string untaken = w1251(" Список загружен из файла ") + shownName(m_codecPath) +
                                w1251("; список, который тогда не удалось сохранить, оставлен в "
                                      "файле ") +
                                shownName(s.kept) + ".";
    // Taken and TakenOverCut mean the list came from the rescue copy, the second also keeping what
    // the main file held. In the two Kept cases the main file was used and the rescued list stays
    // under the name in s.kept.
    switch (s.what) {
    case Rescue::Taken:
        platform::messageBox().show(unfinished + w1251(". Список загружен из файла ") +
                                    shownName(rescuePath) + ".");
        break;
    case Rescue::TakenOverCut:
        platform::messageBox().show(unfinished + w1251(". Список загружен из файла ") +
                                    shownName(rescuePath) + w1251("; то, что было в файле ") +
                                    shownName(m_codecPath) + w1251(", сохранено в файле ") +
                                    shownName(s.kept) + ".");
        break;
    case Rescue::KeptChanged:
        platform::messageBox().show(unfinished + w1251(", а после этого файл изменён.") + untaken);
        break;
    case Rescue::KeptUnsure:
        platform::messageBox().show(
            unfinished + w1251(", и неизвестно, изменялся ли файл после этого.") + untaken);
        break;
    case Rescue::None:
    case Rescue::Unreadable:
        break;
    }
    // A file that stops in the middle of a record: with six fields to a device, 16 strings need 2
    // more, and the message gives that number.
    if (r.paddedStrings > 0) {
        platform::messageBox().show(
            w1251("В файле ") + shownName(s.useRescue ? rescuePath : m_codecPath) +
            w1251(" последняя запись неполная: недостающие поля (") +
            std::to_string(r.paddedStrings) + w1251(") дополнены пустыми строками."));
    }
}

// Moves the file that could not be read out of the way, so the path is free for a new one. On
// success m_loadFailed is cleared and later saves write as usual; on failure it stays set and
// moved carries the error for the caller's message.
bool TForm1::MoveUnreadableFileAside(codecfile::SaveResult &moved) {
    moved = codecfile::moveAside(m_codecPath, m_codecPath + ".unreadable");
    if (!moved.ok)
        return false;
    m_loadFailed = false;
    if (!moved.keptAs.empty())
        platform::messageBox().show(w1251("Файл ") + shownName(m_codecPath) +
                                    w1251(", который не удалось прочитать при запуске, оставлен "
                                          "под именем ") +
                                    shownName(moved.keptAs) + ".");
    return true;
}

void TForm1::SaveDeviceList() {
    // An empty list is not written here: deleting the last device has already gone through
    // EraseDeviceFile.
    if (m_listElsewhere || !HasDevices() || m_fileReadOnly)
        return;
    // The second half of an error message: where the list went instead, or that this session's
    // changes are lost.
    auto rescued = [this](const codecfile::SaveResult &r) {
        return r.rescued ? w1251(" Список сохранён в файл ") + shownName(m_rescuePath) + "."
                         : w1251(" Изменения этого сеанса не сохранены.");
    };
    if (m_loadFailed) {
        // The file we could not read is kept beside the new one, not overwritten.
        codecfile::SaveResult moved;
        if (!MoveUnreadableFileAside(moved)) {
            // Nor is it overwritten in place: the list goes to the rescue copy.
            moved.rescued =
                !m_rescuePath.empty() &&
                codecfile::saveRescue(m_codecPath, DeviceList.strings(), m_rescuePath).ok;
            platform::messageBox().showError(w1251("Не удалось сохранить файл ") +
                                             shownName(m_codecPath) + ": " +
                                             shownError(moved.error) + "." + rescued(moved));
            return;
        }
    }
    // The rescue path goes along so that a failed save can still put the list somewhere; r.rescued
    // tells whether it did.
    codecfile::SaveResult r = codecfile::save(m_codecPath, DeviceList.strings(), m_rescuePath);
    if (r.ok) {
        // The save succeeded here; the user is told that the file's owner and group could not be
        // kept.
        if (r.ownershipLost)
            platform::messageBox().show(
                w1251("Список сохранён в файл ") + shownName(m_codecPath) +
                w1251(", но файл теперь принадлежит вам: ни прежнего владельца, ни прежнюю "
                      "группу файла сохранить не удалось."));
        return;
    }
    platform::messageBox().showError(w1251("Не удалось записать файл ") + shownName(m_codecPath) +
                                     ": " + shownError(r.error) + "." + rescued(r));
}

// Returns true when the list counts as gone, which includes a list held by another program. On
// false the caller leaves its count label alone.
bool TForm1::EraseDeviceFile() {
    if (m_listElsewhere)
        return true; // the file is the other program's to change
    // If moving aside fails, erase is not called and r keeps the error from the move, which the
    // message below then shows.
    codecfile::SaveResult r;
    // A file we could not read is moved aside, never deleted or emptied.
    if (!m_loadFailed || MoveUnreadableFileAside(r))
        r = codecfile::erase(m_codecPath, m_rescuePath);
    if (!r.ok)
        platform::messageBox().showError(w1251("Не удалось удалить файл ") +
                                         shownName(r.failedPath) + ": " + shownError(r.error));
    return r.ok;
}

// Fills number, address and name from DeviceList and leaves the status column alone. An empty list
// still gets one row.
void TForm1::RebuildGrid() {
    const int n = DeviceCount() / kFieldsPerDevice;
    // Dropping rows can move the current row, which must not count as the user's click.
    m_silentMove = true;
    grid->resizeRows(std::max(1, n));
    m_silentMove = false;
    // The cells are written straight into the model's rows, without a notice for each; the single
    // changed() at the end makes the view draw them.
    auto &rows = grid->rows();
    for (int k = 1; k <= n; ++k) {
        GridModel::Row &row = rows[std::size_t(k - 1)];
        row[0] = std::to_string(k);
        row[1] = DeviceList.field(k, Address);
        row[2] = DeviceList.field(k, Name);
    }
    grid->changed(0, n - 1, 0, 2);
}

// ---------------------------------------------------------------- handlers

void TForm1::FormCreate() {
    DeviceList.clear();
    const char *headers[] = {"№", "IP-адрес", "Название", "Статус"};
    // Together 305 pixels, which fits the grid's width of 310, so the list does without a
    // horizontal scroll bar.
    const int widths[] = {20, 80, 145, 60};
    for (int c = 0; c < 4; ++c) {
        grid->setHeader(c, w1251(headers[c]));
        StringGrid1->setColumnWidth(c, widths[c]);
    }
    // A silent move: an ordinary one would run StringGrid1Click, which asks for a device to be
    // added while the list is still empty.
    setCurrentRow(1);
    SelectedDevice = currentRow();
    // Comes before loading because it can throw; the window then fails to start without having
    // locked or read the list.
    FormCreateProbe();
    LoadDeviceList();
}

void TForm1::FormDestroy() {
    // Set before saving, since a message box during the save runs its own event loop and a second
    // close could arrive meanwhile.
    m_destroyed = true;
    SaveDeviceList();
}

// Takes the current row as the selected device, which the delete and edit commands then work on,
// and updates the grid's hint and the WebDir button to match.
void TForm1::StringGrid1Click() {
    if (!HasDevices()) {
        platform::messageBox().show(w1251("Добавьте в список устройство."));
        return;
    }
    SelectedDevice = currentRow();
    setGridHint(w1251("Выбран кодек: ") + DeviceList.field(SelectedDevice, Name) + " " +
                DeviceList.field(SelectedDevice, ModelText));
    WebDir->setVisible(modelFamily(DeviceList.field(SelectedDevice, ModelCode)) == family::Hdx);
}

void TForm1::BitBtn2Click() {
    if (!HasDevices())
        return;
    // Each removal brings the next string down to the same position, so repeating it at pos takes
    // out the whole record. For this Name has to be the record's first field.
    const int pos = DeviceRecord(SelectedDevice, Name);
    for (int i = 0; i < kFieldsPerDevice; ++i)
        DeviceList.removeAt(pos);
    // One device row besides the header, so this was the last device: the row is blanked instead
    // of removed, and the file is erased at once. With devices left, the file is not written until
    // the window closes.
    if (gridRowCount() == 2) {
        setCell(0, 1, "");
        setCell(1, 1, "");
        setCell(2, 1, "");
        if (!EraseDeviceFile())
            return; // the label keeps its count: the file still holds the old list
    } else {
        m_silentMove = true;
        grid->removeRow(SelectedDevice - 1);
        m_silentMove = false;
        // The selection goes to the last row, not to a neighbour of the deleted one.
        const int last = gridRowCount() - 1;
        setCurrentRow(last);
        const int removedAt = SelectedDevice;
        SelectedDevice = last;
        // Rows above the deleted one keep their numbers. Deleting device 2 of 5 renumbers rows 2
        // to 4; deleting device 5 leaves nothing to renumber, as the loop would start past the
        // last row.
        for (int r = std::max(1, removedAt); r <= last; ++r)
            setCell(0, r, std::to_string(r));
    }
    setCountLabel(w1251("Всего устройств: "));
}

void TForm1::SortGridClick() {
    const int n = DeviceCount() / kFieldsPerDevice;
    if (n < 2 || !HasDevices())
        return;
    std::vector<std::string> names(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k)
        names[std::size_t(k - 1)] = cell(2, k);
    const std::vector<int> order = exchangeSortOrder(names);
    // order[i] is the row whose device ends up in row i: move columns 1 and 2
    // and the six strings of each record there; numbers and status stay.
    auto &rows = grid->rows();
    // Everything is taken out before anything is put back, because writing in place would
    // overwrite rows still to be read.
    std::vector<std::array<std::string, 2>> cells(static_cast<std::size_t>(n));
    std::vector<std::string> strings(DeviceList.strings().begin(),
                                     DeviceList.strings().begin() + n * kFieldsPerDevice);
    for (int i = 0; i < n; ++i)
        cells[std::size_t(i)] = {std::move(rows[std::size_t(i)][1]),
                                 std::move(rows[std::size_t(i)][2])};
    // Starts as a full copy, so any strings beyond the last complete record stay at the end where
    // they were.
    std::vector<std::string> sorted = DeviceList.strings();
    for (int i = 0; i < n; ++i) {
        // If order is {1, 2, 0}, row 0 gets the device from row 1, row 1 the one from row 2, and
        // row 2 the one from row 0.
        const std::size_t from = std::size_t(order[std::size_t(i)]);
        rows[std::size_t(i)][1] = std::move(cells[from][0]);
        rows[std::size_t(i)][2] = std::move(cells[from][1]);
        for (int f = 0; f < kFieldsPerDevice; ++f)
            sorted[std::size_t(i * kFieldsPerDevice + f)] =
                std::move(strings[from * kFieldsPerDevice + std::size_t(f)]);
    }
    DeviceList.assign(std::move(sorted));
    grid->changed(0, n - 1, 1, 2);
}

void TForm1::SpeedButton1Click() {
    const bool onTop = SpeedButton1->isChecked();
    // Read beforehand, because changing a window flag hides the window in Qt; one that was visible
    // has to be shown again.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (wasVisible)
        show();
}

void TForm1::N2Click() {
    if (AboutBox)
        AboutBox->exec();
}

void TForm1::BitBtn1Click() {
    if (Form2)
        Form2->OpenForAdd();
}

void TForm1::N3Click() {
    if (!HasDevices())
        return;
    if (Form2)
        Form2->OpenForEdit();
}

void TForm1::FormCreateProbe() {
    Ping1.Timeout = 1000;
    // An empty string means the service opened. Otherwise the exception passes through the
    // constructor, which clears Form1 and throws it on to whoever creates the window.
    if (const std::string why = OpenEchoService(); !why.empty())
        throw std::runtime_error(w1251("Проверка связи с устройствами невозможна: ") + why);
    Probe = ProbeAddress;
}
