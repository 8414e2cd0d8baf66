// The console dialog: its controls, the password row and the link it shares
// with every mode (the modes, replies and keypad have files of their own).
#include "ui/MsgForm.h"

#include "console/ConsoleMode.h"
#include "console/Outgoing.h"
#include "console/Scramble.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "ui/MsgFormParts.h"
#include "ui/Pictures.h"
#include "ui/Placement.h"
#include "ui/TnEmulVT.h"
#include "ui/Unit1.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>
#include <algorithm>

using msgform::kPlaceholder;
using msgform::makeLabel;
using platform::toDisplay;
using platform::w1251;

TSndTxtForm *SndTxtForm = nullptr;

namespace msgform {

// A wrapping label keeps its width and grows downwards, to at least 13 pixels; any other label
// shrinks or grows to its text in both directions.
void fit(QLabel *label) {
    if (label->wordWrap())
        label->resize(label->width(), std::max(13, label->heightForWidth(label->width())));
    else
        label->adjustSize();
}

// The width and height given here are only a start: a new label does not wrap, so setCaption()
// ends in adjustSize(), which replaces both with the size of the text.
QLabel *makeLabel(QWidget *parent, const char *name, int left, int top, int width, int height,
                  const std::string &bytes) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // endpoint replies are shown, never interpreted
    label->setGeometry(left, top, width, height);
    setCaption(label, bytes);
    return label;
}

void setInk(QLabel *label, const QColor &color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

void setButtonText(QAbstractButton *button, const std::string &bytes) {
    button->setText(toDisplay(bytes));
}

} // namespace msgform

void setCaption(QLabel *label, const std::string &bytes) {
    // The original bytes stay beside the display text, so caption() returns exactly what was set
    // without converting back. The length is passed explicitly, so a zero byte does not cut the
    // text short.
    label->setProperty("bytes", QByteArray(bytes.data(), qsizetype(bytes.size())));
    label->setText(toDisplay(bytes));
    msgform::fit(label);
}

// A label that never went through setCaption() has no such property and reads as an empty string.
std::string TSndTxtForm::caption(const QLabel *label) {
    const QByteArray b = label->property("bytes").toByteArray();
    return std::string(b.constData(), std::size_t(b.size()));
}

// ---------------------------------------------------------------- dialog

TSndTxtForm::TSndTxtForm(TForm1 *main, QWidget *parent, Content content)
    : QDialog(parent ? parent : static_cast<QWidget *>(main)), m_main(main) {
    setObjectName("SndTxtForm");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);
    placement::keepOnScreen(*this);
    // With Content::Later the control pointers cannot be used until ensureContent() has run;
    // setVisible() sees to that before the first show.
    if (content == Content::Now)
        ensureContent();
}

// The order matters: recordDesign() runs after all controls are built and the window has its
// starting size, and the event filter goes on last, to whatever children exist by then. A control
// made later would have to install the filter itself.
void TSndTxtForm::ensureContent() {
    if (m_built)
        return;
    m_built = true;
    buildUi();
    buildKeypad();
    setOuterSize(183, 372);
    recordDesign();
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
    // findChildren() returns descendants only, so the form needs a filter of its own.
    installEventFilter(this);
}

// Cleared only if it still points at this form, so that destroying one form does not drop
// another's pointer.
TSndTxtForm::~TSndTxtForm() {
    if (SndTxtForm == this)
        SndTxtForm = nullptr;
}

TForm1 *TSndTxtForm::main() const {
    return m_main ? m_main : Form1;
}

int TSndTxtForm::family() const {
    TForm1 *m = main();
    return modelFamily(m->DeviceList.field(m->SelectedDevice, ModelCode));
}

QSize TSndTxtForm::clientSize() const {
    return size();
}

// Outer sizes include a 3-pixel frame each side and a 23-pixel caption.
void TSndTxtForm::setOuterSize(int width, int height) {
    // 6 is the frame on both sides, 26 the caption plus the bottom frame: an outer size of 183 x
    // 372 gives a client area of 177 x 346.
    setFixedSize(width - 6, height - 26);
}

// Finds a control by object name among the form's direct children; the form answers to its own
// name, and an unknown name gives null.
QWidget *TSndTxtForm::control(std::string_view name) {
    if (name == "SndTxtForm")
        return this;
    return findChild<QWidget *>(QString::fromLatin1(name.data(), qsizetype(name.size())),
                                Qt::FindDirectChildrenOnly);
}

void TSndTxtForm::buildUi() {
    Label2 = makeLabel(this, "Label2", 8, 8, 162, 13, w1251("Ввод пароля (если необходимо)"));

    pswShowBtn = new TSpeedButton(1, this);
    pswShowBtn->setObjectName("pswShowBtn");
    pswShowBtn->setGeometry(8, 27, 20, 20);
    pswShowBtn->setIcon(pictures::twoState(pictures::Picture::Eye));
    pswShowBtn->setToolTip(toDisplay(w1251("Показать/скрыть отображение пароля при вводе")));
    connect(pswShowBtn, &QToolButton::clicked, this, [this] { pswShowBtnClick(); });

    Edit2 = new QLineEdit(this);
    Edit2->setObjectName("Edit2");
    Edit2->setGeometry(28, 27, 125, 21);
    Edit2->setEchoMode(QLineEdit::Password);
    Edit2->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // '*'
    // Click focus only: Tab does not stop here.
    Edit2->setFocusPolicy(Qt::ClickFocus);
    Edit2->setToolTip(toDisplay(w1251("Введите пароль и установите чекбокс для активации "
                                      "пароля при отправке сообщения")));
    guardTyping(Edit2);

    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(157, 29, 97, 17);
    CheckBox1->setFocusPolicy(Qt::ClickFocus);
    CheckBox1->setToolTip(toDisplay(w1251("Установить для ввода пароля")));
    // Connected to clicked, which only the user's action emits. FormShow() sets the tick from
    // code, and with toggled that would call CheckBox1Click() and connect before the link is
    // prepared.
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });

    Label1 = makeLabel(this, "Label1", 8, 54, 140, 13, w1251("Ввод текста для отправки:"));
    // Wrapping is switched on after makeLabel() has fitted the label as a single line, so it has
    // to be fitted once more.
    Label1->setWordWrap(true);
    msgform::fit(Label1);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(8, 73, 162, 21);
    Edit1->setText(toDisplay(kPlaceholder));
    guardTyping(Edit1);

    Button1 = new TButton(toDisplay(w1251("Отправить")), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(54, 170, 75, 25);
    // Neither button is a default one: Enter in a text box must not reboot or send.
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    Button2 = new TButton(toDisplay(w1251("Нет")), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(90, 52, 75, 25);
    Button2->hide();
    Button2->setAutoDefault(false);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    LabVidErrRecieve = makeLabel(this, "LabVidErrRecieve", 8, 277, 68, 13, w1251("Видео приём:"));
    LabVidErrTrans = makeLabel(this, "LabVidErrTrans", 8, 296, 87, 13, w1251("Видео передача:"));
    LabAudErrRecieve = makeLabel(this, "LabAudErrRecieve", 8, 315, 69, 13, w1251("Аудио приём:"));
    LabAudErrTrans = makeLabel(this, "LabAudErrTrans", 8, 325, 88, 13, w1251("Аудио передача:"));
    LabVidErrRecieve->setToolTip(toDisplay(w1251("Информация по ПРИЁМУ пакетов в канале видео")));
    LabVidErrTrans->setToolTip(toDisplay(w1251("Информация по ПЕРЕДАЧЕ пакетов в канале видео")));
    LabAudErrRecieve->setToolTip(toDisplay(w1251("Информация по ПРИЁМУ пакетов в канале аудио")));
    LabAudErrTrans->setToolTip(toDisplay(w1251("Информация по ПЕРЕДАЧЕ пакетов в канале аудио")));
    LabVER = makeLabel(this, "LabVER", 180, 74, 4, 13, "-");
    LabVET = makeLabel(this, "LabVET", 180, 94, 4, 13, "-");
    LabAER = makeLabel(this, "LabAER", 180, 114, 4, 13, "-");
    LabAET = makeLabel(this, "LabAET", 180, 134, 4, 13, "-");
    for (QLabel *l : {LabVidErrRecieve, LabVidErrTrans, LabAudErrRecieve, LabAudErrTrans, LabVER,
                      LabVET, LabAER, LabAET})
        l->hide();

    TnEmulVT1 = new TTnEmulVT(this);
    TnEmulVT1->setObjectName("TnEmulVT1");
    TnEmulVT1->setGeometry(8, 100, 162, 60);
    TnEmulVT1->Location = "TNCNX";
    TnEmulVT1->TermType = "VT100";
    TnEmulVT1->OnDataAvailable = [this](const char *buffer, int len) {
        TnEmulVT1DataAvailable(TnEmulVT1, buffer, len);
    };
}

// Every way of showing the dialog passes here. FormShow() runs first, while the window is still
// hidden, so password, link and layout are in place when it appears. It runs only on the change
// from hidden to shown, and m_inShow stops a nested setVisible(true) from starting it again.
void TSndTxtForm::setVisible(bool visible) {
    if (visible)
        ensureContent();
    if (visible && !isVisible() && !m_inShow) {
        m_inShow = true;
        try {
            FormShow();
        } catch (...) {
            // Without this reset, an exception from FormShow() would leave the flag set and later
            // openings would skip their preparation.
            m_inShow = false;
            throw;
        }
        m_inShow = false;
    }
    QDialog::setVisible(visible);
}

// Accepting, rejecting and the window's close button all end in QDialog's done(), so FormClose()
// gets its turn while the dialog is still open. A plain hide() does not come this way: it would
// neither store the password nor disconnect.
void TSndTxtForm::done(int r) {
    FormClose();
    QDialog::done(r);
}

void TSndTxtForm::closeDialog() {
    done(QDialog::Rejected);
}

// ---------------------------------------------------------------- text that goes out

// One Windows-1251 command line: a line break would make the endpoint see two
// commands, and a character without a Windows-1251 byte cannot be sent at all.
const char *TSndTxtForm::refusal(LineUse use, const QString &text) {
    struct Words {
        const char *lineBreak; // null: allowed
        const char *notInCodePage;
    };
    static const Words words[] = {
        /* Typing */ {"Перевод строки в этом поле не допускается: текст уходит на устройство "
                      "одной командой. Введённое не принято.",
                      "Этот символ нельзя передать на устройство (его нет в кодировке "
                      "Windows-1251). Введённое не принято."},
        /* Password */
        {"Пароль содержит перевод строки; он ушёл бы на устройство отдельной "
         "командой. Пароль не отправлен.",
         "Пароль содержит символы, которых нет в кодировке Windows-1251; пароль "
         "не отправлен."},
        /* Message */
        {"Текст содержит перевод строки; он ушёл бы на устройство отдельной "
         "командой. Сообщение не отправлено.",
         "Текст содержит символы, которых нет в кодировке Windows-1251; сообщение "
         "не отправлено."},
        // A stored password keeps every byte; codec.dat carries line breaks too.
        /* StoredPassword */
        {nullptr, "Пароль содержит символы, которых нет в кодировке "
                  "Windows-1251; сохранённый пароль не изменён."},
    };
    // The enum value is the index, so the rows must stay in the order of LineUse.
    const Words &w = words[int(use)];
    const console::TextFaults faults = console::textFaults(text);
    // The line break is reported first. Text with both faults gets the line break message as a
    // Message, but the code page message as a StoredPassword, whose line break entry is null.
    if (w.lineBreak && faults.lineBreak)
        return w.lineBreak;
    if (faults.outsideCodePage)
        return w.notInCodePage;
    return nullptr;
}

// Gives the box's text as Windows-1251 bytes, or shows the reason and gives nothing; callers must
// then skip what they meant to do with it.
std::optional<std::string> TSndTxtForm::lineBytes(LineUse use, const QLineEdit *box) const {
    // Checked before the shortcut for an unchanged password, so stored bytes that contain a line
    // break are still refused when they are to be sent as a command.
    if (const char *why = refusal(use, box->text())) {
        platform::messageBox().show(w1251(why));
        return std::nullopt;
    }
    // The stored password goes back as the bytes it was, while the box shows
    // it unchanged.
    if (box == Edit2 && box->text() == m_passwordShown)
        return m_passwordBytes;
    return platform::fromDisplay(box->text());
}

namespace {

// Typed or pasted text is refused as it comes, and the user told why.
class LineGuard : public QValidator {
  public:
    using Check = const char *(*)(const QString &);
    LineGuard(Check check, QObject *parent) : QValidator(parent), m_check(check) {}
    // validate() is const in QValidator, so the reason must be mutable to reach the inputRejected
    // handler, which shows it.
    mutable const char *reason = nullptr;
    State validate(QString &input, int &) const override {
        reason = m_check(input);
        // Never Intermediate, which would let the faulty text stay in the box.
        return reason ? Invalid : Acceptable;
    }

  private:
    Check m_check;
};

} // namespace

void TSndTxtForm::guardTyping(QLineEdit *edit) {
    auto *guard =
        new LineGuard([](const QString &text) { return refusal(LineUse::Typing, text); }, edit);
    edit->setValidator(guard);
    // Emitted only for the user's edits, which the validator has undone.
    connect(edit, &QLineEdit::inputRejected, this, [this, guard] {
        if (guard->reason && !m_quietEdits)
            platform::messageBox().show(w1251(guard->reason));
        // Cleared so that a later rejection with another cause does not show an old reason.
        guard->reason = nullptr;
    });
}

// ---------------------------------------------------------------- the link and the password row

void TSndTxtForm::setPasswordText(const std::string &bytes) {
    m_passwordBytes = bytes;
    m_passwordShown = toDisplay(bytes);
    // A stored password is not the user's typing: it is checked when it is sent.
    m_quietEdits = true;
    Edit2->setText(m_passwordShown);
    m_quietEdits = false;
}

// The password step shared by SendPasswordOnce and the keypad. A refused
// password counts as sent, so the note does not come back with every chunk.
void TSndTxtForm::sendPasswordLine() {
    auto pw = lineBytes(LineUse::Password, Edit2);
    // Set before Send(), so that data handled during the call already finds the password marked as
    // sent.
    PasswordSent = 1;
    if (pw)
        Send(console::passwordLine(*pw));
}

// Needs the controls: TnEmulVT1 is made in buildUi(), so this and Send() may be called only after
// ensureContent().
bool TSndTxtForm::Connected() const {
    return TnEmulVT1->IsConnected();
}

void TSndTxtForm::Send(const std::string &bytes) {
    TnEmulVT1->Send(bytes);
}

// Prepares one opening for the selected device: password row first, then the link, then the layout
// and place. The password comes before prepareLink() because an SSH login uses it.
void TSndTxtForm::FormShow() {
    TForm1 *m = main();
    const int sel = m->SelectedDevice;

    PasswordSent = 0;
    const std::string &stored = m->DeviceList.field(sel, Password);
    // FormClose() stores the password through this same function, so applying it twice must give
    // back the original bytes.
    setPasswordText(stored.empty() ? std::string() : ScramblePassword(stored));
    CheckBox1->setChecked(!stored.empty());
    // A stored password starts ticked and locked; without one the box is empty, unticked and open
    // for typing.
    Edit2->setEnabled(stored.empty());
    // Emptied before prepareLink(), so nothing from the previous opening carries over into this
    // link.
    m_acceptOnce.clear();
    const bool known = prepareLink();
    // If prepareLink() returns false the host name is left empty, but the steps below still run.
    TnEmulVT1->HostName = known ? m->DeviceList.field(sel, Address) : std::string();
    // An optional hook; it runs once the host name is set and can still adjust the link before
    // Connect().
    if (BeforeConnect)
        BeforeConnect();
    TnEmulVT1->RestoreOptions();
    TnEmulVT1->Connect();

    const bool topmost = m->SpeedButton1 && m->SpeedButton1->isChecked();
    // Qt hides and may recreate a window whose flags change, so the flag is touched only when it
    // differs from the main window's button.
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) != topmost)
        setWindowFlag(Qt::WindowStaysOnTopHint, topmost);

    if (ConsoleMode == ModeRemote)
        MuteQueryState = 1; // the mute state is asked once per opening
    applyModeLayout();

    // First opening: centred over the main window, now that the size is known.
    if (!m_placed) {
        placement::centreOver(*this, *m);
        // Later openings leave the dialog where the user last had it.
        m_placed = true;
    }
}

// Stores the password only if the box is ticked; unticking it does not erase the stored one. If
// lineBytes() refuses the text, the old password also stays. The controls are read before
// resetToDesign() puts the form back.
void TSndTxtForm::FormClose() {
    if (CheckBox1->isChecked()) {
        TForm1 *m = main();
        if (auto pw = lineBytes(LineUse::StoredPassword, Edit2))
            m->DeviceList.setField(m->SelectedDevice, Password, ScramblePassword(*pw));
    }
    resetToDesign();
    TnEmulVT1->Disconnect();
}

void TSndTxtForm::pswShowBtnClick() {
    Edit2->setEchoMode(Edit2->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                : QLineEdit::Password);
}

void TSndTxtForm::CheckBox1Click() {
    if (CheckBox1->isChecked()) {
        // Makes the password due again, even if one was already sent during this opening.
        PasswordSent = 0;
        // Over SSH the ticked password is the login's: the link is made again with it.
        if (m_overSsh)
            prepareLink();
        TnEmulVT1->Connect();
        // Locked while ticked, so the text cannot change between this connection and the moment it
        // is sent or stored; unticking opens it again.
        Edit2->setEnabled(false);
    } else {
        Edit2->setEnabled(true);
    }
}

// May be called repeatedly: after the first send, PasswordSent keeps passwordDue() from asking for
// another until the box is ticked anew or the dialog reopened.
void TSndTxtForm::SendPasswordOnce() {
    if (!Connected()) {
        platform::messageBox().show(
            m_overSsh ? w1251("Не удалось подключиться к устройству по протоколу SSH!")
                      : w1251("Не удалось подключиться к устройству по протоколу Telnet!"));
        // PasswordSent is left as it was, so the password can still go out once a connection
        // exists.
        return;
    }
    if (console::passwordDue(PasswordSent == 1, CheckBox1->isChecked()))
        sendPasswordLine();
}
