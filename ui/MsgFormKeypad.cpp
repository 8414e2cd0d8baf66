// The remote-control keypad: its buttons, the keys that click them, and the
// camera stop on release.
#include "console/Keypad.h"
#include "console/Outgoing.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "ui/MsgForm.h"
#include "ui/MsgFormParts.h"
#include "ui/Pictures.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

using msgform::makeLabel;
using platform::toDisplay;
using platform::w1251;

// ---------------------------------------------------------------- button classes

void TButton::keyPressEvent(QKeyEvent *e) {
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        // Wanted, not used: the dialog's preview has acted on it already.
        e->accept();
        return;
    default:
        // Space and every other key keep the normal button behaviour, so a focused keypad button
        // can still be clicked from the keyboard.
        QPushButton::keyPressEvent(e);
    }
}

void TButton::mouseReleaseEvent(QMouseEvent *e) {
    // The base class emits `clicked` from inside this call, so SendRemoteCommand has sent the
    // movement before OnMouseUp sends the stop. With the two steps swapped, the stop would go out
    // first and the movement would follow it with nothing to end it.
    QPushButton::mouseReleaseEvent(e); // completes the click first
    // The hook stays empty on buttons that need no stop, and calling an empty std::function
    // throws, hence the test.
    if (OnMouseUp)
        OnMouseUp();
}

TSpeedButton::TSpeedButton(int groupIndex, QWidget *parent)
    : QToolButton(parent), GroupIndex(groupIndex) {
    // Checkable makes Qt flip the state on each mouse click. Qt's own exclusive mode is not used,
    // because it would not let the last button of a group come up again; groupDown keeps the group
    // rule instead.
    setCheckable(true);
    setAutoRaise(true);
    // A click leaves the keyboard focus where it was, so the keys go on reaching the same control.
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(20, 16));
}

// ---------------------------------------------------------------- the keypad's controls

void TSndTxtForm::buildKeypad() {
    QFont digitFont("Tahoma");
    digitFont.setPixelSize(13);
    digitFont.setBold(true);
    // The copy is taken before the underline is switched on, so "+", "-" and PIP are bold without
    // it while the digits are underlined.
    QFont boldFont = digitFont;
    digitFont.setUnderline(true);
    const QFont plain = font();

    // One row holds all that differs between the push buttons. `field` and `click` are pointers to
    // members, so one loop can fill each member and connect its own handler. `font` is a reference
    // to one of the local fonts above, so a row must not outlive this function.
    struct Push {
        TButton *TSndTxtForm::*field;
        const char *name, *caption;
        int left, top, width, height;
        const QFont &font;
        void (TSndTxtForm::*click)();
        const char *hint;
    };
    // The digits stand in columns at left 20, 70 and 120 and in rows 35 pixels apart from top 95,
    // so "5" is at 70, 130. An empty `{}` as the last value is a null hint.
    const Push pushes[] = {
        {&TSndTxtForm::Vid1, "Vid1", "1", 20, 95, 35, 25, digitFont, &TSndTxtForm::Vid1Click, {}},
        {&TSndTxtForm::Vid2, "Vid2", "2", 70, 95, 35, 25, digitFont, &TSndTxtForm::Vid2Click, {}},
        {&TSndTxtForm::Vid3, "Vid3", "3", 120, 95, 35, 25, digitFont, &TSndTxtForm::Vid3Click, {}},
        {&TSndTxtForm::Vid4, "Vid4", "4", 20, 130, 35, 25, digitFont, &TSndTxtForm::Vid4Click, {}},
        {&TSndTxtForm::Vid5, "Vid5", "5", 70, 130, 35, 25, digitFont, &TSndTxtForm::Vid5Click, {}},
        {&TSndTxtForm::Vid6, "Vid6", "6", 120, 130, 35, 25, digitFont, &TSndTxtForm::Vid6Click, {}},
        {&TSndTxtForm::Vid7, "Vid7", "7", 20, 165, 35, 25, digitFont, &TSndTxtForm::Vid7Click, {}},
        {&TSndTxtForm::Vid8, "Vid8", "8", 70, 165, 35, 25, digitFont, &TSndTxtForm::Vid8Click, {}},
        {&TSndTxtForm::Vid9, "Vid9", "9", 120, 165, 35, 25, digitFont, &TSndTxtForm::Vid9Click, {}},
        {&TSndTxtForm::VidMin, "VidMin", "-", 20, 200, 35, 25, boldFont, &TSndTxtForm::VidMinClick,
         "Отдалить вид"},
        {&TSndTxtForm::Vid0, "Vid0", "0", 70, 200, 35, 25, digitFont, &TSndTxtForm::Vid0Click, {}},
        {&TSndTxtForm::VidMax, "VidMax", "+", 120, 200, 35, 25, boldFont, &TSndTxtForm::VidMaxClick,
         "Приблизить вид"},
        {&TSndTxtForm::UpBtn, "UpBtn", "/\\", 70, 230, 35, 25, plain, &TSndTxtForm::UpBtnClick, {}},
        {&TSndTxtForm::LeftBtn,
         "LeftBtn",
         "<--",
         20,
         265,
         35,
         25,
         plain,
         &TSndTxtForm::LeftBtnClick,
         {}},
        {&TSndTxtForm::DownBtn,
         "DownBtn",
         "\\/",
         70,
         265,
         35,
         25,
         plain,
         &TSndTxtForm::DownBtnClick,
         {}},
        {&TSndTxtForm::RightBtn,
         "RightBtn",
         "-->",
         120,
         265,
         35,
         25,
         plain,
         &TSndTxtForm::RightBtnClick,
         {}},
        {&TSndTxtForm::VidAudioMinus, "VidAudioMinus", "-", 180, 85, 25, 15, boldFont,
         &TSndTxtForm::VidAudioMinusClick, "Уменьшить громкость звука"},
        {&TSndTxtForm::VidAudioPlus, "VidAudioPlus", "+", 205, 85, 25, 15, boldFont,
         &TSndTxtForm::VidAudioPlusClick, "Увеличить громкость звука"},
        {&TSndTxtForm::VidPip, "VidPip", "PIP", 188, 140, 35, 25, boldFont,
         &TSndTxtForm::VidPipClick,
         "Показать/скрыть PIP (картинка-в-картинке) если включено \"отоброжать собственное "
         "видео\" в настройках видеотерминала"},
    };
    for (const Push &p : pushes) {
        auto *b = new TButton(toDisplay(p.caption), this);
        // clickKeypad looks the button up in the keypad's table by this object name, so the name
        // here and the name in that table have to agree or the click sends nothing.
        b->setObjectName(p.name);
        b->setGeometry(p.left, p.top, p.width, p.height);
        b->setFont(p.font);
        b->setFocusPolicy(Qt::ClickFocus); // outside the Tab order
        // A QPushButton inside a QDialog is auto-default unless told otherwise, and Enter would
        // then click the focused keypad button and send its command.
        b->setAutoDefault(false);
        if (p.hint)
            b->setToolTip(toDisplay(w1251(p.hint)));
        // The handler pointer is copied into the lambda because the table `p` refers to is gone by
        // the time anyone clicks.
        connect(b, &QPushButton::clicked, this, [this, click = p.click] { (this->*click)(); });
        this->*p.field = b;
    }
    // The camera's buttons stop a RealPresence Group's camera when released.
    VidMax->OnMouseUp = [this] { VidMaxMouseUp(); };
    // These hooks cover the mouse alone. A movement started by a key is stopped from FormKeyUp.
    VidMin->OnMouseUp = [this] { VidMinMouseUp(); };
    LeftBtn->OnMouseUp = [this] { LeftBtnMouseUp(); };
    RightBtn->OnMouseUp = [this] { RightBtnMouseUp(); };
    UpBtn->OnMouseUp = [this] { UpBtnMouseUp(); };
    DownBtn->OnMouseUp = [this] { DownBtnMouseUp(); };

    // Same scheme as Push for the two-state buttons; the size and the font do not vary, so they
    // are not in the row.
    struct Speed {
        TSpeedButton *TSndTxtForm::*field;
        const char *name;
        int group, left, top;
        pictures::Picture picture;
        const char *hint;
        void (TSndTxtForm::*click)();
    };
    // Each row has a group number of its own, so pressing one of these four never raises another
    // of them.
    const Speed speeds[] = {
        {&TSndTxtForm::VidMute, "VidMute", 1, 70, 60, pictures::Picture::Mic,
         "Закрыть/открыть микрофон видеотерминала", &TSndTxtForm::VidMuteClick},
        {&TSndTxtForm::VidAudio, "VidAudio", 2, 188, 60, pictures::Picture::Speaker,
         "Выключить/включить аудио от видеотерминала", &TSndTxtForm::VidAudioClick},
        {&TSndTxtForm::VidSplitScr, "VidSplitScr", 3, 188, 170, pictures::Picture::Split,
         "Включить/выключить разделение экрана на устройстве (если поддерживается "
         "видеотерминалом)",
         &TSndTxtForm::VidSplitScrClick},
        {&TSndTxtForm::VidContent, "VidContent", 4, 188, 230, pictures::Picture::Content,
         "Включить/выключить передачу контента", &TSndTxtForm::VidContentClick},
    };
    for (const Speed &s : speeds) {
        auto *b = new TSpeedButton(s.group, this);
        b->setObjectName(s.name);
        b->setGeometry(s.left, s.top, 35, 25);
        b->setIcon(pictures::twoState(s.picture));
        b->setToolTip(toDisplay(w1251(s.hint)));
        // A mouse click has flipped the state by the time `clicked` arrives.
        connect(b, &QToolButton::clicked, this, [this, click = s.click] { (this->*click)(); });
        this->*s.field = b;
    }
    // `toggled` also fires when code calls setChecked, so the group rule holds there too, not just
    // for mouse clicks. pswShowBtn is not created here and has to exist before this function runs.
    for (TSpeedButton *b : {pswShowBtn, VidMute, VidAudio, VidSplitScr, VidContent})
        connect(b, &QToolButton::toggled, this, [this, b](bool down) {
            // Raising a button emits `toggled(false)`, which ends here, so groupDown cannot set
            // off a chain of calls.
            if (down)
                groupDown(b);
        });

    LabelAudio = makeLabel(this, "LabelAudio", 180, 45, 50, 13, w1251("Громкость"));
    LabVolLvl = makeLabel(this, "LabVolLvl", 180, 60, 0, 13, "");
    LabelScreen = makeLabel(this, "LabelScreen", 190, 120, 30, 13, w1251("Экран"));
    LabelContent = makeLabel(this, "LabelContent", 185, 210, 40, 13, w1251("Контент"));

    // A thin vertical line at 175, between the digit block, which ends at 155, and the sound and
    // screen column, which starts at 180.
    GroupBox1 = new QFrame(this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setFrameShape(QFrame::VLine);
    GroupBox1->setFrameShadow(QFrame::Sunken);
    GroupBox1->setGeometry(175, 40, 3, 255);

    // Hidden outside the remote-control mode.
    for (QWidget *w : std::initializer_list<QWidget *>{
             LeftBtn,     UpBtn,        RightBtn,     DownBtn,       Vid1,        Vid2,
             Vid3,        Vid4,         Vid5,         Vid6,          Vid7,        Vid8,
             Vid9,        Vid0,         VidMin,       VidMax,        VidMute,     GroupBox1,
             LabelAudio,  VidAudio,     VidAudioPlus, VidAudioMinus, LabelScreen, VidPip,
             VidSplitScr, LabelContent, VidContent})
        w->hide();
}

// Putting one button of a group down raises the others; all may be up.
void TSndTxtForm::groupDown(TSpeedButton *button) {
    for (TSpeedButton *other : findChildren<TSpeedButton *>())
        if (other != button && other->GroupIndex == button->GroupIndex && other->isChecked())
            other->setChecked(false);
}

// ---------------------------------------------------------------- commands

void TSndTxtForm::SendRemoteCommand(keypad::ButtonCode code) {
    // Without a link the code is dropped, not queued, and the volume step below is skipped as
    // well.
    if (!Connected())
        return;
    // A password that is due has to go out before the command, so that the command is not the
    // first line the endpoint receives.
    if (console::passwordDue(PasswordSent == 1, CheckBox1->isChecked()))
        sendPasswordLine();
    // The state is read after a mouse click has flipped the button, so it is the state the user
    // has just asked for. A key flips nothing, and the command is then chosen from the state as it
    // stands.
    const keypad::ToggleState state{VidSplitScr->isChecked(), VidAudio->isChecked()};
    // Some combinations of code and family may have no command; then nothing is sent.
    if (auto command = keypad::commandFor(code, family(), state))
        Send(*command);
    // Turning the volume up raises the audio button. This comes after the command was chosen from
    // the earlier state, and setChecked emits no `clicked`, so no second command follows.
    if (code == keypad::kVolumeUp && VidAudio->isChecked())
        VidAudio->setChecked(false);
}

// A control's click: the code its row of the keypad's table gives. A key's
// click comes here too, so a two-state button keeps its state.
void TSndTxtForm::clickKeypad(QAbstractButton *control) {
    if (const keypad::Button *b = keypad::buttonOf(control->objectName().toStdString()))
        SendRemoteCommand(b->code);
}

void TSndTxtForm::FormKeyDown(QObject *, int &Key, Qt::KeyboardModifiers) {
    // The key is mapped to a control's name and clickKeypad is called directly, not the button's
    // click(), so no `clicked` is emitted. The cast relies on the keypad's table naming buttons
    // only.
    if (const keypad::Button *b = keypad::buttonForKey(Key))
        clickKeypad(static_cast<QAbstractButton *>(control(b->control)));
}

void TSndTxtForm::FormKeyUp(QObject *, int &Key, Qt::KeyboardModifiers) {
    // No connected test: on a dropped link the Telnet layer's error shows.
    if (keypad::keyUpStops(Key, family()))
        Send(keypad::kCameraStop);
}

void TSndTxtForm::StopCameraMove() {
    // OnMouseUp is set for every family, so the other families are turned away here, before the
    // pause.
    if (family() != 2)
        return;
    // The click has just sent the movement. The pause keeps the stop from following at once, so
    // even a short click moves the camera a little.
    platform::sleeper().sleepMs(keypad::kStopDelayMs);
    Send(keypad::kCameraStop);
}

// ---------------------------------------------------------------- key preview

int TSndTxtForm::virtualKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    // The arrows ignore this flag, so an arrow from the numeric keypad and one from the arrow
    // block give the same code. The signs and digits below depend on it.
    const bool keypadKey = modifiers.testFlag(Qt::KeypadModifier);
    switch (qtKey) {
    case Qt::Key_Left:
        return keypad::VK_LEFT;
    case Qt::Key_Up:
        return keypad::VK_UP;
    case Qt::Key_Right:
        return keypad::VK_RIGHT;
    case Qt::Key_Down:
        return keypad::VK_DOWN;
    case Qt::Key_Plus:
        return keypadKey ? keypad::VK_ADD : 187; // VK_OEM_PLUS
    case Qt::Key_Minus:
        return keypadKey ? keypad::VK_SUBTRACT : 189; // VK_OEM_MINUS
    case Qt::Key_Slash:
        return keypadKey ? keypad::VK_DIVIDE : 191; // VK_OEM_2
    case Qt::Key_Asterisk:
        return keypadKey ? 106 : 0; // VK_MULTIPLY
    default:
        break;
    }
    // Key_7 gives VK_NUMPAD0 + 7 on the numeric keypad and '0' + 7 = 55 on the main row.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return (keypadKey ? keypad::VK_NUMPAD0 : '0') + (qtKey - Qt::Key_0);
    // Qt reports letters without regard to case, so both "c" and "C" give 'A' + 2 = 67, as Windows
    // does.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return 'A' + (qtKey - Qt::Key_A);
    return 0;
}

// The dialog sees every key before the focused control does, and only there:
// a key that control ignores travels on to its parents unseen by the preview.
bool TSndTxtForm::eventFilter(QObject *watched, QEvent *event) {
    const auto type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        // Null when no child has the focus; the dialog itself is then the receiver whose keys are
        // previewed.
        QWidget *focus = focusWidget();
        if (watched == (focus ? static_cast<QObject *>(focus) : this))
            previewKey(static_cast<QKeyEvent *>(event), focus);
        // No Escape-closing: the dialog closes by its close box or its buttons.
        if (watched == this && type == QEvent::KeyPress &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            return true;
    }
    // The preview does not consume a key, so the focused control still receives it: a digit typed
    // in a text box appears there as well.
    return QDialog::eventFilter(watched, event);
}

void TSndTxtForm::previewKey(QKeyEvent *key, QWidget *focus) {
    int vk = virtualKey(key->key(), key->modifiers());
    if (vk == 0)
        return;
    // Repeated presses of a held key pass through here, so each repeat acts like a new press.
    if (key->type() == QEvent::KeyPress) {
        // As on Windows, a check box leaves the arrows to moving the focus;
        // the push buttons, the edit boxes and the terminal want them.
        const bool arrow = vk >= keypad::VK_LEFT && vk <= keypad::VK_DOWN;
        // With no focused widget the cast gives null and the arrow goes on to FormKeyDown.
        if (!(arrow && qobject_cast<QCheckBox *>(focus)))
            FormKeyDown(this, vk, key->modifiers());
    } else if (!key->isAutoRepeat()) { // Qt pairs each repeat with a release
        // Holding an arrow therefore leads to one FormKeyUp, at the real release, and not to a
        // stop between the repeats.
        FormKeyUp(this, vk, key->modifiers());
    }
}
