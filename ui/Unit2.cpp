/*
 * Runs one modal dialog that either appends a device to the main window's list or rewrites the
 * selected one. Both opening methods build the controls on first need, fill them, record the
 * loaded connection and then block until the dialog ends. The button handler converts the texts to
 * Windows-1251, writes them into Form1's DeviceList and refreshes the grid. The mode and the
 * loaded connection values carry state from opening to saving, so they must be set before the
 * dialog is shown.
 */
#include "ui/Unit2.h"

#include "platform/Platform.h"
#include "platform/Text.h"
#include "registry/Connection.h"
#include "ui/Placement.h"
#include "ui/Unit1.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using platform::toDisplay;
using platform::w1251;

TForm2 *Form2 = nullptr;

namespace {
constexpr int kClientWidth = 177;
// The connection row below the button adds its height.
constexpr int kRowHeight = 29;
// The added row starts at y 225 and is 21 high, so it ends at 246 and leaves an 8 pixel margin
// within 254.
constexpr int kClientHeight = 225 + kRowHeight;
// Indexed by radio button: the position of a code here must match the button's position in the
// group.
const char *const kModelCodes[3] = {"0", "1", "2"};
} // namespace

TForm2::TForm2(QWidget *parent, Content content) : QDialog(parent) {
    Form2 = this;
    setWindowTitle(toDisplay(w1251("Информация о кодеке")));
    // CustomizeWindowHint drops the default title bar buttons, so just the title and the close
    // button remain.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    setFixedSize(kClientWidth, kClientHeight);
    placement::keepOnScreen(*this);
    // With any other content value the controls stay null until an opening method calls
    // ensureContent().
    if (content == Content::Now)
        ensureContent();
}

void TForm2::ensureContent() {
    if (m_built)
        return;
    m_built = true;

    auto *l1 = new QLabel(toDisplay(w1251("Название видеотерминала")), this);
    l1->move(8, 8);
    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(8, 27, 162, 21);
    auto *l2 = new QLabel(toDisplay(w1251("IP-адрес видеотерминала")), this);
    l2->move(8, 54);
    Edit1 = new QLineEdit(QStringLiteral("0.0.0.0"), this);
    Edit1->setGeometry(8, 73, 162, 21);

    RadioGroup1 = new QGroupBox(toDisplay(w1251("Выбор модели терминала")), this);
    RadioGroup1->setGeometry(8, 100, 161, 85);
    m_group = new QButtonGroup(this);
    const char *texts[3] = {"ViewStation", "HDX", "RealPresence Group"};
    for (int i = 0; i < 3; ++i) {
        radio[i] = new QRadioButton(QString::fromLatin1(texts[i]), RadioGroup1);
        radio[i]->setGeometry(8, 16 + i * 21, 145, 19);
        // The id equals the array index, which lets checkedId() serve directly as an index into
        // kModelCodes.
        m_group->addButton(radio[i], i);
    }
    radio[0]->setChecked(true);

    Button1 = new QPushButton(toDisplay(w1251("Добавить")), this);
    Button1->setGeometry(54, 192, 75, 25);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    ConnectionBox = new QComboBox(this);
    ConnectionBox->setGeometry(8, 225, 94, 21);
    // The row is narrow: the third choice's short name, its meaning in its hint.
    const char *const names[3][2] = {
        {"Telnet", "Telnet"},
        {"SSH", "SSH"},
        {"SSH (стар.)", "SSH со старыми алгоритмами, для старых прошивок"}};
    for (const auto &[name, hint] : names) {
        ConnectionBox->addItem(toDisplay(w1251(name)));
        // The row just added is the last one, hence count() - 1.
        ConnectionBox->setItemData(ConnectionBox->count() - 1, toDisplay(w1251(hint)),
                                   Qt::ToolTipRole);
    }
    ConnectionBox->setToolTip(toDisplay(w1251("Подключение к видеотерминалу")));
    UserEdit = new QLineEdit(this);
    UserEdit->setGeometry(106, 225, 64, 21);
    UserEdit->setPlaceholderText(QStringLiteral("admin"));
    UserEdit->setToolTip(toDisplay(w1251("Пользователь SSH (пусто: admin)")));
    connect(ConnectionBox, &QComboBox::currentIndexChanged, this, [this] { connectionChosen(); });
    // Adding the first item already selected row 0, before the signal was connected, so the user
    // field's state is set by hand.
    connectionChosen();
}

void TForm2::connectionChosen() {
    // A user is SSH's alone.
    UserEdit->setEnabled(ConnectionBox->currentIndex() > 0);
}

// Rows of ConnectionBox must keep the order of the Connection values, since the index is cast to
// one. If the stored connection was SSH with user "ivan" and neither control changed, the stored
// text comes back exactly as it was; choosing Telnet instead formats a new value without the typed
// user.
std::optional<std::string> TForm2::reservedField() const {
    const int index = ConnectionBox->currentIndex();
    if (index == m_loadedIndex && UserEdit->text() == m_loadedUser)
        return m_loadedReserved;
    // No choice means the stored text was not understood, so it is passed through rather than
    // overwritten.
    if (index < 0)
        return m_loadedReserved;
    DeviceConnection c;
    c.kind = Connection(index);
    if (c.kind != Connection::Telnet && !UserEdit->text().isEmpty()) {
        const auto user = platform::fromDisplay(UserEdit->text());
        if (!user)
            return std::nullopt;
        c.user = *user;
    }
    return connection::format(c);
}

// Gives -1 when no button is checked; Button1Click clamps that to 0.
int TForm2::itemIndex() const {
    return m_group->checkedId();
}

void TForm2::setItemIndex(int index) {
    if (index >= 0 && index < 3)
        radio[index]->setChecked(true);
}

// exec() returns only after the dialog is closed, so everything shown must be filled in before
// this call.
void TForm2::showCentred() {
    if (Form1)
        placement::centreOver(*this, *Form1);
    Edit2->setFocus();
    exec();
}

void TForm2::OpenForAdd() {
    ensureContent();
    EditorMode = Mode::Add;
    Edit1->setText(QStringLiteral("0.0.0.0"));
    Edit2->clear();
    // An untouched row in a new device then matches index 0 with an empty user, and
    // reservedField() gives an empty string.
    m_loadedReserved.clear();
    m_loadedIndex = 0;
    m_loadedUser.clear();
    ConnectionBox->setCurrentIndex(0);
    UserEdit->clear();
    showCentred();
}

void TForm2::OpenForEdit() {
    if (!Form1 || !Form1->HasDevices())
        return;
    ensureContent();
    const int s = Form1->SelectedDevice;
    Edit1->setText(toDisplay(Form1->DeviceList.field(s, Address)));
    Edit2->setText(toDisplay(Form1->DeviceList.field(s, Name)));
    const std::string &code = Form1->DeviceList.field(s, ModelCode);
    for (int i = 0; i < 3; ++i)
        if (code == kModelCodes[i])
            setItemIndex(i);
    // A connection this program does not know shows no choice and is kept.
    m_loadedReserved = Form1->DeviceList.field(s, Reserved);
    // Stays -1 when parsing fails, which clears the combo box selection below.
    m_loadedIndex = -1;
    m_loadedUser.clear();
    if (const auto c = connection::parse(m_loadedReserved)) {
        m_loadedIndex = int(c->kind);
        // The default user is left blank so that the placeholder shows it.
        if (c->kind != Connection::Telnet && c->user != kDefaultSshUser)
            m_loadedUser = toDisplay(c->user);
    }
    ConnectionBox->setCurrentIndex(m_loadedIndex);
    UserEdit->setText(m_loadedUser);
    // The signal fires only when the index changes; reopening with the same connection would
    // otherwise not refresh the user field.
    connectionChosen();
    EditorMode = Mode::Edit;
    Button1->setText(toDisplay(w1251("Изменить")));
    showCentred();
}

void TForm2::Button1Click() {
    // All three conversions come before any write, so a failed one leaves the list untouched.
    const std::optional<std::string> name = platform::fromDisplay(Edit2->text());
    const std::optional<std::string> address = platform::fromDisplay(Edit1->text());
    const std::optional<std::string> reserved = reservedField();
    if (!name || !address || !reserved) {
        // Stored text is Windows-1251; a character it cannot hold would turn
        // into something else, so the user fixes it first. The dialog stays open.
        platform::messageBox().show(
            w1251("Текст содержит символы, которых нет в кодировке Windows-1251. "
                  "Исправьте название, адрес или имя пользователя."));
        return;
    }
    // An empty name or the initial address stores nothing, yet the dialog still closes.
    if (Form1 && !name->empty() && *address != "0.0.0.0") {
        const std::string code = kModelCodes[std::max(0, itemIndex())];
        if (EditorMode == Mode::Edit) {
            const int s = Form1->SelectedDevice;
            // Fields are written only if the list still holds the Reserved entry of this row.
            if (Form1->DeviceList.has(DeviceRecord(s, Reserved))) {
                Form1->DeviceList.setField(s, Address, *address);
                Form1->DeviceList.setField(s, Name, *name);
                Form1->DeviceList.setField(s, ModelCode, code);
                Form1->DeviceList.setField(s, Reserved, *reserved);
                Form1->setCell(1, s, *address);
                Form1->setCell(2, s, *name);
            }
        } else {
            // A record is six consecutive entries, appended in this order; the two blanks are
            // fields this dialog does not edit.
            for (const std::string &field :
                 {*name, *address, code, std::string(), std::string(), *reserved})
                Form1->DeviceList.append(field);
            Form1->RebuildGrid();
            Form1->setCountLabel(w1251("Кол-во кодеков: "));
        }
    }
    // Ends in done(), which resets EditorMode to Add, so the mode has to be used before this
    // point.
    accept();
    if (Form1) {
        Form1->raise();
        Form1->activateWindow();
    }
}

void TForm2::FormClose() {
    Button1->setText(toDisplay(w1251("Добавить")));
    EditorMode = Mode::Add;
}

// Accepting, cancelling and the title bar's close button all pass through here, so the next
// opening starts from the Add state. The controls must exist by then.
void TForm2::done(int result) {
    FormClose();
    QDialog::done(result);
}
